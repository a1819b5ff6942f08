// The player's model of a track: its texts, its number, its artwork items, and the audio file
// it may be in. How library.json lays a track out is not part of it (library_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/audio_file.h"
#include "library/shared_text.h"

// One artwork item of a track: an image file, or a picture embedded in the track's audio file.
struct ArtworkItem {
  std::string path;  // the image file, relative to the player folder
  uint64_t serial;   // tells items apart for as long as the library is open
  std::shared_ptr<const EmbeddedPicture> picture;  // the embedded picture, held once per content
};

// What the player records of a track's audio file besides the track's texts and number: the
// file's stamp, disc number and pictures (in the file's order, each held once per content).
struct SeenFile {
  FileStamp stamp;
  int32_t disc = 0;
  // False for a record made before the player read album artists and compilations: its file
  // is read again, though it did not change.
  bool complete = true;
  std::vector<std::shared_ptr<const EmbeddedPicture>> pictures;
};

// One track of the list.
struct LibraryTrack {
  int32_t id = 0;
  int32_t number = 0;
  std::optional<std::string> name;
  SharedText album, artist;  // alike along an album: held once
  SharedText albumArtist;    // the artist of the album as a whole; none or empty: none
  bool compilation = false;                // part of an album of many artists
  std::vector<ArtworkItem> artwork;
  // The audio file the track is in, as library.json names it; none for a track of its own.
  std::optional<std::string> file;
  // What library.json records of the audio file, or what was read of it since, but for its
  // texts and number, which are the track's.
  std::optional<SeenFile> seen;
  // The image paths library.json holds for a track of its own, to tell what a run changed.
  std::vector<std::string> savedArtwork;
  // The pictures the audio file holds on disk, to tell whether it must be written.
  std::vector<std::shared_ptr<const EmbeddedPicture>> filePictures;
  // Why the audio file cannot be used ("missing", ...): the track then has no artwork and can
  // take none. Empty when it can.
  std::string unavailable;

  // Takes what was just read of its audio file, whose stamp is `stamp`: its texts and number
  // from the file's tags, the rest into its record.
  void TakeFile(const FileStamp& stamp, AudioTags&& tags, std::vector<EmbeddedPicture>&& pictures) {
    name = std::move(tags.title);
    album = std::move(tags.album);
    artist = std::move(tags.artist);
    albumArtist = std::move(tags.albumArtist);
    compilation = tags.compilation;
    number = tags.number;
    seen = SeenFile{stamp, tags.disc, true, {}};
    for (EmbeddedPicture& picture : pictures)
      seen->pictures.push_back(std::make_shared<const EmbeddedPicture>(std::move(picture)));
  }

  // The image paths of its artwork items (a track of its own), in their order.
  std::vector<std::string> ArtworkPaths() const {
    std::vector<std::string> paths;
    for (const ArtworkItem& item : artwork) paths.push_back(item.path);
    return paths;
  }
};
