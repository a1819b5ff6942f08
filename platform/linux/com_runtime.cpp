// COM for one process: initialisation counting and object creation through the local server.
#include <objbase.h>

#include "local_server.h"

#include <cstdio>

namespace {

// The batch has one thread, so one count serves.
int initCount = 0;

// Says so on standard error when the process ends with COM still initialised: a CoInitialize
// without its CoUninitialize.
struct UninitialisedReport {
  ~UninitialisedReport() {
    if (initCount > 0) std::fprintf(stderr, "COM: still initialised at exit\n");
  }
} uninitialisedReport;

}  // namespace

HRESULT CoInitialize(LPVOID) { return initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
  return CreateLocalServerObject(clsid, iid, object);
}
