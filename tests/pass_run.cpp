#include "pass_run.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_capture.h"
#include "player/player_objects.h"

namespace {

// Runs the pass once over the library on `drive` with `hooks`, releases what it leaves as the
// program does, and checks that every player object and string was let go, once.
PassResult PassOn(const TestDrive& drive, PlayerHooks& hooks, size_t budget) {
  std::string error;
  std::shared_ptr<Library> library =
      SavedWhenLetGo(Library::Load(drive.Path("Player").string(), &error));
  EXPECT_TRUE(library) << error;
  // On a failed load the EXPECT above has already recorded the error; an empty result is returned
  // instead of running the pass.
  if (!library) return {};
  PlayerWatch watch;
  IiTunes* player = nullptr;
  EXPECT_EQ(CreatePlayer(std::move(library), &watch, &hooks, IID_IiTunes,
                         reinterpret_cast<void**>(&player)),
            S_OK);
  player = AsTheBatchReachesIt(player, &hooks);

  BSTR imagePath = SysAllocString(L"C:\\Image\\ItunesAlbumImage.jpg");
  BSTR comparePath = SysAllocString(L"C:\\Image\\ItunesAlbumCompare.jpg");
  // Zeroed, so the releases below skip anything the pass never stored.
  ArtworkPassHeld held = {};
  std::ostringstream console, summary;
  {
    // The braces end the capture before the checks, so `console` then holds all the pass wrote.
    ConsoleCapture capture(console.rdbuf());
    ArtworkPass(player, summary,
                {imagePath, "C:\\Image\\ItunesAlbumImage.jpg", comparePath,
                 "C:\\Image\\ItunesAlbumCompare.jpg"},
                held);
  }
  if (held.track) held.track->Release();
  if (held.searchArtworks) held.searchArtworks->Release();
  SysFreeString(imagePath);
  SysFreeString(comparePath);
  FreeAlbumKey(held.runAlbum);
  FreeAlbumKey(held.followAlbum);
  player->Release();

  // A pass that needs more operations than the budget counts as never ending, even though Budget
  // makes every call past it fail.
  EXPECT_LE(hooks.operations.size(), budget) << "the pass did not end";
  EXPECT_EQ(watch.liveObjects, 0) << "player objects never released";
  EXPECT_EQ(hooks.misuse, Calls{});
  FreeReleasedObjects(hooks);
  EXPECT_EQ(UnfreedStringCount(), 0) << "strings never freed";
  // The pass writes the same rows to the console and to `summary`; the two must match.
  EXPECT_EQ(console.str(), summary.str());
  return {hooks.calls, hooks.operations, console.str(), drive.Artwork(), held.failure,
          hooks.nameLookups};
}

// Hooks that stop a pass that goes on and on (past the budget every call fails) and make the
// calls that `fails` picks fail.
void Budget(PlayerHooks& hooks, size_t budget, Failing fails) {
  hooks.fails = [&hooks, budget, fails = std::move(fails)](const std::string& operation) {
    // The predicate turns true once more than `budget` operations are recorded, or when `fails`
    // picks the operation; an empty `fails` picks none. `hooks` is captured by reference and must
    // outlive the pass.
    return hooks.operations.size() > budget || (fails && fails(operation));
  };
}

}  // namespace

PassResult RunPass(const std::vector<ModelTrack>& tracks, int current, Failing fails,
                   bool repeat, bool addFirst, const std::function<void(PlayerHooks&)>& steer) {
  PlayerHooks hooks;
  hooks.addFirst = addFirst;
  // `steer` runs before Budget, so any `fails` it sets is replaced.
  if (steer) steer(hooks);
  // The budget is 100 operations per track plus 100: two tracks give 300, and an empty library
  // gives 100.
  const size_t budget = 100 * (tracks.size() + 1);
  Budget(hooks, budget, std::move(fails));
  TestDrive drive;
  drive.WriteLibrary(tracks, current, repeat);
  // The pass is given image paths under C:\Image, so that folder must exist on the drive.
  std::filesystem::create_directories(drive.Path("Image"));
  return PassOn(drive, hooks, budget);
}

std::pair<PassResult, PassResult> RunPassTwice(const std::vector<ModelTrack>& tracks,
                                               int current,
                                               const std::function<void(PlayerHooks&)>& steer) {
  const size_t budget = 100 * (tracks.size() + 1);
  TestDrive drive;
  drive.WriteLibrary(tracks, current);
  std::filesystem::create_directories(drive.Path("Image"));
  std::pair<PassResult, PassResult> runs;
  for (PassResult* run : {&runs.first, &runs.second}) {
    if (run == &runs.second) {  // from the same track again
      // The first run may have saved a different current track, so "current" is set back before
      // the second run.
      nlohmann::ordered_json library = nlohmann::ordered_json::parse(*drive.Read("Player/library.json"));
      library["current"] = current;
      drive.Write("Player/library.json", library.dump(2));
    }
    PlayerHooks hooks;
    if (steer) steer(hooks);
    Budget(hooks, budget, {});
    *run = PassOn(drive, hooks, budget);
  }
  return runs;
}
