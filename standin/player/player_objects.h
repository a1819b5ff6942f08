// The stand-in player's automation objects, answering the player interfaces over a Library.
#pragma once

#include <cstdint>
#include <memory>

#include "library/library.h"
#include "player/itunes.h"
#include "player/player_hooks.h"

// Starts the player on the library in C:\Player (OpenPlayerLibrary) and hands back its
// application object: REGDB_E_CLASSNOTREG when there is no library, CO_E_SERVER_EXEC_FAILURE
// (the library untouched) when it cannot be read or another owner has it; either with one
// message on standard error. `hooks`, when given, watch and steer its calls.
HRESULT StartPlayer(REFIID iid, void** object, PlayerHooks* hooks = nullptr);

// Opens the library in C:\Player for a player, which owns it (LibraryLock) and has it written
// back when the last holder lets go of it; null, with one message on standard error and the
// HRESULT for the client in `*failure`, when it cannot (see StartPlayer).
std::shared_ptr<Library> OpenPlayerLibrary(HRESULT* failure);

// An application object over `library`, watched and steered by `hooks` when given. Every
// object made from it holds `library` until its last reference is released.
HRESULT CreatePlayer(std::shared_ptr<Library> library, PlayerHooks* hooks, REFIID iid,
                     void** object);

// How many player objects are alive (handed out and not released), for leak checks.
long LiveObjectCount();

// How many player calls this process made, for the benchmark.
uint64_t PlayerCallCount();

// Frees the objects kept after their release while a test watched (see PlayerHooks).
void FreeReleasedObjects();

// Has `made` called whenever a player object is made, `released` whenever one is released for
// good, and `called` at every player call (each may be null): what a server counts.
void WatchObjects(void (*made)(), void (*released)(), void (*called)());

// `library`, shared so that it is written back (a failure said on standard error) when the
// last holder lets go of it.
std::shared_ptr<Library> SavedWhenLetGo(std::unique_ptr<Library> library);

// Writes `library` back now if it changed; false, with the reason on standard error, when it
// could not.
bool SaveLibrary(Library& library);
