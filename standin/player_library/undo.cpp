// player-library undo and history: the runs the history keeps, and the last of them undone.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "files/progress.h"
#include "files/text_encoding.h"
#include "host_path.h"
#include "library/history.h"

// Lists the runs the history keeps, newest first: the one undo undoes comes first.
int ShowHistory() {
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  const History history(HostPath(kPlayerFolder));
  const std::vector<HistoryRun> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  std::cout << runs.size() << " run(s) kept, newest first (undo undoes the first); their old pictures: "
            << (history.PictureBytesKept() + 500000) / 1000000 << " MB\n";
  for (const HistoryRun& run : runs)
    std::cout << "  run " << run.number << "  " << run.when << " UTC  " << run.files.size()
              << " audio file(s), " << run.tracks.size() << " track(s) of the library's own\n";
  return 0;
}

// Undoes the newest run the history keeps: each file and track it changed gets its artwork of
// before back, where it still has what the run gave it; one changed since is named and left
// alone. The run is then dropped from the history, so that undo again undoes the one before,
// unless a file could not be written (undo again tries it again).
int Undo() {
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  History history(HostPath(kPlayerFolder));
  const std::vector<HistoryRun> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  const HistoryRun& run = runs.front();
  size_t restored = 0, leftAlone = 0, failed = 0;
  const auto leave = [&](const std::string& what, const std::string& why) {
    std::cerr << "player-library: left alone: " << Printable(what) << ": " << why << "\n";
    ++leftAlone;
  };
  {
    uint64_t bytes = 0;
    for (const HistoryFile& file : run.files)
      if (const std::optional<FileStamp> stamp = StampOf(file.file)) bytes += stamp->size;
    Progress progress("undoing", run.files.size(), bytes);
    for (const HistoryFile& file : run.files) {
      const std::optional<FileStamp> stamp = StampOf(file.file);
      progress.FileDone(stamp ? stamp->size : 0);
      AudioTags tags;
      std::vector<EmbeddedPicture> now;
      std::string why = "missing";
      if (!stamp || !ReadAudioFile(file.file, &tags, &now, &why)) {
        leave(file.file, "it cannot be read (" + why + ")");
        continue;
      }
      if (now == file.before) {  // given back already, by an undo that was stopped
        ++restored;
        continue;
      }
      if (now != file.after) {
        leave(file.file, "its pictures changed since that run");
        continue;
      }
      const PictureBytes bytesOf = [&](const EmbeddedPicture& picture) {
        return history.PictureBytes(picture);
      };
      if (WriteAudioPictures(file.file, file.before, bytesOf, &why)) {
        ++restored;
      } else {
        std::cerr << "player-library: not written: " << Printable(file.file) << ": " << why << "\n";
        ++failed;
      }
    }
  }
  for (const HistoryTrack& track : run.tracks) {
    const LibraryTrack* now = library->Find(track.id);
    const std::vector<std::string> paths = now ? now->ArtworkPaths() : std::vector<std::string>();
    const std::string name = "track " + std::to_string(track.id);
    if (!now || now->file)
      leave(name, "it is no longer in the library");
    else if (paths == track.before)
      ++restored;
    else if (paths != track.after)
      leave(name, "its artwork changed since that run");
    else if (library->SetArtworkPaths(track.id, track.before))
      ++restored;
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
  std::cout << "Undid run " << run.number << " of " << run.when << " UTC: " << restored
            << " file(s) and track(s) have their artwork of before";
  if (leftAlone) std::cout << "; " << leftAlone << " left alone (said above)";
  if (failed) std::cout << "; " << failed << " could not be written (said above): undo again to try again";
  std::cout << "\n";
  return failed ? 1 : 0;
}
