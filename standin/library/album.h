// Albums as the player shows them: which neighbouring tracks are on one album, and who an
// album is by.
#pragma once

#include <string>

#include "library/track.h"

// Whether `one` and `other` are on one album: the same album, not empty, by the same album
// artist; or, neither having an album artist, both part of a compilation, or neither and by
// the same artist. Texts are compared in full; none is an empty one.
bool SameAlbum(const LibraryTrack& one, const LibraryTrack& other);

// Who the album of `track` is by, as the player names it: its album artist, else "various
// artists" for a compilation, else its artist; empty when it has none of these.
std::string AlbumBy(const LibraryTrack& track);
