// Off Windows the player runs inside the batch's process: the COM runtime asks here for the
// player's application object.
//
// Tests and the benchmark steer and watch the player through the environment:
//   PLAYER_FAULT=<n>:error|null  makes the n-th player call fail so (see PlayerHooks)
//   PLAYER_HABITS=<habit>,...    plays another kind of player: add-first, items-by-index,
//                                add-reencoded, no-album-artists (see PlayerHooks)
//   PLAYER_CALL_LOG=<file>       at exit, every player call, one a line, then any misuse
//   PLAYER_STATS=<file>          at exit, the calls made and the image bytes moved
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "local_server.h"
#include "player/player_objects.h"

namespace {

// The process's player: what it counts, and the hooks the environment asks for. They live
// until the process ends, when what they saw is written out.
PlayerWatch watch;
PlayerHooks hooks;
bool hooked = false;

void WriteCallLog() {
  std::ofstream out(std::getenv("PLAYER_CALL_LOG"));
  for (const std::string& operation : hooks.operations) out << operation << '\n';
  for (const std::string& misuse : hooks.misuse) out << "misuse: " << misuse << '\n';
}

void WriteStats() {
  std::ofstream(std::getenv("PLAYER_STATS"))
      << "calls " << watch.calls << '\n'
      << "image-bytes-read " << watch.imageTraffic.bytesRead << '\n'
      << "image-bytes-written " << watch.imageTraffic.bytesWritten << '\n';
}

// Says so on standard error when the process ends with objects never released.
void ReportLeaks() {
  FreeReleasedObjects(hooks);
  if (long n = watch.liveObjects.load())
    std::fprintf(stderr, "player: %ld object(s) never released\n", n);
}

// The hooks the environment asks for, or null when it asks for none; the first time, has what
// the player saw written out at exit.
PlayerHooks* HooksFromEnvironment() {
  static const bool once = [] {
    std::atexit(ReportLeaks);
    if (std::getenv("PLAYER_STATS")) std::atexit(WriteStats);
    const char* fault = std::getenv("PLAYER_FAULT");
    const char* habits = std::getenv("PLAYER_HABITS");
    const bool logged = std::getenv("PLAYER_CALL_LOG") != nullptr;
    if (fault) SetFault(fault, hooks);
    if (habits) SetHabits(habits, hooks);
    if (logged) std::atexit(WriteCallLog);
    hooked = fault || habits || logged;
    return true;
  }();
  (void)once;
  return hooked ? &hooks : nullptr;
}

}  // namespace

HRESULT CreateLocalServerObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_iTunesApp) return REGDB_E_CLASSNOTREG;
  PlayerHooks* const playerHooks = HooksFromEnvironment();
  return StartPlayer(iid, object, &watch, playerHooks);
}
