// Waiting out a busy player. A player showing a dialog, or busy with its own work, refuses
// calls (RPC_E_CALL_REJECTED, RPC_E_SERVERCALL_RETRYLATER); a refused call was not carried
// out, so making it again is always safe. Each call is made again, after a growing pause, for
// up to 60 seconds (ARTWORK_BATCH_BUSY_SECONDS, when set, says how many); past that it fails
// with the player's refusal. Windows only.
#pragma once

#include <windows.h>

// Whether `result` is a busy player's refusal of a call.
bool PlayerWasBusy(HRESULT result);

// How long to pause before making again a call that a busy player has refused for `elapsed`
// milliseconds: 0 once the wait is over.
DWORD BusyPause(DWORD elapsed);

// Registers, for the calling thread, a message filter that has COM make a refused call again
// as above, where COM asks the filter (Windows does; Wine 8 does not).
void WaitOutBusyPlayer();

// Makes `call` (HRESULT()) until the player takes it, or has refused it for as long as
// BusyPause allows; its last result.
template <class Call>
HRESULT CallWaitingOutBusy(Call call) {
  const DWORD started = GetTickCount();
  for (;;) {
    const HRESULT result = call();
    if (!PlayerWasBusy(result)) return result;
    const DWORD pause = BusyPause(GetTickCount() - started);
    if (pause == 0) return result;
    Sleep(pause);
  }
}
