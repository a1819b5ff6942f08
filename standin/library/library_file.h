// library.json read into typed tracks and written back in its own layout, through nlohmann's
// public API only. The text is read a block at a time, and each track object becomes a
// LibraryTrack as soon as it closes and leaves the parser's tree, so the document is never held
// whole; the top-level fields stay a small tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

// How one track stands in library.json: its fields in their order (an index into the form's
// `orders`, which most tracks share), each kOther standing for the next of `others`, the fields
// the player does not know (an object, or null when there are none).
struct TrackFields {
  uint32_t order = 0;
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
// fields, by the track's position, the orders of fields that tracks have, and the layout.
struct LibraryFileForm {
  nlohmann::ordered_json document;
  std::vector<TrackFields> tracks;
  std::vector<std::vector<TrackField>> orders;
  std::map<std::vector<TrackField>, uint32_t> ordersKnown;  // each of `orders`, its index
  TextLayout layout;
  // The index in `orders` of `order`, added when new.
  uint32_t OrderIndex(const std::vector<TrackField>& order);
};

// Takes a track read from library.json, with how it stands there, in list order.
using TakeTrack = std::function<void(LibraryTrack&& track, TrackFields&& fields)>;

// Reads library.json from the file at host path `path` a block at a time into `form` (all but
// its `tracks`) and `take`, each track handed over, its fields checked, as soon as its object
// closes: neither the text nor the tracks are held whole. False with the reason in `error` when
// it cannot be read, is not JSON, nests more than 64 deep, or is not a library.
bool ReadLibraryFile(const std::string& path, LibraryFileForm& form, const TakeTrack& take,
                     std::string* error);
// The same from JSON `text`.
bool ReadLibraryText(const std::string& text, LibraryFileForm& form, const TakeTrack& take,
                     std::string* error);

// Writes `form` with `tracks` in the place of its "tracks", the way nlohmann's dump lays out
// such a document with `form`'s layout. A track's artwork is written when it has the field or
// has items; what the player knows of a track's audio file ("seen"), when it knows it.
void WriteLibraryText(std::ostream& out, const LibraryFileForm& form,
                      const std::vector<LibraryTrack>& tracks);
// The same with `count` tracks, each asked of `trackAt` by its position as it is written.
void WriteLibraryText(std::ostream& out, const LibraryFileForm& form, size_t count,
                      const std::function<const LibraryTrack&(size_t position)>& trackAt);

// A track in an audio file on one line of JSON (its id, file and what the player knows of the
// file), to be kept aside, and read back from one; false when the line holds no such track.
std::string TrackLine(const LibraryTrack& track);
bool ReadTrackLine(const std::string& line, LibraryTrack* track);

// `value` when it is an integer that fits in 32 bits.
std::optional<int32_t> AsInt32(const nlohmann::ordered_json& value);

// An embedded picture as library.json and the history record it: its kind, type, description,
// size and content hash.
nlohmann::ordered_json PictureJson(const EmbeddedPicture& picture);
// The picture that `value` records, or nothing when it records none.
std::optional<EmbeddedPicture> ReadPictureJson(const nlohmann::ordered_json& value);
