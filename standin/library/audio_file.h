// Audio files with embedded pictures (MP3, FLAC, M4A/MP4, Ogg Vorbis, Opus): their tags and
// pictures read, and their pictures rewritten so that a file is never left damaged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The picture type of a front cover, in ID3v2 and FLAC alike.
constexpr int kFrontCover = 3;

// One picture embedded in an audio file.
struct EmbeddedPicture {
  std::string bytes;
  std::string mime;         // "image/jpeg", "image/png", ...
  int type = kFrontCover;   // the ID3/FLAC picture type
  std::string description;  // empty for none
  bool operator==(const EmbeddedPicture& other) const {
    return bytes == other.bytes && mime == other.mime && type == other.type &&
           description == other.description;
  }
};

// What the tags of an audio file say of its track; absent texts are none, an absent number 0.
struct AudioTags {
  std::optional<std::string> title, album, artist;
  int32_t number = 0;
  int32_t disc = 0;
};

// Whether the file name `file` ends in an extension of the formats read here.
bool IsAudioFileName(const std::string& file);

// Whether the audio file named `file` can hold a picture of MIME type `mime` (an M4A file
// holds JPEG, PNG, GIF and BMP covers only).
bool CanHoldPicture(const std::string& file, const std::string& mime);

// Reads the tags and the pictures, in their order, of the audio file at host path `file`; false
// with the reason in `error` ("missing", "not an audio file of a known format", ...).
bool ReadAudioFile(const std::string& file, AudioTags* tags, std::vector<EmbeddedPicture>* pictures,
                   std::string* error);

// Gives the audio file at host path `file` the pictures `pictures`, in this order; nothing else
// of the file changes. The file is edited as a copy beside it, flushed to disk and renamed over
// it, so whatever happens it holds its old pictures or its new ones. False with the reason in
// `error` when it could not be done; the file is then as it was.
bool WriteAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        std::string* error);
