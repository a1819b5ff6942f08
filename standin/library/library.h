// The stand-in player's library: its tracks in list order, the current track and how it moves,
// and each track's artwork items, kept in C:\Player\library.json with the images beside it.
//
// library.json (UTF-8):
//   {"current": <track id or null>, "repeat": <true or false>,
//    "tracks": [{"id": 7, "number": 1, "name": "Intro", "album": "Blue", "artist": "Ann",
//                "artwork": ["Artwork/blue.jpg"]}, ...]}
// name, album and artist may be null or absent (no text), number absent is 0, artwork absent is
// no items; "albumArtist" (a string, absent or null for none) and "compilation" (true or false,
// absent for false) say which album the track is on where albums share a name; artwork paths are relative to C:\Player\ and stay inside it. A track may instead
// name an audio file, {"id": 9, "file": "Music/song.mp3"} (absolute, or relative to
// C:\Player\): its texts and number come from the file's tags, its artwork items are the
// pictures embedded in it. The player records in the track's "seen" what it read of the file
// (its tags, album artist and compilation included, each picture's kind, type, description, size and content hash) with the file's
// size, modification time and inode; while those stay the same the file is not opened again,
// and a picture's bytes are read only when a call needs them. A file that is missing or cannot
// be read leaves its track without artwork. With "repeat" true, NextTrack on the last track
// goes round to the first. Fields not named here are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/library_lock.h"
#include "library/audio_file.h"
#include "library/history.h"
#include "library/image_store.h"
#include "library/library_file.h"
#include "library/track.h"

// An audio file that could not be written, and why.
struct UnwrittenFile {
  std::string file;
  std::string reason;
};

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

  // A track handed over by Walk, with its position in the list.
  using Visit = std::function<void(Library& library, size_t position, const LibraryTrack& track)>;
  // Reads and checks the library in `folder` as Load does, without keeping its tracks: each
  // track, once opened and checked, is handed to `visit` and let go. The library handed back
  // has no tracks(); TrackCount() and current() say what it had. For a command that only reads.
  static std::unique_ptr<Library> Walk(const std::string& folder, std::string* error,
                                       const Visit& visit);
  // How many tracks the library has (had, when walked).
  size_t TrackCount() const { return positions_.size(); }

  // Writes the library back if it changed: first, when artwork changed, a record of what
  // changed in the history (see History), the pictures the audio files drop kept there; then
  // each audio file whose pictures changed, each on its own (one that cannot be written, or
  // whose old pictures cannot be kept in the history, goes into `*unwritten`, when given, and
  // keeps its old pictures on disk; `*written` counts the others), then library.json, laid out
  // as it was read, so that it holds the old library or the new whatever happens (see
  // WriteAtomically). False with the reason in `error` when library.json could not be written.
  // `*dropped` counts the pictures that the files written dropped (kept in the history).
  bool Save(std::string* error, std::vector<UnwrittenFile>* unwritten = nullptr,
            size_t* written = nullptr, size_t* dropped = nullptr);
  // Tidies what a stopped writer left beside library.json and the audio files the library
  // keeps: removes the temporary copies of its own (TemporaryCopyName, nothing else), and puts
  // back the old content of a file whose write in place was stopped (RecoveryCopyName), its
  // track read again. For a player, which holds the library's lock.
  void TidyAfterStoppedRuns();
  // The same for the library in the player folder `folder` (a host path), read only for the
  // names of its audio files; when it cannot be read, only the copies of the player folder's
  // own making are removed (RemoveStrayCopies). For a command that writes a new library in its
  // place (import).
  static void TidyAfterStoppedRuns(const std::string& folder);
  // Removes the temporary copies that a stopped writer left in the player folder `folder` (a
  // host path): of library.json, and any in the folders the player alone writes (its stored
  // images, the history). For a command that writes a library without reading it (import).
  static void RemoveStrayCopies(const std::string& folder);
  // From now on Save records nothing in the history: for an undo, which is no run to undo.
  void RecordNoHistory() { recordHistory_ = false; }
  // Gives the track `trackId`, a track of the library's own, the image files `paths` (relative
  // to the player folder) as its artwork; false when it has no such track or one of the paths
  // is no image inside the player folder.
  bool SetArtworkPaths(int32_t trackId, const std::vector<std::string>& paths);
  // From now on writes nothing: an image the player would store is kept in memory instead, and
  // Save is not to be called. For a run that is only to be seen.
  void WriteNothing() { images_.WriteNothing(); }
  // The audio files whose pictures changed, which Save would write, in list order (host paths).
  std::vector<std::string> ChangedAudioFiles() const;
  // Of those, the ones Save would not write, each with why (checked as Save writes them, in
  // memory: nothing is written). Their pictures stay as they are on disk.
  std::vector<UnwrittenFile> RefusedAudioFiles();
  // How many pictures those, but the files in `except`, would drop between them (those they
  // hold and would not).
  size_t PicturesDropped(const std::vector<UnwrittenFile>& except) const;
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
  // Makes the track at `position` (from 0, in the list) current.
  void SetCurrent(size_t position);

  // Where the item `serial` stands among the items of track `trackId`, or nothing when it is
  // gone.
  std::optional<size_t> ItemPosition(int32_t trackId, uint64_t serial) const;
  // Removes the item `serial` from track `trackId`; false when it is gone.
  bool DeleteItem(int32_t trackId, uint64_t serial);
  // Writes the image of item `serial` of track `trackId` to the file at host path `file`,
  // in place of what the file held; false when it cannot.
  // The system's error number in `*error`, when given, where the file could not be written.
  bool SaveImage(int32_t trackId, uint64_t serial, const std::string& file, int* error = nullptr);
  // Adds the image in the file at host path `file` to track `trackId`, last or, with `first`,
  // first; with `reencoded`, stored with other bytes, as a player that re-encodes what it is
  // given does. Hands back the new item's serial, or nothing when the file is missing or not an
  // image, or the track's audio file cannot hold an image of its kind.
  std::optional<uint64_t> AddImage(int32_t trackId, const std::string& file, bool first,
                                   bool reencoded = false);

  // The host path of the image file of `item`.
  std::string ImageFile(const ArtworkItem& item) const;
  // The bytes of `item`'s image, or nothing when they cannot be read. Those of an embedded
  // picture come from a picture held in memory, or from an audio file that holds it on disk.
  std::optional<std::string> ImageBytes(const ArtworkItem& item);
  // The host path of the audio file of `track`.
  std::string AudioFile(const LibraryTrack& track) const;

 private:
  // Load and Walk: with `visit`, each track is handed to it and let go.
  static std::unique_ptr<Library> Read(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic, const Visit* visit);
  // Tidies what a stopped writer left beside library.json in the player folder `folder` and
  // beside the audio files of `count` tracks, `fileAt` giving each one's (a host path, empty
  // for a track of its own) by its position; the positions of those whose old content was put
  // back.
  static std::vector<size_t> TidyBeside(const std::string& folder, size_t count,
                                        const std::function<std::string(size_t)>& fileAt);
  // Opens `track` as Load does (its audio file, its items), `checked` the image files found
  // to be images; why the library cannot be loaded because of it, or empty.
  std::string Admit(LibraryTrack& track, std::unordered_set<std::string>& checked);
  // The position of the track with database ID `id`, or nothing.
  std::optional<size_t> PositionOf(int32_t id) const;
  // The track with database ID `id`, to change, or null.
  LibraryTrack* FindTrack(int32_t id);
  // Gives `track` what its audio file holds: what library.json recorded of it while the file
  // is unchanged, else what the file holds now; when it cannot be read, no artwork, and why.
  void OpenAudio(LibraryTrack& track);
  // Makes `pictures` what the audio file of the track at `position` holds on disk.
  void SetFilePictures(size_t position, std::vector<std::shared_ptr<const EmbeddedPicture>> pictures);
  // The bytes of `picture`: held, read lately, or read from a file that holds it.
  std::optional<std::string> PictureBytes(const EmbeddedPicture* picture);
  // PictureBytes, shared with what holds them (null for none).
  std::shared_ptr<const std::string> SharedPictureBytes(const EmbeddedPicture* picture);
  // The bytes of `picture` where they are in memory, held or read lately; null elsewhere.
  std::shared_ptr<const std::string> PictureInMemory(const EmbeddedPicture* picture) const;
  // Whether the pictures of `track` are no longer those its audio file holds on disk.
  static bool PicturesChanged(const LibraryTrack& track);
  // Records in the history what Save is about to change, keeping the pictures the audio files
  // drop; the run's number, or nothing when nothing changed or it could not be recorded. The
  // files recorded are marked in `*recorded`, by position; each audio file that is not to be
  // written because of it is in `*heldBack`, by position, with the reason.
  std::optional<uint64_t> RecordRun(std::unordered_map<size_t, std::string>* heldBack,
                                    std::vector<bool>* recorded);
  // Writes the pictures of every audio file whose pictures changed, but those in `heldBack`
  // (see Save); the recipe for each one's old bytes kept first, when it is of `run`
  // (marked in `recorded`).
  void SaveAudioFiles(std::vector<UnwrittenFile>* unwritten, size_t* written, size_t* dropped,
                      const std::unordered_map<size_t, std::string>& heldBack,
                      std::optional<uint64_t> run, const std::vector<bool>& recorded);

  std::string folder_;
  LibraryFileForm form_;  // what library.json holds besides the tracks, to write it back so
  std::vector<LibraryTrack> tracks_;
  std::vector<std::pair<int32_t, uint32_t>> positions_;  // (track id, position), by id
  std::optional<size_t> current_;
  bool repeat_ = false;
  ImageStore images_;
  History history_;
  bool recordHistory_ = true;
  // For each embedded picture, the tracks (by position) whose audio files hold it on disk.
  std::unordered_map<const EmbeddedPicture*, std::unordered_set<size_t>> holders_;
  // The bytes of pictures that no audio file holds on disk yet, until one does.
  std::unordered_map<const EmbeddedPicture*, std::shared_ptr<const std::string>> heldBytes_;
  // The pictures whose bytes were read last, newest last: a run saves and adds the same one many
  // times, and writes it into file after file.
  std::vector<std::pair<const EmbeddedPicture*, std::shared_ptr<const std::string>>> recent_;
  // The host file SaveImage wrote an embedded picture to last, and that picture.
  std::string savedFile_;
  const EmbeddedPicture* savedPicture_ = nullptr;
  uint64_t nextSerial_ = 1;
  bool changed_ = false;
  std::unique_ptr<LibraryLock> lock_;
};

// The file name of the library inside the player folder.
extern const char kLibraryFile[];


