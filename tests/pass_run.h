// A run of the pass over the stand-in player in the test's process, reached as the batch
// reaches it (on Windows by name).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "artwork_pass.h"
#include "player/player_hooks.h"
#include "test_drive.h"

using Calls = std::vector<std::string>;
using Artwork = std::map<int, std::vector<std::string>>;

struct PassResult {
  Calls calls;          // the calls that change or report something (PlayerHooks::calls)
  Calls operations;     // every player call (PlayerHooks::operations)
  std::string rows;     // what the pass wrote to the console
  Artwork artwork;      // each track's artwork afterwards
  PassFailure failure;  // the failed call that ended the pass, if one did
  size_t nameLookups;   // the names looked up, when the player was reached by name
};

using Failing = std::function<bool(const std::string&)>;

// Runs the pass over the stand-in player on `tracks`, with the calls that `fails` picks made to
// fail and the player going round at the end when `repeat`; releases what the pass leaves as
// the program does, and checks that every player object and string was let go, once.
// With `addFirst` the player puts an added item first instead of last; `steer`, when given,
// sets further hooks.
PassResult RunPass(const std::vector<ModelTrack>& tracks, int current, Failing fails = {},
                   bool repeat = false, bool addFirst = false,
                   const std::function<void(PlayerHooks&)>& steer = {});

// Runs the pass twice over the same library, both times from the track `current`, the player
// steered by `steer` (when given) each time; checks each run as RunPass does.
std::pair<PassResult, PassResult> RunPassTwice(const std::vector<ModelTrack>& tracks,
                                               int current,
                                               const std::function<void(PlayerHooks&)>& steer);
