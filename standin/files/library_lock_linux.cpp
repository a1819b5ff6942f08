// LibraryLock over a POSIX record lock, which Wine's file locks also take, so the Linux and the
// Windows player see each other's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/library_lock.h"

const char kLockFile[] = "library.lock";

std::unique_ptr<LibraryLock> LibraryLock::Take(const std::string& folder, bool* inUse) {
  *inUse = false;
  const int file = open((folder + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return nullptr;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(file, F_SETLK, &lock) != 0) {
    *inUse = errno == EACCES || errno == EAGAIN;
    close(file);
    return nullptr;
  }
  return std::unique_ptr<LibraryLock>(new LibraryLock(file));
}

LibraryLock::~LibraryLock() { close(static_cast<int>(handle_)); }
