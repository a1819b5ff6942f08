// player-library undo and history: the runs the history keeps, and the last of them undone.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "shared.h"
#include "files/atomic_file.h"
#include "files/progress.h"
#include "files/text_encoding.h"
#include "files/whole_file.h"
#include "host_path.h"
#include "library/history.h"
#include "library/old_bytes.h"

// Lists the runs the history keeps, newest first: the one undo undoes comes first.
int ShowHistory() {
  // The library is checked as it is walked, a track at a time.
  if (!LoadLibrary([](Library&, size_t, const LibraryTrack&) {})) return 1;
  const History history(HostPath(kPlayerFolder));
  const std::vector<RunSummary> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  std::cout << Counted(runs.size(), "run") << " kept, newest first (undo undoes the first); "
            << "the pictures they dropped take " << (history.PictureBytesKept() + 500000) / 1000000
            << " MB\n";
  for (const RunSummary& run : runs) {
    std::string changed;
    if (run.files) changed = Counted(run.files, "audio file");
    if (run.tracks)
      changed += (changed.empty() ? "" : ", ") + Counted(run.tracks, "track") +
                 " whose artwork is kept in " + kPlayerFolder;
    std::cout << "  run " << run.number << "  " << run.when << " UTC  " << changed << "\n";
  }
  return 0;
}

namespace {

enum class Recipe { kFollowed, kFailed, kNotFollowed };

// Gives the audio file at host path `file` its old bytes back, every one of them, from the
// recipe that the run whose recipes are `recipes` kept, where it holds to the byte what the run
// wrote. kFailed when something could not be read or written now (named on standard error:
// undo again tries it again); kNotFollowed when it holds other bytes or has no recipe, or its
// recipe would not do (named), for its pictures to be given back instead.
Recipe GiveBackEveryByte(const History& history, const History::Recipes& recipes,
                         const std::string& file) {
  const auto cannot = [&](const std::string& what) {
    SayOnStandardError("player-library: cannot " + what);
    return Recipe::kFailed;
  };
  const std::string kept = std::string(" in ") + kPlayerFolder + "\\" + kHistoryFolder + " now";
  const std::optional<std::string> recipe = recipes.For(file);
  if (recipes.unreadable() || (recipes.Has(file) && !recipe))
    return cannot("read the recipe of " + Printable(file) + kept);
  if (!recipe) return Recipe::kNotFollowed;
  const std::optional<std::string> now = ReadFile(file);
  if (!now) return cannot("read " + Printable(file) + ": not readable");
  if (!RecipeFits(*recipe, *now)) return Recipe::kNotFollowed;
  bool unread = false;  // a picture kept that cannot be read now
  std::string why;
  const std::optional<std::string> old = FollowRecipe(
      *recipe, *now,
      [&](const EmbeddedPicture& picture) {
        std::optional<std::string> bytes = history.PictureBytes(picture);
        unread = unread || (!bytes && history.HasPicture(picture));
        return bytes;
      },
      &why);
  if (unread) return cannot("read a picture the recipe of " + Printable(file) + " takes" + kept);
  if (!old) {
    SayOnStandardError("player-library: " + Printable(file) +
                       " gets its pictures back but not its every byte: " + why);
    return Recipe::kNotFollowed;
  }
  const auto write = [&](std::ostream& out) {
    out.write(old->data(), static_cast<std::streamsize>(old->size()));
  };
  if (!WriteAtomically(file, write, &why)) return cannot("write " + Printable(file) + ": " + why);
  return Recipe::kFollowed;
}

}  // namespace

// Undoes the newest run the history keeps: each file and track it changed gets its artwork of
// before back, where it still has what the run gave it; one changed since is named and left
// alone. The run is then dropped from the history, so that undo again undoes the one before,
// unless a file could not be written (undo again tries it again).
int Undo() {
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  // What a stopped run or undo left: its copies removed, a file it wrote in place put back.
  library->TidyAfterStoppedRuns();
  History history(HostPath(kPlayerFolder));
  const std::vector<RunSummary> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  const RunSummary& run = runs.front();
  // Given back now, found as they were already (the run never wrote them, or an undo that was
  // stopped gave them back), left alone, not written.
  size_t restoredFiles = 0, restoredTracks = 0, already = 0, leftAlone = 0, failed = 0;
  const auto leave = [&](const std::string& what, const std::string& why) {
    SayOnStandardError("player-library: left alone: " + Printable(what) + ": " + why);
    ++leftAlone;
  };
  // The run's record is read a file at a time, twice: for how much there is to do, then to do it.
  std::vector<HistoryTrack> tracks;
  uint64_t bytes = 0;
  history.ReadRun(
      run.number,
      [&](HistoryFile&& file) {
        if (const std::optional<FileStamp> stamp = StampOf(file.file)) bytes += stamp->size;
      },
      nullptr);
  std::optional<Progress> progress(std::in_place, "undoing", run.files, bytes);
  const History::Recipes recipes = history.RecipesOf(run.number);
  const auto undoFile = [&](HistoryFile&& file) {
    const std::optional<FileStamp> stamp = StampOf(file.file);
    progress->FileDone(stamp ? stamp->size : 0);
    AudioTags tags;
    std::vector<EmbeddedPicture> now;
    std::string why;
    if (!stamp) {
      leave(file.file, "it is missing");
      return;
    }
    switch (GiveBackEveryByte(history, recipes, file.file)) {
      case Recipe::kFollowed: ++restoredFiles; return;
      case Recipe::kFailed: ++failed; return;
      case Recipe::kNotFollowed: break;
    }
    // A file that cannot be read now may be read later: undo again tries it again.
    if (!ReadAudioFile(file.file, &tags, &now, &why)) {
      SayOnStandardError("player-library: cannot read " + Printable(file.file) + ": " + why);
      ++failed;
      return;
    }
    // Compared as the player lists them: a file's pictures in another order, the front
    // covers first, are the same artwork (a player writes them in the order it lists them).
    now = AsListed(std::move(now));
    if (now == AsListed(file.before)) {  // never written by the run, or given back already
      ++already;
      return;
    }
    if (now != AsListed(file.after)) {
      leave(file.file, "its pictures changed since that run");
      return;
    }
    const PictureBytes bytesOf = [&](const EmbeddedPicture& picture) {
      std::optional<std::string> bytes = history.PictureBytes(picture);
      return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
    };
    if (WriteAudioPictures(file.file, file.before, bytesOf, &why)) {
      ++restoredFiles;
    } else {
      SayOnStandardError("player-library: cannot write " + Printable(file.file) + ": " + why);
      ++failed;
    }
  };
  if (!history.ReadRun(run.number, undoFile,
                       [&](HistoryTrack&& track) { tracks.push_back(std::move(track)); })) {
    SayOnStandardError(std::string("player-library: cannot read the record of run ") +
                       std::to_string(run.number) + " in " + kPlayerFolder + "\\" +
                       kHistoryFolder + " now");
    ++failed;
  }
  progress.reset();  // its line gone before what follows is said
  for (const HistoryTrack& track : tracks) {
    const LibraryTrack* now = library->Find(track.id);
    const std::vector<std::string> paths = now ? now->ArtworkPaths() : std::vector<std::string>();
    const std::string name = "track " + std::to_string(track.id);
    if (!now || now->file)
      leave(name, "it is no longer in the library");
    else if (paths == track.before)
      ++already;
    else if (paths != track.after)
      leave(name, "its artwork changed since that run");
    else if (library->SetArtworkPaths(track.id, track.before))
      ++restoredTracks;
    else
      leave(name, "an image it had is gone");
  }
  library->RecordNoHistory();
  std::string error;
  if (!library->Save(&error)) {
    std::cerr << "player-library: " << error << "\n";
    return 1;
  }
  if (failed == 0) history.Drop(run.number);
  const std::string given =
      restoredTracks && !restoredFiles
          ? Counted(restoredTracks, "track")
          : Counted(restoredFiles, "audio file") +
                (restoredTracks ? " and " + Counted(restoredTracks, "track") : "");
  std::cout << "Undid run " << run.number << " of " << run.when << " UTC: ";
  if (restoredFiles + restoredTracks == 0)
    std::cout << "gave nothing back";
  else
    std::cout << "gave " << given << " the artwork "
              << (restoredFiles + restoredTracks == 1 ? "it" : "they") << " had before";
  if (already) std::cout << "; " << already << " had it already";
  if (leftAlone) std::cout << "; " << leftAlone << " left alone, named above";
  if (failed)
    std::cout << "; " << failed
              << " could not be read or written, named above: undo again to try again";
  std::cout << "\n";
  return failed ? 1 : 0;
}
