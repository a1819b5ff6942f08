#include "player/busy_wait.h"

#include <objbase.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The first pause and the longest: a short spell costs little, a long one few calls.
const DWORD kFirstPause = 10;
const DWORD kLongestPause = 1000;

DWORD BusyLimit() {
  static const DWORD limit = [] {
    const char* seconds = std::getenv("ARTWORK_BATCH_BUSY_SECONDS");
    char* end = nullptr;
    const unsigned long read = seconds && *seconds ? std::strtoul(seconds, &end, 10) : 60;
    return end && *end ? 60 * 1000ul : std::min(read, 24ul * 60 * 60) * 1000;
  }();
  return limit;
}

// Has COM make again a call that the player refused; the one message filter of the thread.
// It lives as long as the process.
class BusyWaitFilter : public IMessageFilter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IMessageFilter) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IMessageFilter*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // The batch serves no calls: anything that comes in is taken.
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  // A pause of 100 ms or more is waited for before the call is made again; ~0 gives it up.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD) override {
    const DWORD pause = BusyPause(elapsed);
    return pause == 0 ? ~0u : std::max<DWORD>(pause, 100);
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
    return PENDINGMSG_WAITDEFPROCESS;
  }
};

}  // namespace

bool PlayerWasBusy(HRESULT result) {
  return result == RPC_E_CALL_REJECTED || result == RPC_E_SERVERCALL_RETRYLATER;
}

DWORD BusyPause(DWORD elapsed) {
  const DWORD limit = BusyLimit();
  if (elapsed >= limit) return 0;
  return std::min({std::max(elapsed / 2, kFirstPause), kLongestPause, limit - elapsed});
}

void WaitOutBusyPlayer() {
  static BusyWaitFilter filter;
  CoRegisterMessageFilter(&filter, nullptr);
}
