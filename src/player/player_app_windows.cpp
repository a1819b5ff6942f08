// On Windows the player is an automation server in its own process, and another program's (the
// real player's) interfaces may stand behind the class: the batch asks only for IDispatch and
// calls every operation by its name (player/by_name.h). The calling thread waits out a busy
// player from then on (player/busy_wait.h).
#include "player/player_app.h"

#include "player/busy_wait.h"
#include "player/by_name.h"

HRESULT CreatePlayerApp(IiTunes** player) {
  *player = nullptr;
  WaitOutBusyPlayer();
  IDispatch* application = nullptr;
  const HRESULT created = CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER,
                                           IID_IDispatch, reinterpret_cast<void**>(&application));
  if (FAILED(created)) return created;
  if (!application) return E_POINTER;
  *player = BindByName(application);
  return S_OK;
}
