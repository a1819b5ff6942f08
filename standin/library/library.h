// The stand-in player's library: its tracks in list order, the current track and how it moves,
// and each track's artwork items, kept in C:\Player\library.json with the images beside it.
//
// library.json (UTF-8):
//   {"current": <track id or null>, "repeat": <true or false>,
//    "tracks": [{"id": 7, "number": 1, "name": "Intro", "album": "Blue", "artist": "Ann",
//                "artwork": ["Artwork/blue.jpg"]}, ...]}
// name, album and artist may be null or absent (no text), number absent is 0, artwork absent is
// no items; artwork paths are relative to C:\Player\ and stay inside it. A track may instead
// name an audio file, {"id": 9, "file": "Music/song.mp3"} (absolute, or relative to
// C:\Player\): its texts and number come from the file's tags, its artwork items are the
// pictures embedded in it. With "repeat" true, NextTrack on the last track goes round to the
// first. Fields not named here are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/library_lock.h"
#include "library/audio_file.h"
#include "library/image_store.h"
#include "library/library_file.h"
#include "library/track.h"

class Library {
 public:
  // An empty library of the player folder at host path `folder` (see Load).
  Library(std::string folder, ImageTraffic* traffic);

  // Whether `folder` (a host path) holds a library at all.
  static bool Exists(const std::string& folder);
  // Reads and checks the library in `folder`; null with the reason in `error` when it cannot.
  // The image bytes it reads and writes are counted in `*traffic`, when given.
  static std::unique_ptr<Library> Load(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic = nullptr);

  // Writes the library back if it changed, laid out as it was read, so that library.json
  // holds the old library or the new whatever happens (see WriteAtomically); false with the
  // reason in `error` when it could not.
  bool Save(std::string* error);
  // Keeps `lock` for as long as the library lives.
  void HoldLock(std::unique_ptr<LibraryLock> lock) { lock_ = std::move(lock); }

  // The tracks in list order.
  const std::vector<LibraryTrack>& tracks() const { return tracks_; }
  // The position of the current track in the list, or nothing when there is none.
  std::optional<size_t> current() const { return current_; }
  // The track with database ID `id`, or null.
  const LibraryTrack* Find(int32_t id) const;

  // Makes the next track current: on the last track the same one stays, or with repeat the
  // first comes. False when there is no current track.
  bool Next();
  // Makes the previous track current; on the first track the same one stays. False when there
  // is no current track.
  bool Previous();

  // Where the item `serial` stands among the items of track `trackId`, or nothing when it is
  // gone.
  std::optional<size_t> ItemPosition(int32_t trackId, uint64_t serial) const;
  // Removes the item `serial` from track `trackId`; false when it is gone.
  bool DeleteItem(int32_t trackId, uint64_t serial);
  // Writes the image of item `serial` of track `trackId` to the file at host path `file`,
  // in place of what the file held; false when it cannot.
  bool SaveImage(int32_t trackId, uint64_t serial, const std::string& file);
  // Adds the image in the file at host path `file` to track `trackId`, last or, with `first`,
  // first; with `reencoded`, stored with other bytes, as a player that re-encodes what it is
  // given does. Hands back the new item's serial, or nothing when the file is missing or not an
  // image, or the track's audio file cannot hold an image of its kind.
  std::optional<uint64_t> AddImage(int32_t trackId, const std::string& file, bool first,
                                   bool reencoded = false);

  // The host path of the image file of `item`.
  std::string ImageFile(const ArtworkItem& item) const;
  // The bytes of `item`'s image, or nothing when they cannot be read.
  std::optional<std::string> ImageBytes(const ArtworkItem& item);
  // The host path of the audio file of `track`.
  std::string AudioFile(const LibraryTrack& track) const;

 private:
  // The track with database ID `id`, to change, or null.
  LibraryTrack* FindTrack(int32_t id);
  // Reads the audio file of `track` into it; false with the reason in `error`.
  bool ReadAudio(LibraryTrack& track, std::string* error);
  // Writes the pictures of every audio file whose pictures changed; false with the first
  // failure in `error`, the others still written.
  bool SaveAudioFiles(std::string* error);

  std::string folder_;
  LibraryFileForm form_;  // what library.json holds besides the tracks, to write it back so
  std::vector<LibraryTrack> tracks_;
  std::unordered_map<int32_t, size_t> positions_;  // track id -> position in tracks_
  std::optional<size_t> current_;
  bool repeat_ = false;
  ImageStore images_;
  uint64_t nextSerial_ = 1;
  bool changed_ = false;
  std::unique_ptr<LibraryLock> lock_;
};

// The file name of the library inside the player folder.
extern const char kLibraryFile[];


