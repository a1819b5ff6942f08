// standin-player.exe: the stand-in player as a COM local server, an automation server whose
// objects are called by name (automation.h).
//   standin-player /RegServer          registers the player class for every user of the
//                                      machine, unless its class key holds anything of
//                                      another program's, or another type library has its
//                                      interfaces (exit status 3)
//   standin-player /RegServerPerUser   the same for the current user only
//   standin-player /UnregServer        removes what the registration wrote (/UnregServerPerUser:
//                                      the user's), leaving any other program's entries
//   standin-player -Embedding          started by COM: serves the library in C:\Player
//
// The server reads its type library, standin-player.tlb, from beside itself.
//
// A server process serves one library, C:\Player's, to every client, as a player does. A second
// server that COM starts for the same library waits until the first has ended, then serves. The
// library is written back a moment after its changes stop coming and when the last object and
// lock of the process are gone; a server whose client stopped calling (a client killed while it
// held objects) writes it back and ends after STANDIN_IDLE_SECONDS (default 60) without calls.
// PLAYER_BUSY (windows/busy_filter.h) makes the player refuse calls now and then, as a busy
// player does.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_path.h"
#include "player/com_object.h"
#include "player/player_objects.h"
#include "windows/automation.h"
#include "windows/busy_filter.h"

namespace {

const GUID kTypeLibrary = {
    0xB6A6146B, 0x1178, 0x4C5A, {0x82, 0xF7, 0xAB, 0xA6, 0xE7, 0x95, 0xD4, 0x4F}};
const IID* const kInterfaces[] = {&IID_IiTunes, &IID_IITTrack, &IID_IITArtworkCollection,
                                  &IID_IITArtwork};
// A client that never asks for an object does not keep the server longer than this; nor, more
// briefly, a server that waited for another: its client has been waiting all along, or was
// served by the other.
const DWORD kFirstObjectWait = 30000;
const DWORD kFirstObjectWaitAfterWaiting = 5000;
// Changes are written back once none has come for this long.
const DWORD kSaveAfterQuiet = 1000;
const UINT kTick = 250;

// COM counts this process's objects and locks. When the count returns to zero, Windows
// suspends the class object at once; Wine does not, and an activation that came in just then
// failed with E_NOINTERFACE even when the class object was revoked at once. So the server ends
// once the count has stayed at zero for kLinger, serving any client that comes meanwhile.
const DWORD kLinger = 1000;

// What the server knows while it serves, in one place.
struct Server {
  DWORD mainThread = 0;
  DWORD started = 0;
  DWORD lastCall = 0;
  DWORD lastSaved = 0;  // the lastCall that the last write-back came after
  bool anyObjectMade = false;
  LONG processCount = 0;  // COM's count of the process's objects and locks
  DWORD countZeroSince = 0;
  DWORD classCookie = 0;  // the class object's registration, while it takes activations
  // The one library of this process, opened for the first client that asks.
  std::shared_ptr<Library> library;
  // What the server counts of its player, and what the client's environment (PLAYER_FAULT,
  // PLAYER_HABITS) asks of it, if anything.
  PlayerWatch watch;
  PlayerHooks hooks;
  bool hooked = false;
};

std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

std::wstring TypeLibraryPath() {
  std::wstring path = ExecutablePath();
  return path.substr(0, path.rfind(L'.')) + L".tlb";
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Sets the default value of `key` under `hive`'s Software\Classes to `value`.
bool SetKey(HKEY hive, const std::wstring& key, const std::wstring& value) {
  HKEY handle;
  if (RegCreateKeyExW(hive, (L"Software\\Classes\\" + key).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG result =
      RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

// `command` (a LocalServer32 value) reduced to the program it runs, as a full long path:
// variables expanded, quotes and arguments dropped.
std::wstring ProgramOf(const std::wstring& command) {
  wchar_t expanded[MAX_PATH * 2];
  std::wstring path = ExpandEnvironmentStringsW(command.c_str(), expanded, MAX_PATH * 2)
                          ? expanded : command;
  if (!path.empty() && path[0] == L'"') path = path.substr(1, path.find(L'"', 1) - 1);
  std::wstring lower = path;
  for (wchar_t& c : lower) c = towlower(c);
  const size_t exe = lower.find(L".exe");
  if (exe != std::wstring::npos) path = path.substr(0, exe + 4);
  wchar_t full[MAX_PATH], longPath[MAX_PATH];
  if (GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr)) path = full;
  if (GetLongPathNameW(path.c_str(), longPath, MAX_PATH)) path = longPath;
  return path;
}

// The default value of `key` under `hive`, seen through registry view `view`; nothing when
// the key or the value is not there.
std::optional<std::wstring> KeyValue(HKEY hive, REGSAM view, const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value - sizeof(wchar_t), type = 0;
  const LONG read = RegQueryValueExW(handle, nullptr, nullptr, &type,
                                     reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS) return std::wstring();
  return std::wstring(value);
}

// What the class key holds, read through registry view `view`: its values (by name, "" the
// default) and its subkeys, with the values of its LocalServer32 subkey. Nothing when there is
// no such key.
struct ClassKey {
  std::vector<std::pair<std::wstring, std::wstring>> values, serverValues;
  std::vector<std::wstring> subkeys, serverSubkeys;
};

// The value names (with their text, when it is text) and the subkey names of `key`.
void ReadKey(HKEY key, std::vector<std::pair<std::wstring, std::wstring>>* values,
             std::vector<std::wstring>* subkeys) {
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameSize = 256, type = 0;
    wchar_t data[MAX_PATH * 2] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    const LONG read = RegEnumValueW(key, i, name, &nameSize, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &dataSize);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read != ERROR_SUCCESS && read != ERROR_MORE_DATA) break;
    values->emplace_back(name, type == REG_SZ || type == REG_EXPAND_SZ ? data : L"");
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameSize = 256;
    if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    subkeys->push_back(name);
  }
}

std::optional<ClassKey> ReadClassKey(HKEY hive, REGSAM view) {
  const std::wstring path = L"Software\\Classes\\CLSID\\" + GuidText(CLSID_iTunesApp);
  HKEY key;
  if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return std::nullopt;
  ClassKey found;
  ReadKey(key, &found.values, &found.subkeys);
  HKEY server;
  if (RegOpenKeyExW(key, L"LocalServer32", 0, KEY_READ | view, &server) == ERROR_SUCCESS) {
    ReadKey(server, &found.serverValues, &found.serverSubkeys);
    RegCloseKey(server);
  }
  RegCloseKey(key);
  return found;
}

const wchar_t kClassName[] = L"Stand-in player";

// Why the class key is not wholly this program's registration (its name as the default value,
// and LocalServer32 naming this program, nothing else), or nothing when it is.
std::optional<std::wstring> ForeignEntry(const ClassKey& key) {
  const std::wstring what = L"the class iTunesApp " + GuidText(CLSID_iTunesApp);
  const std::wstring self = ProgramOf(ExecutablePath());
  for (const auto& [name, value] : key.serverValues) {
    if (!name.empty()) return what + L" has the entry LocalServer32\\" + name;
    if (_wcsicmp(ProgramOf(value).c_str(), self.c_str()) != 0)
      return what + L" is registered for " + ProgramOf(value);
  }
  if (!key.serverSubkeys.empty())
    return what + L" has the entry LocalServer32\\" + key.serverSubkeys.front();
  for (const std::wstring& subkey : key.subkeys) {
    if (_wcsicmp(subkey.c_str(), L"InprocServer32") == 0)
      return what + L" is registered in process";
    if (_wcsicmp(subkey.c_str(), L"LocalServer32") != 0)
      return what + L" has the entry " + subkey + L", which another program wrote";
  }
  for (const auto& [name, value] : key.values)
    if (!name.empty() || value != kClassName)
      return what + L" has the value " + (name.empty() ? L"(default)" : name) +
             L", which another program wrote";
  return std::nullopt;
}

// Another program's registration of the player's class, or of one of its interfaces' type
// library, in either hive and either registry view: what it is, for a message; nothing when
// there is none and registering cannot break another program. Anything in the class key that
// this program's registration does not write is another program's.
std::optional<std::wstring> ForeignRegistration() {
  for (const HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      if (const std::optional<ClassKey> key = ReadClassKey(hive, view))
        if (std::optional<std::wstring> foreign = ForeignEntry(*key)) return foreign;
      for (const IID* iid : kInterfaces) {
        const std::optional<std::wstring> library = KeyValue(
            hive, view, L"Software\\Classes\\Interface\\" + GuidText(*iid) + L"\\TypeLib");
        if (library && !library->empty() &&
            _wcsicmp(library->c_str(), GuidText(kTypeLibrary).c_str()) != 0)
          return L"the interface " + GuidText(*iid) + L" is registered for the type library " +
                 *library;
      }
    }
  }
  return std::nullopt;
}

// Registers the class's local server (this program) in `hive`: HKEY_LOCAL_MACHINE for every
// user, HKEY_CURRENT_USER for this user only. 0 on success; 3, with one message and nothing
// changed, when another program is registered for the class or its interfaces; else 1 with a
// message on standard error. Clients call the player by name, and the server reads its type
// library from beside itself: nothing else needs registering, and nothing of the interfaces'
// entries, which another player may own, is written.
int Register(HKEY hive) {
  if (const std::optional<std::wstring> foreign = ForeignRegistration()) {
    std::fprintf(stderr, "standin-player: %ls; nothing was registered\n", foreign->c_str());
    return 3;
  }
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_iTunesApp);
  if (!SetKey(hive, classKey, kClassName) ||
      !SetKey(hive, classKey + L"\\LocalServer32", L"\"" + ExecutablePath() + L"\"")) {
    std::fprintf(stderr, "standin-player: cannot write the registry\n");
    return 1;
  }
  return 0;
}

// Removes from `hive` what this program's registration wrote, where it is still this
// program's: LocalServer32 when it names this program and holds nothing else, the class's name
// as the key's default value, and the key itself once nothing else is left in it. Another
// program's entries stay. The key is read in the view it is removed from, this program's own.
// Always 0.
int Unregister(HKEY hive) {
  const std::wstring classKey = L"Software\\Classes\\CLSID\\" + GuidText(CLSID_iTunesApp);
  const std::optional<ClassKey> key = ReadClassKey(hive, 0);
  if (!key) return 0;
  const std::wstring self = ProgramOf(ExecutablePath());
  const bool ownServer = key->serverSubkeys.empty() && key->serverValues.size() == 1 &&
                         key->serverValues[0].first.empty() &&
                         _wcsicmp(ProgramOf(key->serverValues[0].second).c_str(), self.c_str()) == 0;
  const bool ownName = std::any_of(key->values.begin(), key->values.end(), [](const auto& value) {
    return value.first.empty() && value.second == kClassName;
  });
  // Another program's server under the name: the registration is not this program's at all.
  if (!ownServer && !key->serverValues.empty()) return 0;
  if (ownServer) RegDeleteKeyW(hive, (classKey + L"\\LocalServer32").c_str());
  HKEY handle;
  if (RegOpenKeyExW(hive, classKey.c_str(), 0, KEY_READ | KEY_SET_VALUE, &handle) != ERROR_SUCCESS)
    return 0;
  if (ownName) RegDeleteValueW(handle, nullptr);
  std::vector<std::pair<std::wstring, std::wstring>> values;
  std::vector<std::wstring> subkeys;
  ReadKey(handle, &values, &subkeys);
  RegCloseKey(handle);
  if (values.empty() && subkeys.empty()) RegDeleteKeyW(hive, classKey.c_str());
  return 0;
}

// Ends Serve's message loop.
void Quit(const Server& server) { PostThreadMessageW(server.mainThread, WM_QUIT, 0, 0); }

// Stops taking activations: a client that asks from now on has COM start another server.
void RevokeClassObject(Server& server) {
  if (server.classCookie) CoRevokeClassObject(server.classCookie);
  server.classCookie = 0;
}

void ObjectMade(Server& server) {
  server.processCount = static_cast<LONG>(CoAddRefServerProcess());
  server.anyObjectMade = true;
}
void ObjectReleased(Server& server) {
  server.processCount = static_cast<LONG>(CoReleaseServerProcess());
  if (server.processCount == 0) server.countZeroSince = GetTickCount();
}

// Makes application objects over the process's one library.
class Factory : public ComObject<IClassFactory> {
 public:
  explicit Factory(Server& server) : server_(server) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!server_.library) {
      HRESULT failure = S_OK;
      server_.library = OpenPlayerLibrary(&failure, &server_.watch.imageTraffic);
      if (!server_.library) {
        if (!server_.anyObjectMade) Quit(server_);  // nothing to serve
        return failure;
      }
    }
    PlayerHooks* const hooks = server_.hooked ? &server_.hooks : nullptr;
    IiTunes* application = nullptr;
    const HRESULT created = CreatePlayer(server_.library, &server_.watch, hooks, IID_IiTunes,
                                         reinterpret_cast<void**>(&application));
    if (FAILED(created)) return created;
    return AutomationApplication(application, hooks, iid, object);
  }
  // A client's lock keeps the server as an object does.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ObjectMade(server_);
    else
      ObjectReleased(server_);
    return S_OK;
  }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IClassFactory; }
  void LastReleased() override {}  // it lives as long as the server

  Server& server_;
};

// The name of the mutex that one server of the library in `folder` holds.
std::wstring ServerMutexName(const std::string& folder) {
  std::wstring name = L"Local\\standin-player:";
  for (const char c : folder)
    name += c == '\\' ? L'/' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return name;
}

DWORD IdleLimit() {
  const char* seconds = std::getenv("STANDIN_IDLE_SECONDS");
  return (seconds && *seconds ? static_cast<DWORD>(std::atoi(seconds)) : 60) * 1000;
}

// Serves the player class to COM until the last object and lock are gone, or no call has come
// for the idle limit (or, when no client ever asks, for kFirstObjectWait); 0, or 1 when COM
// cannot be set up.
int Serve() {
  static Server server;  // outlives any object a client never released
  server.mainThread = GetCurrentThreadId();
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread needs its queue for Quit
  // A second server for the same library waits for the first to end, and then serves the
  // client that had it started.
  const HANDLE oneServer =
      CreateMutexW(nullptr, FALSE, ServerMutexName(HostPath(kPlayerFolder)).c_str());
  const bool waited = oneServer && WaitForSingleObject(oneServer, 0) == WAIT_TIMEOUT;
  if (waited) WaitForSingleObject(oneServer, INFINITE);
  const DWORD firstObjectWait = waited ? kFirstObjectWaitAfterWaiting : kFirstObjectWait;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  if (const HRESULT loaded = LoadAutomationTypes(TypeLibraryPath()); FAILED(loaded)) {
    std::fprintf(stderr, "standin-player: cannot read %ls: 0x%08lx\n", TypeLibraryPath().c_str(),
                 static_cast<unsigned long>(loaded));
    CoUninitialize();
    return 1;
  }
  // A player busy now and then, when a client's environment asks for one.
  BusySpells spells;
  if (const char* busy = std::getenv("PLAYER_BUSY"); busy && ReadBusySpells(busy, spells))
    RegisterBusyFilter(spells);
  server.watch.made = [] { ObjectMade(server); };
  server.watch.released = [] { ObjectReleased(server); };
  server.watch.called = [] { server.lastCall = GetTickCount(); };
  if (const char* fault = std::getenv("PLAYER_FAULT"); fault && SetFault(fault, server.hooks))
    server.hooked = true;
  if (const char* habits = std::getenv("PLAYER_HABITS");
      habits && SetHabits(habits, server.hooks))
    server.hooked = true;
  Factory factory(server);
  if (FAILED(CoRegisterClassObject(CLSID_iTunesApp, &factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &server.classCookie)) ||
      FAILED(CoResumeClassObjects())) {
    CoUninitialize();
    return 1;
  }
  server.started = server.lastCall = GetTickCount();
  const DWORD idleLimit = IdleLimit();
  const UINT_PTR tick = SetTimer(nullptr, 0, kTick, nullptr);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message != WM_TIMER || message.wParam != tick) {
      DispatchMessageW(&message);
      continue;
    }
    const DWORD now = GetTickCount();
    if (!server.anyObjectMade && now - server.started >= firstObjectWait) break;
    if (server.anyObjectMade && server.processCount == 0 &&
        now - server.countZeroSince >= kLinger)
      break;
    if (server.library && now - server.lastCall >= kSaveAfterQuiet &&
        server.lastSaved != server.lastCall) {
      server.lastSaved = server.lastCall;  // one try for each pause in the calls
      SaveLibrary(*server.library);
    }
    if (server.anyObjectMade && now - server.lastCall >= idleLimit) break;  // its client is gone
  }
  KillTimer(nullptr, tick);
  RevokeClassObject(server);
  if (server.library) SaveLibrary(*server.library);
  server.library.reset();
  CoUninitialize();
  if (oneServer) {
    ReleaseMutex(oneServer);
    CloseHandle(oneServer);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* command = argc == 2 ? argv[1] : L"";
  if (*command == L'/' || *command == L'-') ++command;
  if (_wcsicmp(command, L"Embedding") == 0) return Serve();
  if (_wcsicmp(command, L"RegServer") == 0) return Register(HKEY_LOCAL_MACHINE);
  if (_wcsicmp(command, L"RegServerPerUser") == 0) return Register(HKEY_CURRENT_USER);
  if (_wcsicmp(command, L"UnregServer") == 0) return Unregister(HKEY_LOCAL_MACHINE);
  if (_wcsicmp(command, L"UnregServerPerUser") == 0) return Unregister(HKEY_CURRENT_USER);
  std::fprintf(stderr,
               "usage: standin-player /RegServer | /RegServerPerUser | /UnregServer | "
               "/UnregServerPerUser | -Embedding\n");
  return 2;
}
