/*
 * Decides album grouping from album, album artist, compilation flag and artist, an absent text
 * counting as empty.
 */
#include "library/album.h"

bool SameAlbum(const LibraryTrack& one, const LibraryTrack& other) {
  const std::string album = one.album.value_or("");
  if (album.empty() || album != other.album.value_or("")) return false;
  const std::string albumArtist = one.albumArtist.value_or("");
  const std::string otherAlbumArtist = other.albumArtist.value_or("");
  // Once either side has an album artist, that alone decides: "Ann" against none is false even
  // when both artists match.
  if (!albumArtist.empty() || !otherAlbumArtist.empty()) return albumArtist == otherAlbumArtist;
  if (one.compilation || other.compilation) return one.compilation && other.compilation;
  return one.artist.value_or("") == other.artist.value_or("");
}

std::string AlbumBy(const LibraryTrack& track) {
  if (track.albumArtist && !track.albumArtist->empty()) return *track.albumArtist;
  if (track.compilation) return "various artists";
  return track.artist.value_or("");
}
