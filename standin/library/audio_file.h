// Audio files with embedded pictures (MP3, FLAC, M4A/MP4, Ogg Vorbis, Opus, AIFF, WAV): their tags and
// pictures read, a picture's bytes read when they are needed, and their pictures rewritten so
// that a file is never left damaged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "files/atomic_file.h"

// The picture type of a front cover, in ID3v2 and FLAC alike.
constexpr int kFrontCover = 3;

// One picture embedded in an audio file, as the player knows it without its bytes: two
// pictures with the same kind, type, description, size and content hash are the same picture.
struct EmbeddedPicture {
  std::string mime;         // "image/jpeg", "image/png", ...
  int type = kFrontCover;   // the ID3/FLAC picture type
  std::string description;  // empty for none
  uint64_t size = 0;        // of its bytes
  std::string hash;         // ContentHash of its bytes
  bool operator==(const EmbeddedPicture& other) const {
    return hash == other.hash && size == other.size && mime == other.mime &&
           type == other.type && description == other.description;
  }
};

// What the tags of an audio file say of its track; absent texts are none, an absent number 0.
struct AudioTags {
  std::optional<std::string> title, album, artist;
  std::optional<std::string> albumArtist;  // the album's own artist (ID3v2 TPE2, ALBUMARTIST, aART)
  bool compilation = false;                // part of a compilation (TCMP, COMPILATION, cpil)
  int32_t number = 0;
  int32_t disc = 0;
};

// Which file a path names and which content it has, as far as the player can tell without
// reading it: while these stay the same, so does what the file holds.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds since 1970
  uint64_t inode = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && modified == other.modified && inode == other.inode;
  }
};

// What the player knows of an audio file without opening it, and the stamp it had when it was
// read.
struct FileRecord {
  FileStamp stamp;
  AudioTags tags;
  std::vector<EmbeddedPicture> pictures;
  // False for a record made before the player read album artists and compilations: its file
  // is read again, though it did not change.
  bool complete = true;
};

// `pictures` in the order a player lists them: the front covers first, then the others, each
// kind in its order. Two files whose pictures list alike show the same artwork.
inline std::vector<EmbeddedPicture> AsListed(std::vector<EmbeddedPicture> pictures) {
  std::stable_partition(pictures.begin(), pictures.end(),
                        [](const EmbeddedPicture& picture) { return picture.type == kFrontCover; });
  return pictures;
}

// The stamp of the file at host path `file` (through links), or nothing when it has none.
std::optional<FileStamp> StampOf(const std::string& file);

// Whether this build of the player reads audio files at all (the Windows build has no TagLib).
bool ReadsAudioFiles();

// Whether the file name `file` ends in an extension of the formats read here.
bool IsAudioFileName(const std::string& file);

// Whether the audio file named `file` can hold a picture of MIME type `mime` (an M4A file
// holds JPEG, PNG, GIF and BMP covers only).
bool CanHoldPicture(const std::string& file, const std::string& mime);

// Reads the tags and the pictures, in their order, of the audio file at host path `file`; false
// with the reason in `error` ("missing", "not an audio file of a known format", ...). The
// pictures' bytes are read to be hashed, one at a time, and not kept. Their bytes read are
// added to `*bytesRead`, when given.
bool ReadAudioFile(const std::string& file, AudioTags* tags, std::vector<EmbeddedPicture>* pictures,
                   std::string* error, uint64_t* bytesRead = nullptr);

// The bytes of `picture` as the audio file at host path `file` holds it now; nothing when it
// does not hold it (any more) or cannot be read.
std::optional<std::string> ReadAudioPicture(const std::string& file, const EmbeddedPicture& picture);

// The bytes of a picture that a file is to hold and does not hold yet, shared with what holds
// them (they are not copied until they go into the file); null when they cannot be had.
using PictureBytes =
    std::function<std::shared_ptr<const std::string>(const EmbeddedPicture&)>;

// A picture a file held, with its bytes while they are at hand.
struct HeldPicture {
  EmbeddedPicture picture;
  const std::string* bytes = nullptr;
};

// Called once a file's new bytes are made, before they are read back and replace its old ones
// (they may yet be refused): with both, the pictures the file held that the new bytes lack, and
// the picture units taken out that hold their pictures in another form (an Ogg comment's base64
// fields), as they stood (handed over: they may be kept without a copy). False, with the reason
// in `error`, stops the write.
using KeepOldBytes = std::function<bool(const std::string& before, const std::string& after,
                                        const std::vector<HeldPicture>& dropped,
                                        std::vector<std::string>&& units,
                                        std::string* error)>;

// Gives the audio file at host path `file` the pictures `pictures`, in this order; nothing else
// of the file changes. Those it holds already keep their bytes; the others' come from
// `bytesOf`. The file is edited as a copy beside it, flushed to disk and renamed over it, so
// whatever happens it holds its old pictures or its new ones (the folder flushed too, unless
// `syncFolder` is false: see WriteAtomically); `keep`, when given, is called before. False with
// the reason in `error` when it could not be done (a clause that follows "cannot write FILE: ",
// as "permission denied"); the file is then as it was.
bool WriteAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        const PictureBytes& bytesOf, std::string* error, bool syncFolder = true,
                        const KeepOldBytes& keep = nullptr);
// WriteAudioPictures in two steps, for many files in a row (see WriteCopyBeside): the file's
// new bytes made, `keep` called with them, written to a copy beside it and checked as read back
// from there; nothing is replaced until ReplaceByCopy puts the copy in its place. Nothing, with
// the reason in `error`, when it could not be done; the file is then as it was and no copy is
// left.
std::optional<CopyBeside> WriteAudioPicturesBeside(const std::string& file,
                                                   const std::vector<EmbeddedPicture>& pictures,
                                                   const PictureBytes& bytesOf, std::string* error,
                                                   const KeepOldBytes& keep = nullptr);
// Whether WriteAudioPictures would give the file those pictures: every check it makes, on the
// new bytes made in memory; nothing is written. False with the reason in `error` when not.
bool CheckAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        const PictureBytes& bytesOf, std::string* error);
