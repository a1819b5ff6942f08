// The player's interfaces carried out by name: each operation of player/itunes.h becomes an
// IDispatch::Invoke of the operation's automation name. Every automation server publishes its
// operations by name, whatever the layout of its virtual tables, so the batch calls the
// operations it means on any player. Windows only.
//
// Each name is looked up once for each player reached, on first use. A name the player does not
// know, an answer of the wrong type, an exception from the player (its code comes back) and a
// null object all come back as failed HRESULTs with null out-parameters, except that a null
// current track is the player's word that it has none (S_FALSE, as through the virtual table).
// A call that a busy player refuses is made again for a while (player/busy_wait.h); once one
// has stayed refused that long, every later call fails at once with the refusal.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "player/itunes.h"

// An application object that calls `application` by name; takes over the caller's reference
// to `application` and hands back one reference of its own.
IiTunes* BindByName(IDispatch* application);

// How many objects made by BindByName and the objects it hands out are alive, for leak checks.
long ByNameObjectCount();
