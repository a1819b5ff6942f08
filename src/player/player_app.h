// Reaching the player: the one way the batch gets the player's application object.
#pragma once

#include "player/itunes.h"

// Starts the player, or reaches the one running, and hands back its application object in
// `*player` with one reference for the caller; COM's HRESULT, `*player` null, when it cannot.
HRESULT CreatePlayerApp(IiTunes** player);
