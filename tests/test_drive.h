// A scratch C: drive for one test, with a stand-in player library on it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "pass_model.h"

// One track of a test library; its number is its id, its name "Track <id>".
struct TrackSpec {
  int id;
  std::optional<std::string> album;
  std::vector<std::string> artwork;  // image labels, see ImageBytes
};

// The tracks in full: numbers, names "Track <id>" and artist "Artist".
std::vector<ModelTrack> InFull(const std::vector<TrackSpec>& tracks);

// A scratch C: drive for as long as the object lives.
class TestDrive {
 public:
  TestDrive();
  ~TestDrive();
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // The host path of `relative` (slashes) on the drive.
  std::filesystem::path Path(const std::string& relative) const { return root / relative; }
  // Writes `bytes` to the file `relative`, making its folders.
  void Write(const std::string& relative, const std::string& bytes) const {
    WriteWholeFile(Path(relative), bytes);
  }
  // The file's bytes, or nothing when there is no such file.
  std::optional<std::string> Read(const std::string& relative) const {
    return ReadWholeFile(Path(relative));
  }

  // Writes Player/library.json with `tracks` in list order, `current` the current track id
  // (none when 0), the player going round at the end when `repeat`, and an image file for
  // every label they name.
  void WriteLibrary(const std::vector<ModelTrack>& tracks, int current, bool repeat = false) const {
    LibraryLayout layout;
    layout.repeat = repeat;
    ::WriteLibrary(root, tracks, current, layout);
  }
  void WriteLibrary(const std::vector<TrackSpec>& tracks, int current) const {
    WriteLibrary(InFull(tracks), current);
  }
  // Each track's artwork as image labels, by track id, read from the library on disk.
  std::map<int, std::vector<std::string>> Artwork() const { return ReadArtworkLabels(root); }

  const std::filesystem::path root;
};

// Makes an empty C: drive for a test and hands back where it is.
std::filesystem::path OpenScratchDrive();
// Clears away what the test left on the drive at `root`.
void CloseScratchDrive(const std::filesystem::path& root);
// How many player strings are allocated and not freed (0 where the platform cannot tell).
long UnfreedStringCount();

struct IiTunes;
struct PlayerHooks;
// The player object `player` as the batch reaches it: on Windows by name, through the player's
// automation objects (`hooks` steering their names and answers); elsewhere `player` itself.
// Takes over the reference to `player`.
IiTunes* AsTheBatchReachesIt(IiTunes* player, PlayerHooks* hooks);
