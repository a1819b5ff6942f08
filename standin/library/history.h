// What the player's runs changed, kept so that the last ones can be undone: for each audio file a
// run wrote, its pictures before and after; for each track of its own, its artwork list before
// and after. Kept in C:\Player\History: one file a run (runs/<number>.json, written before the
// run writes anything) and each picture that the files held before, once per content
// (pictures/<hash>-<size>), so that no picture a run drops is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/audio_file.h"

// An audio file a run wrote, with its pictures before and after.
struct HistoryFile {
  std::string file;  // a host path
  std::vector<EmbeddedPicture> before, after;
};

// A track of the library's own whose artwork list a run changed (image paths, relative to the
// player folder).
struct HistoryTrack {
  int32_t id = 0;
  std::vector<std::string> before, after;
};

// One run's changes.
struct HistoryRun {
  uint64_t number = 0;  // counts up from 1, run by run
  std::string when;     // UTC, "2026-12-13 03:41:49"
  std::vector<HistoryFile> files;
  std::vector<HistoryTrack> tracks;
};

// The history keeps the last kHistoryRuns runs, and of those only as many of the newest as keep
// its pictures within kHistoryBytes; the newest run is always kept.
constexpr size_t kHistoryRuns = 20;
constexpr uint64_t kHistoryBytes = 2ull << 30;

class History {
 public:
  // The history of the player folder at host path `folder`.
  explicit History(std::string folder);

  // Keeps the bytes of `picture`, unless they are kept already; `bytes` are asked for only then.
  // False when they cannot be had or written.
  bool KeepPicture(const EmbeddedPicture& picture,
                   const std::function<std::optional<std::string>()>& bytes);
  // The kept bytes of `picture`, or nothing.
  std::optional<std::string> PictureBytes(const EmbeddedPicture& picture) const;

  // Writes `run` as the newest run, giving it its number; then drops the runs past what the
  // history keeps. False with the reason in `error` when it cannot be written.
  bool Record(HistoryRun& run, std::string* error);
  // Writes `run` again, as it now stands (after its files were written).
  bool Rewrite(const HistoryRun& run, std::string* error);
  // The runs kept, newest first (a run file that cannot be read is left out).
  std::vector<HistoryRun> Runs() const;
  // Removes the run `number`, and the pictures no run kept needs any more.
  void Drop(uint64_t number);
  // The bytes of the pictures kept.
  uint64_t PictureBytesKept() const;
  // Removes what a writer stopped part way left of the history's files: their temporary
  // copies (the history's folders hold nothing else of the kind).
  void RemoveStrayCopies() const;

 private:
  std::string PictureFile(const EmbeddedPicture& picture) const;
  std::string RunFile(uint64_t number) const;
  // Removes the pictures that no run in `runs` needs.
  void DropUnneededPictures(const std::vector<HistoryRun>& runs);

  std::string folder_;  // C:\Player\History, a host path
};

// The folder of the history inside the player folder.
extern const char kHistoryFolder[];
