// artwork-batch: gives every album run of the player's tracks, from its current track to the end
// of its list, one artwork, and writes a summary table to the console and to
// C:\Image\ArtworkSummary.txt. Takes no arguments but a request for help; always exits 0.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "artwork_pass.h"
#include "host_path.h"
#include "player/itunes.h"
#include "player/player_app.h"
#include "player/result_text.h"
#include "summary_table.h"

namespace {

const char kImageFolder[] = "C:\\Image";
const char kSummaryPath[] = "C:\\Image\\ArtworkSummary.txt";
const char kImagePath[] = "C:\\Image\\ItunesAlbumImage.jpg";
// Where an item is saved to be compared with the run's image.
const char kComparePath[] = "C:\\Image\\ItunesAlbumCompare.jpg";
// Held for the whole run: a second run waits for the first to end. Two runs at once would pass
// their images through the one temporary image file and move the one player's current track
// under each other.
const char kRunMutex[] = "Local\\ArtworkBatchRun";

const char kHelp[] =
    "artwork-batch: tidies the album artwork in the media player's library.\n"
    "\n"
    "Starting at the player's current track and going to the end of its list, it gives every\n"
    "run of consecutive tracks on one album one artwork: the first found at or after the run's\n"
    "first track. It changes the artwork of those tracks in the player (a player that keeps\n"
    "artwork in the audio files writes them), and writes a table of the tracks it handled to\n"
    "the console and to C:\\Image\\ArtworkSummary.txt.\n"
    "\n"
    "With the stand-in player, `player-library preview` shows what a run would do, and\n"
    "`player-library undo` takes a run back.\n"
    "\n"
    "usage: artwork-batch          run it (other arguments are ignored)\n"
    "       artwork-batch --help   this text (also -h and /?); nothing is changed\n";

// Whether the arguments ask for help: --help, -h or /?, anywhere.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "/?") return true;
  }
  return false;
}

// Writes "artwork-batch: <what> (<result>)" as one line on standard error, the result in words
// where they are known.
void SayOnStandardError(const std::string& what, HRESULT result) {
  std::cerr << "artwork-batch: " << what << " (" << ResultText(result) << ")" << std::endl;
}

// A new BSTR of the narrow ASCII `path`.
BSTR WidePath(const char* path, size_t size) {
  wchar_t* wide = new wchar_t[size];
  std::mbstowcs(wide, path, size);
  const BSTR made = SysAllocString(wide);
  delete[] wide;
  return made;
}

// Gives up and closes the run's mutex, when it was had.
void LetOtherRunsGo(HANDLE oneRun) {
  if (!oneRun) return;
  ReleaseMutex(oneRun);
  CloseHandle(oneRun);
}

}  // namespace

int main(int argc, char** argv) {
  // A request for help is answered before anything is made or changed.
  if (AsksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  std::ofstream summary;
  IiTunes* player = nullptr;
  BSTR imagePath = nullptr;
  BSTR comparePath = nullptr;
  ArtworkPassHeld held = {};

  // Without the mutex (it cannot be made or waited on) the run goes on unguarded.
  HANDLE oneRun = CreateMutexA(nullptr, FALSE, kRunMutex);
  if (oneRun && WaitForSingleObject(oneRun, INFINITE) == WAIT_FAILED) {
    CloseHandle(oneRun);
    oneRun = nullptr;
  }

  CoInitialize(nullptr);
  const HRESULT created = CreatePlayerApp(&player);
  if (FAILED(created) || !player) {
    std::cout << "Failed to initialize iTunes Error" << std::endl;
    SayOnStandardError("the player cannot be created", created);
    CoUninitialize();
    LetOtherRunsGo(oneRun);
    return 0;
  }

  // Without the folder no run's image can be saved, and no track changes: said once, here.
  bool folderMissing = false;
  const DWORD attributes = GetFileAttributesA(kImageFolder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SECURITY_ATTRIBUTES security = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    folderMissing = !CreateDirectoryA(kImageFolder, &security);
    if (folderMissing)
      SayOnStandardError(std::string(kImageFolder) + " cannot be made, so every track keeps its "
                             "artwork",
                         HRESULT_FROM_WIN32(GetLastError()));
  }
  // Text mode: each newline becomes the platform's line end. If the file cannot be opened the
  // stream stays failed and the table goes to the console only.
  summary.open(HostPath(kSummaryPath), std::ios::out | std::ios::trunc);

  std::cout << "iTunes COM interface Copyright (c) Apple Inc. All rights reserved." << std::endl;
  std::cout << "Tandrill Processing database...." << std::endl;
  WriteTableHeader(summary);

  imagePath = WidePath(kImagePath, sizeof kImagePath);
  comparePath = WidePath(kComparePath, sizeof kComparePath);

  ArtworkPass(player, summary, {imagePath, kImagePath, comparePath, kComparePath, folderMissing},
              held);
  // The table says what was done; this says that the pass stopped short of the list's end.
  if (held.failure.call)
    SayOnStandardError(std::string("the pass ended early: the player's ") + held.failure.call +
                           (FAILED(held.failure.result) ? " failed" : " gave no usable answer"),
                       held.failure.result);

  DeleteFileA(kImagePath);
  DeleteFileA(kComparePath);
  summary.close();
  if (held.track) held.track->Release();
  if (held.searchArtworks) held.searchArtworks->Release();
  SysFreeString(imagePath);
  SysFreeString(comparePath);
  FreeAlbumKey(held.runAlbum);
  FreeAlbumKey(held.followAlbum);
  player->Release();
  CoUninitialize();
  LetOtherRunsGo(oneRun);
  return 0;
}
