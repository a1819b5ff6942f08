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

#include "library/library.h"

// Reads JSON `text`: the top-level fields into `document` ("tracks" keeps its place, as an
// empty list) and the track list into `tracks`, each track's fields checked. False with the
// reason in `error` when the text is not JSON, nests more than 64 deep, or is not a library.
bool ReadLibraryText(const std::string& text, nlohmann::ordered_json& document,
                     std::vector<LibraryTrack>& tracks, std::string* error);

// The layout of JSON `text`: on one line when it has no line end but at its very end, else
// indented as its first indented line is.
TextLayout LayoutOf(const std::string& text);

// Writes `document` with `tracks` in the place of its "tracks", laid out as `layout` says, the
// way nlohmann's dump lays out such a document. A track's artwork is written when it has the
// field or has items.
void WriteLibraryText(std::ostream& out, const nlohmann::ordered_json& document,
                      const std::vector<LibraryTrack>& tracks, TextLayout layout);

// `value` when it is an integer that fits in 32 bits.
std::optional<int32_t> AsInt32(const nlohmann::ordered_json& value);
