// library.json read into typed tracks and written back in its own layout, through nlohmann's
// public API only. Each track object becomes a LibraryTrack as soon as it closes and leaves the
// parser's tree, so the document is never held whole; the top-level fields stay a small tree.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/track.h"

// A field of a track in library.json.
enum class TrackField : uint8_t {
  kId, kNumber, kName, kAlbum, kArtist, kAlbumArtist, kCompilation, kArtwork, kFile, kSeen, kOther
};

// How one track stands in library.json: its fields in their order, each kOther standing for the
// next of `others`, the fields the player does not know (an object, or null when there are none).
struct TrackFields {
  std::vector<TrackField> order;
  nlohmann::ordered_json others;
};

// How library.json is laid out, to write it back so: on one line (indent -1), or `indent`
// times `indentChar` a level; its line ends (CR LF or LF); whether it ends with one.
struct TextLayout {
  int indent = 2;
  char indentChar = ' ';
  bool crlf = false;
  bool finalLineEnd = true;
};

// What library.json holds besides the tracks as the player knows them, to write it back as it
// was: its top-level fields ("tracks" keeping its place, as an empty list), each track's
// fields, by the track's position, and the layout.
struct LibraryFileForm {
  nlohmann::ordered_json document;
  std::vector<TrackFields> tracks;
  TextLayout layout;
};

// Reads JSON `text` into `form` and the track list into `tracks`, each track's fields checked.
// False with the reason in `error` when the text is not JSON, nests more than 64 deep, or is
// not a library.
bool ReadLibraryText(const std::string& text, LibraryFileForm& form,
                     std::vector<LibraryTrack>& tracks, std::string* error);

// Writes `form` with `tracks` in the place of its "tracks", the way nlohmann's dump lays out
// such a document with `form`'s layout. A track's artwork is written when it has the field or
// has items; what the player knows of a track's audio file ("seen"), when it knows it.
void WriteLibraryText(std::ostream& out, const LibraryFileForm& form,
                      const std::vector<LibraryTrack>& tracks);

// What the player records of an audio file in a track's "seen".
nlohmann::ordered_json FileRecordJson(const FileRecord& record);

// `value` when it is an integer that fits in 32 bits.
std::optional<int32_t> AsInt32(const nlohmann::ordered_json& value);

// An embedded picture as library.json and the history record it: its kind, type, description,
// size and content hash.
nlohmann::ordered_json PictureJson(const EmbeddedPicture& picture);
// The picture that `value` records, or nothing when it records none.
std::optional<EmbeddedPicture> ReadPictureJson(const nlohmann::ordered_json& value);
