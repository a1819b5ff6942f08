// What the player's runs changed, kept so that the last ones can be undone: for each audio file a
// run wrote, its pictures before and after, and the recipe for its old bytes; for each track of
// its own, its artwork list before and after. Kept in C:\Player\History: one file a run
// (runs/<number>.json, written before the run writes anything), each picture that the files
// held before, once per content (pictures/<hash>-<size>), so that no picture a run drops is
// lost, and one file of recipes a run (recipes/<number>), to which the recipe for each file's
// old bytes is added before the file is replaced (see old_bytes.h), with the names of the
// pieces they take besides the run's pictures (recipes/<number>.pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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

// What the history says of a run without reading its changes into memory.
struct RunSummary {
  uint64_t number = 0;
  std::string when;
  size_t files = 0, tracks = 0;  // how many of each it changed
};

// Hands over the next audio file a run wrote, for its record; false when there are no more.
using NextHistoryFile = std::function<bool(HistoryFile* file)>;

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
  // Whether the history has a file for `picture`, whether or not it can be read now.
  bool HasPicture(const EmbeddedPicture& picture) const;

  // Keeps `recipe`, the recipe for the old bytes of the audio file at host path `file` that run
  // `number` writes, taking `pieces` (kept as pictures are) besides the file's own pictures.
  // False with the reason in `error` when it cannot be written.
  bool KeepRecipe(uint64_t number, const std::string& file, const std::string& recipe,
                  const std::vector<EmbeddedPicture>& pieces, std::string* error);
  // The recipes run `number` kept, by file: found in one pass over its file of recipes, each
  // read when it is asked for.
  class Recipes {
   public:
    // Whether the run's file of recipes is there but could not be read (for now, maybe).
    bool unreadable() const { return unreadable_; }
    // Whether a recipe is kept for the file at host path `file`.
    bool Has(const std::string& file) const;
    // The recipe kept for the file at host path `file`; nothing when none is, or it cannot be
    // read now.
    std::optional<std::string> For(const std::string& file) const;

   private:
    friend class History;
    std::string path_;
    bool unreadable_ = false;
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> where_;  // offset, length
  };
  Recipes RecipesOf(uint64_t number) const;

  // Writes `run` as the newest run, giving it its number, its files those in `run` and then
  // those `more` hands over (each written as it comes, none held); then drops the runs past
  // what the history keeps. A run that changed nothing is not kept. False with the reason in
  // `error` when it cannot be written.
  bool Record(HistoryRun& run, std::string* error, const NextHistoryFile& more = {});
  // Takes the audio files `files` (host paths) out of the record of run `number`: they were
  // not written after all. A run left with no change is dropped.
  bool Forget(uint64_t number, const std::vector<std::string>& files, std::string* error);
  // The runs kept, newest first (a run file that cannot be read is left out), each file of
  // their records read and let go in turn.
  std::vector<RunSummary> Runs() const;
  // Reads the record of run `number` an entry at a time, each file handed to `file` and each
  // track to `track`; false when it cannot be read.
  bool ReadRun(uint64_t number, const std::function<void(HistoryFile&&)>& file,
               const std::function<void(HistoryTrack&&)>& track) const;
  // The record of run `number` whole; nothing when it cannot be read.
  std::optional<HistoryRun> Run(uint64_t number) const;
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
  std::string RecipeFile(uint64_t number) const;
  // Removes the files of run `number`: its record and its recipes.
  void RemoveRun(uint64_t number);
  // The files of the pieces the recipes of run `number` take.
  std::vector<std::string> RecipePictureFiles(uint64_t number) const;
  // The files of the pictures run `number` needs: those its files held before, and the pieces
  // its recipes take, added to `files` with their sizes; false when its record cannot be read.
  bool NeededPictures(uint64_t number, std::map<std::string, uint64_t>& files) const;
  // Removes the pictures that no run in `runs` needs.
  void DropUnneededPictures(const std::vector<RunSummary>& runs);

  std::string folder_;  // C:\Player\History, a host path
  uint64_t recipesFolderMade_ = 0;  // the run for which the folder of recipes was last made
};

// The folder of the history inside the player folder.
extern const char kHistoryFolder[];
