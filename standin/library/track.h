// The player's model of a track: its texts, its number, its artwork items, and the audio file
// it may be in. How library.json lays a track out is not part of it (library_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/audio_file.h"

// One artwork item of a track: an image file, or a picture embedded in the track's audio file.
struct ArtworkItem {
  std::string path;  // the image file, relative to the player folder
  uint64_t serial;   // tells items apart for as long as the library is open
  std::shared_ptr<const EmbeddedPicture> picture;  // the embedded picture, held once per content
};

// One track of the list.
struct LibraryTrack {
  int32_t id = 0;
  int32_t number = 0;
  std::optional<std::string> name, album, artist;
  std::vector<ArtworkItem> artwork;
  // The audio file the track is in, as library.json names it; none for a track of its own.
  std::optional<std::string> file;
  // The pictures the audio file held when it was read, to tell whether it must be written.
  std::vector<std::shared_ptr<const EmbeddedPicture>> filePictures;
};
