// The stand-in player's automation objects, answering the player interfaces over a Library.
#pragma once

#include <cstdint>
#include <memory>

#include "library.h"
#include "player/itunes.h"
#include "player_hooks.h"

// Starts the player on the library in C:\Player and hands back its application object; the
// player owns the library (LibraryLock) until it lets go of it. REGDB_E_CLASSNOTREG when there
// is no library, CO_E_SERVER_EXEC_FAILURE (the library untouched) when it cannot be read or
// another owner has it; either with one message on standard error. `hooks`, when given, watch
// and steer its calls.
HRESULT StartPlayer(REFIID iid, void** object, PlayerHooks* hooks = nullptr);

// An application object over `library`, watched and steered by `hooks` when given; the
// library is written back when the application object's last reference is released.
HRESULT CreatePlayer(std::shared_ptr<Library> library, PlayerHooks* hooks, REFIID iid,
                     void** object);

// How many player objects are alive (handed out and not released), for leak checks.
long LiveObjectCount();

// How many player calls this process made, for the benchmark.
uint64_t PlayerCallCount();

// Frees the objects kept after their release while a test watched (see PlayerHooks).
void FreeReleasedObjects();

// Has `callback` called whenever the last live player object is released.
void OnLastObjectReleased(void (*callback)());
