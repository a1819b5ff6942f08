// A recipe for a file's old bytes: what a write changed in it, kept small, so that undo can make
// the file again byte for byte from the bytes the write left. It says which runs of the new
// bytes to copy, which bytes of the pictures the file held and of longer pieces (the history
// keeps both by their content) and which few bytes of its own (headers, sizes, offsets) to put
// between them, with checksums of the file before and after. Nothing here trusts a recipe's
// bytes: any bytes give an answer, and old bytes are handed back only when they match the
// checksum.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/audio_file.h"

// The recipe that makes `before` from `after`, the bytes of `pictures` and of `units` (picture
// units as they stood, where they hold their pictures in another form: an Ogg comment's base64
// fields, which page headers cut apart in the file). The units it takes bytes of, and long runs
// of bytes found nowhere (kept in it, they would be kept once a file), are handed back in
// `*pieces` (the units moved there), to be kept as pictures are, by their content.
std::string MakeRecipe(const std::string& before, const std::string& after,
                       const std::vector<HeldPicture>& pictures, std::vector<std::string> units,
                       std::vector<std::string>* pieces);

// Whether `recipe` was made for a file that now holds `now` (its size and checksum).
bool RecipeFits(const std::string& recipe, const std::string& now);

// The old bytes that `recipe` makes from `now`, each picture it names asked of `pictureBytes`;
// nothing, with the reason in `error`, when they cannot be made or do not match the checksum of
// the old bytes.
std::optional<std::string> FollowRecipe(
    const std::string& recipe, const std::string& now,
    const std::function<std::optional<std::string>(const EmbeddedPicture&)>& pictureBytes,
    std::string* error);
