// player-library preview: the batch's own pass on the library in memory, writing nothing.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "artwork_pass.h"
#include "commands.h"
#include "shared.h"
#include "files/text_encoding.h"
#include "host_path.h"
#include "library/album.h"
#include "player/player_objects.h"

namespace fs = std::filesystem;

namespace {

// The most columns a track's name takes: a longer one is cut, ending in "…".
const size_t kNameWidth = 60;

// Takes what is written to it and keeps none of it.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

// Runs the batch's own pass over the library in memory, from its current track, and shows
// what a run would do, album run by album run: each track's artwork before and after, and the
// audio files it would write. Writes nothing: not the library, not an audio file, not an image
// of the player's; the pass's own image files go to a scratch folder, removed at the end.
int Preview() {
  // The pass's files are named within the scratch folder, made the working folder; the drive
  // stays where it was.
  if (const char* drive = std::getenv("DRIVE_C"); drive && *drive)
    setenv("DRIVE_C", fs::absolute(drive).c_str(), 1);
  // Read as show reads it, without the player's lock: taking it would make its lock file.
  std::unique_ptr<Library> loaded = LoadLibrary();
  if (!loaded) return 1;
  loaded->WriteNothing();
  const std::optional<size_t> start = loaded->current();
  std::vector<std::string> before;
  for (const LibraryTrack& track : loaded->tracks()) before.push_back(ArtworkLabel(*loaded, track));
  const std::shared_ptr<Library> library(std::move(loaded));

  std::string scratch = (fs::temp_directory_path() / "player-library-preview-XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::cerr << "player-library: cannot make a scratch folder: " << std::strerror(errno) << "\n";
    return 1;
  }
  const fs::path home = fs::current_path();
  fs::current_path(scratch);
  IiTunes* player = nullptr;
  ArtworkPassHeld held = {};
  if (SUCCEEDED(CreatePlayer(library, nullptr, nullptr, IID_IiTunes, reinterpret_cast<void**>(&player)))) {
    const PassFiles files = {SysAllocString(L"ItunesAlbumImage.jpg"), "ItunesAlbumImage.jpg",
                             SysAllocString(L"ItunesAlbumCompare.jpg"), "ItunesAlbumCompare.jpg"};
    // The table the run would print is not shown, nor kept: the report says more.
    Discard discard;
    std::ostream summary(&discard);
    std::streambuf* const console = std::cout.rdbuf(&discard);
    ArtworkPass(player, summary, files, held);
    std::cout.rdbuf(console);
    if (held.track) held.track->Release();
    if (held.searchArtworks) held.searchArtworks->Release();
    SysFreeString(files.imagePath);
    SysFreeString(files.comparePath);
    FreeAlbumKey(held.runAlbum);
    FreeAlbumKey(held.followAlbum);
    player->Release();
  }
  fs::current_path(home);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  const std::vector<LibraryTrack>& tracks = library->tracks();
  if (!start) {
    std::cout << "The player has no current track: a run would change nothing.\n";
    return 0;
  }
  std::cout << "What a run would do, from track " << *start + 1 << " of " << tracks.size()
            << " (nothing has been written):\n";
  // The tracks from the current one to the end of the list; then, where a player that goes
  // round would have the run change some, those from the top. A track's artwork after is
  // told when it is shown, not kept.
  const auto after = [&](size_t i) { return ArtworkLabel(*library, tracks[i]); };
  std::vector<size_t> shown;
  for (size_t i = *start; i < tracks.size(); ++i) shown.push_back(i);
  for (size_t i = 0; i < *start; ++i)
    if (after(i) != before[i]) {
      for (size_t j = 0; j < *start; ++j) shown.push_back(j);
      break;
    }
  // By album run: neighbours in the list on one album, the album named with who it is by.
  size_t albumsChanged = 0, tracksChanged = 0;
  for (size_t first = 0; first < shown.size();) {
    size_t end = first + 1;
    while (end < shown.size() && shown[end] == shown[end - 1] + 1 &&
           SameAlbum(tracks[shown[end]], tracks[shown[first]]))
      ++end;
    const LibraryTrack& track = tracks[shown[first]];
    const size_t from = shown[first] + 1, to = shown[end - 1] + 1;
    const std::string by = AlbumBy(track);
    std::cout << "\n"
              << (track.album && !track.album->empty() ? "\"" + Printable(*track.album) + "\""
                                                       : "(no album)")
              << (by.empty() ? "" : " by " + Printable(by)) << ", "
              << (from == to ? "track " + std::to_string(from)
                             : "tracks " + std::to_string(from) + " to " + std::to_string(to))
              << ":\n";
    bool changed = false;
    for (size_t i = from - 1; i < to; ++i) {
      const std::string now = after(i);
      std::cout << "  " << i + 1 << "  id " << tracks[i].id << "  \""
                << FitToWidth(Printable(tracks[i].name.value_or("")), kNameWidth) << "\"\n"
                << "      before: " << before[i] << "\n"
                << "      after:  " << (now == before[i] ? "(as before)" : now) << "\n";
      if (now != before[i]) {
        changed = true;
        ++tracksChanged;
      }
    }
    albumsChanged += changed;
    first = end;
  }
  // The files a run would write, and those it would not, checked as it would write them.
  const std::vector<UnwrittenFile> refused = library->RefusedAudioFiles();
  const std::vector<std::string> changed = library->ChangedAudioFiles();
  const auto written = [&](const std::string& file) {
    return std::none_of(refused.begin(), refused.end(),
                        [&](const UnwrittenFile& not_) { return not_.file == file; });
  };
  const size_t files = static_cast<size_t>(std::count_if(changed.begin(), changed.end(), written));
  std::cout << "\nAudio files a run would write: " << files << "\n";
  for (const std::string& file : changed)
    if (written(file)) std::cout << "  " << Printable(file) << "\n";
  if (!refused.empty()) {
    std::cout << "Audio files it would not write, which keep the pictures they have: "
              << refused.size() << "\n";
    for (const UnwrittenFile& file : refused)
      std::cout << "  " << Printable(file.file) << ": " << file.reason << "\n";
  }
  if (held.failure.call) {
    std::cout << "The pass would end early: the player's " << held.failure.call
              << (FAILED(held.failure.result) ? " failed" : " gave no usable answer") << ".\n";
  }
  std::cout << "\nIn all, a run would change the artwork of " << Counted(albumsChanged, "album")
            << " (" << Counted(tracksChanged, "track") << ") and write "
            << Counted(files, "audio file");
  if (const size_t dropped = library->PicturesDropped(refused))
    std::cout << ", dropping " << Counted(dropped, "picture") << " from them (kept for undo)";
  if (!refused.empty()) std::cout << "; " << Counted(refused.size(), "audio file") << " it would not write";
  std::cout << ".\n";
  return 0;
}
