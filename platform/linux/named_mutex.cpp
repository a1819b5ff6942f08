// Named mutexes over POSIX record locks on a lock file at the root of drive C: (see windows.h).
// A record lock belongs to its process and goes with it, as an abandoned mutex is released
// when its owner ends.
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "host_path.h"

namespace {

struct Mutex {
  int file;
};

bool LockWhole(int file, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = fcntl(file, command, &lock);
  } while (result == -1 && errno == EINTR);
  return result == 0;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  if (!name || initialOwner) return nullptr;  // only unowned named mutexes are needed
  std::string leaf = name;
  leaf = leaf.substr(leaf.find_last_of('\\') + 1);
  const std::string file = HostPath("C:\\") + "/.lock-" + leaf;
  const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  return new Mutex{descriptor};
}

DWORD WaitForSingleObject(HANDLE mutex, DWORD) {
  if (!mutex) return WAIT_FAILED;
  return LockWhole(static_cast<Mutex*>(mutex)->file, F_WRLCK, F_SETLKW) ? WAIT_OBJECT_0
                                                                        : WAIT_FAILED;
}

BOOL ReleaseMutex(HANDLE mutex) {
  return mutex && LockWhole(static_cast<Mutex*>(mutex)->file, F_UNLCK, F_SETLK);
}

BOOL CloseHandle(HANDLE mutex) {
  if (!mutex) return FALSE;
  close(static_cast<Mutex*>(mutex)->file);
  delete static_cast<Mutex*>(mutex);
  return TRUE;
}
