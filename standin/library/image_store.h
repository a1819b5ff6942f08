// The images of a library: image files inside the player folder (C:\Player), those the player
// stores itself in C:\Player\Artwork, named after their content, and what the player knows of
// the pictures embedded in audio files, held once per picture. It counts the image bytes it
// reads and writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/audio_file.h"
#include "library/track.h"

// The player folder as the user knows it.
extern const char kPlayerFolder[];

// Image bytes read and written, for the benchmark.
struct ImageTraffic {
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
};

class ImageStore {
 public:
  // The images of the player folder at host path `folder`; their bytes are counted in
  // `*traffic`, when given.
  ImageStore(std::string folder, ImageTraffic* traffic);

  // Why the artwork `path` cannot be used, or nothing when it can: it must be a file inside the
  // player folder, symbolic links resolved, that begins with an image signature.
  std::optional<std::string> Problem(const std::string& path) const;
  // The host path of the image file `path` (relative to the player folder).
  std::string File(const std::string& path) const;

  // The bytes of the image file `path` (relative to the player folder, or a host path), or
  // nothing when they cannot be read.
  std::optional<std::string> Read(const std::string& path);
  // Writes image `bytes` to a new file at host path `file`, in place of whatever was there;
  // false when it cannot, with the system's error number in `*error` when given.
  bool Save(const std::string& bytes, const std::string& file, int* error = nullptr);
  // Puts the image file `path` at host path `file` in the same way, as a second name of it where
  // it can (see LinkOrCopyFile: its bytes do not pass through the player); an image then added
  // from that file is known to be this one when it is stored.
  bool SaveFile(const std::string& path, const std::string& file, int* error = nullptr);
  // The image file that SaveFile put at host path `from` last, when `from` is still a second
  // name of that very file (and so holds its bytes, unread); nothing otherwise.
  std::optional<std::string> LinkedAt(const std::string& from) const;
  // The path, relative to the player folder, of an image file with `bytes` of MIME type
  // `mime`, read from the host file `from`: the image file the player saved there last, when
  // these are its bytes (no copy is made), else one in the Artwork folder named after the
  // content, written when it is not there yet. Nothing when it cannot be written.
  std::optional<std::string> Store(const std::string& bytes, const std::string& mime,
                                   const std::string& from = "");
  // `picture`, or the same picture held already.
  std::shared_ptr<const EmbeddedPicture> Hold(EmbeddedPicture picture);
  // From now on writes no image into the player folder: one that Store would write is kept in
  // memory and read from there, for a run that is only to be seen.
  void WriteNothing() { writeNothing_ = true; }
  // Counts `bytes` image bytes read from elsewhere (audio files).
  void CountRead(uint64_t bytes) {
    if (traffic_) traffic_->bytesRead += bytes;
  }

 private:
  std::string folder_;
  std::string root_;  // the folder with its links resolved, to tell what lies inside it
  ImageTraffic* traffic_;
  // The image file SaveFile put last at each host file.
  std::unordered_map<std::string, std::string> savedFrom_;
  // The saved image that Store found last, and its bytes: a run adds its image many times.
  std::string lastStoredSaved_, lastStoredSavedBytes_;
  bool writeNothing_ = false;
  std::unordered_map<std::string, std::string> unwritten_;  // path -> the bytes Store kept
  // Host folders the images lie in, and where they really are (their links resolved).
  mutable std::unordered_map<std::string, std::string> realFolders_;
  // The embedded pictures, by the hash of their bytes.
  std::unordered_map<std::string, std::vector<std::shared_ptr<const EmbeddedPicture>>> pictures_;
};

// The folder inside the player folder where the player stores the images added to its tracks.
extern const char kArtworkFolder[];

// Whether the relative `path` stays inside the folder it is relative to: not absolute, no
// drive, no "..".
bool StaysInside(const std::string& path);
