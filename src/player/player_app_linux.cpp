// Off Windows the player runs in the batch's own process and is called through the virtual
// tables of player/itunes.h.
#include "player/player_app.h"

HRESULT CreatePlayerApp(IiTunes** player) {
  *player = nullptr;
  return CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes,
                          reinterpret_cast<void**>(player));
}
