// The stand-in player's objects as an automation server publishes them: each answers IDispatch
// and its interface's dual virtual table (player.idl), carrying every call out on the player
// object it wraps. Calls by name go through the type library, which checks them as any
// automation server's does: a property get must be called as one, arguments come last first,
// and a failed call comes back as an exception carrying its code.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "player/itunes.h"
#include "player/player_hooks.h"

// Loads the interfaces' descriptions from the type library at `path`; COM's HRESULT when it
// cannot be read.
HRESULT LoadAutomationTypes(const std::wstring& path);

// Hands back in `*object` the `iid` interface of an automation object over the player
// `application`, whose reference it takes over. `hooks`, when given, may make a name unknown
// or an answer of the wrong type (see PlayerHooks). Needs LoadAutomationTypes first.
HRESULT AutomationApplication(IiTunes* application, PlayerHooks* hooks, REFIID iid,
                              void** object);
