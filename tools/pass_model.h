// What the artwork pass should make of a library, worked out from the pass's rules alone: which
// tracks get a row, with what text, and which images every track ends with. Tests and the
// benchmark compare the real run with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One track of a library as the model sees it.
struct ModelTrack {
  int32_t id = 0;
  int32_t number = 0;
  std::optional<std::string> name, album, artist;  // UTF-8; none is no text
  std::vector<std::string> artwork;                // the track's images, by label
  std::optional<std::string> albumArtist = std::nullopt;  // none or empty: the album has none
  bool compilation = false;
};

// A read of a track's album, or of its artist where that tells albums apart, that the player
// answers with no text, once: the `nth` time (from 1) that the pass reads it for the track at
// `position`.
struct EmptyRead {
  enum Text { kAlbum, kArtist } text;
  size_t position;
  size_t nth;
};

// What the pass should leave: its rows and every track's images.
struct ModelOutcome {
  std::vector<int32_t> rowIds;                    // in the order written
  std::string rows;                               // their text, as bytes
  std::vector<std::vector<std::string>> artwork;  // by position in the list
};

// The outcome of the pass over `tracks` starting at position `start` (none: no current track),
// the player going round at the end of its list when `repeat`.
ModelOutcome ExpectedPass(const std::vector<ModelTrack>& tracks, std::optional<size_t> start,
                          bool repeat, std::optional<EmptyRead> emptyRead = {});

// The bytes the batch prints for UTF-8 `text`, at most 255: a character up to U+00FF as its
// byte, a control character or one above U+00FF as '?', up to the first U+0000.
std::string Narrowed(const std::optional<std::string>& text);
