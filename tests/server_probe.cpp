// server-probe.exe: a client of the player's COM server that does what a test of the server
// needs, each thing a command:
//   next N              moves the current track on N times, then lets go
//   release-app-first   deletes the current track's first artwork through an item held after
//                       the application object is released
//   die                 moves on once and deletes the new current track's first artwork, then
//                       ends without releasing anything, as a killed client does
// Exit status 0 when every call it makes succeeds.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/itunes.h"
#include "player/player_app.h"

namespace {

int Fail(const char* what, HRESULT result) {
  std::fprintf(stderr, "server-probe: %s failed: 0x%08lX\n", what,
               static_cast<unsigned long>(result));
  return 1;
}

// The player, reached as the batch reaches it.
IiTunes* CreatePlayer() {
  IiTunes* player = nullptr;
  const HRESULT result = CreatePlayerApp(&player);
  if (FAILED(result)) Fail("CreatePlayerApp", result);
  return player;
}

// The first artwork item of the player's current track, or null.
IITArtwork* FirstItemOfCurrent(IiTunes* player, IITTrack** track, IITArtworkCollection** items) {
  IITArtwork* item = nullptr;
  if (FAILED(player->get_CurrentTrack(track)) || !*track) return nullptr;
  if (FAILED((*track)->get_Artwork(items)) || !*items) return nullptr;
  if (FAILED((*items)->get_Item(1, &item))) return nullptr;
  return item;
}

int Next(int times) {
  IiTunes* player = CreatePlayer();
  if (!player) return 1;
  for (int i = 0; i < times; ++i) {
    const HRESULT result = player->NextTrack();
    if (FAILED(result)) return Fail("NextTrack", result);
    Sleep(50);  // so that two clients' calls interleave
  }
  player->Release();
  return 0;
}

int ReleaseAppFirst() {
  IiTunes* player = CreatePlayer();
  if (!player) return 1;
  IITTrack* track = nullptr;
  IITArtworkCollection* items = nullptr;
  IITArtwork* item = FirstItemOfCurrent(player, &track, &items);
  if (!item) return Fail("the first artwork item", E_FAIL);
  player->Release();
  const HRESULT deleted = item->Delete();
  item->Release();
  items->Release();
  track->Release();
  return SUCCEEDED(deleted) ? 0 : Fail("Delete", deleted);
}

int Die() {
  IiTunes* player = CreatePlayer();
  if (!player) return 1;
  if (FAILED(player->NextTrack())) return Fail("NextTrack", E_FAIL);
  IITTrack* track = nullptr;
  IITArtworkCollection* items = nullptr;
  IITArtwork* item = FirstItemOfCurrent(player, &track, &items);
  if (!item || FAILED(item->Delete())) return Fail("Delete", E_FAIL);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 0);  // nothing released, as when the client is killed
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CoInitialize(nullptr);
  int status = 2;
  if (std::strcmp(argv[1], "next") == 0 && argc == 3) status = Next(std::atoi(argv[2]));
  if (std::strcmp(argv[1], "release-app-first") == 0) status = ReleaseAppFirst();
  if (std::strcmp(argv[1], "die") == 0) status = Die();
  CoUninitialize();
  return status;
}
