// LibraryLock over LockFileEx.
#include <windows.h>

#include "files/library_lock.h"

const char kLockFile[] = "library.lock";

std::unique_ptr<LibraryLock> LibraryLock::Take(const std::string& folder, bool* inUse) {
  *inUse = false;
  // OPEN_ALWAYS makes the file when it is missing. Sharing every access lets a second owner open
  // it too, so LockFileEx alone tells who holds the library.
  const HANDLE file = CreateFileA((folder + "\\" + kLockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED whole = {};
  // The lock covers one byte at offset zero and fails at once instead of waiting.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    *inUse = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<LibraryLock>(new LibraryLock(reinterpret_cast<intptr_t>(file)));
}

// Closing the handle releases the lock.
LibraryLock::~LibraryLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }
