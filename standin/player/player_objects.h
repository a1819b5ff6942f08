// The stand-in player's automation objects, answering the player interfaces over a Library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "library/library.h"
#include "player/itunes.h"
#include "player/player_hooks.h"

// What the owner of a player counts and hears of it, handed to the player when it is made.
struct PlayerWatch {
  std::atomic<long> liveObjects{0};  // objects handed out and not released for good
  std::atomic<uint64_t> calls{0};    // player calls made
  ImageTraffic imageTraffic;         // image bytes its library read and wrote
  // Called whenever one of its objects is made, is released for good, or is called (each may
  // be empty): what a server counts to know when it may end.
  std::function<void()> made, released, called;
};

// Starts the player on the library in C:\Player (OpenPlayerLibrary) and hands back its
// application object: REGDB_E_CLASSNOTREG when there is no library, CO_E_SERVER_EXEC_FAILURE
// (the library untouched) when it cannot be read or another owner has it; either with one
// message on standard error. `watch`, when given, counts its objects, calls and image bytes;
// `hooks`, when given, watch and steer its calls.
HRESULT StartPlayer(REFIID iid, void** object, PlayerWatch* watch, PlayerHooks* hooks);

// Opens the library in C:\Player for a player, which owns it (LibraryLock) and has it written
// back when the last holder lets go of it; null, with one message on standard error and the
// HRESULT for the client in `*failure`, when it cannot (see StartPlayer). Its image bytes are
// counted in `*traffic`, when given.
std::shared_ptr<Library> OpenPlayerLibrary(HRESULT* failure, ImageTraffic* traffic);

// An application object over `library`, counted by `watch` and watched and steered by `hooks`
// (each when given). Every object made from it holds `library` until its last reference is
// released.
HRESULT CreatePlayer(std::shared_ptr<Library> library, PlayerWatch* watch, PlayerHooks* hooks,
                     REFIID iid, void** object);

// `library`, shared so that it is written back (a failure said on standard error) when the
// last holder lets go of it.
std::shared_ptr<Library> SavedWhenLetGo(std::unique_ptr<Library> library);

// Writes `library` back now if it changed; false, with the reason on standard error, when it
// could not.
bool SaveLibrary(Library& library);
