// The three Win32 file calls over POSIX, on the mapped paths, and the error of the last that
// failed.
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>

#include "host_path.h"

namespace {

thread_local DWORD lastError = 0;

// Notes the Win32 error that the POSIX error `error` stands for; returns FALSE.
BOOL FailedWith(int error) {
  switch (error) {
    case ENOENT: lastError = 3; break;       // ERROR_PATH_NOT_FOUND
    case EACCES: case EPERM: lastError = 5; break;  // ERROR_ACCESS_DENIED
    case EROFS: lastError = 19; break;       // ERROR_WRITE_PROTECT
    case ENOSPC: case EDQUOT: lastError = 112; break;  // ERROR_DISK_FULL
    case EEXIST: lastError = 183; break;     // ERROR_ALREADY_EXISTS
    case ENOTDIR: lastError = 267; break;    // ERROR_DIRECTORY
    case ENAMETOOLONG: lastError = 206; break;  // ERROR_FILENAME_EXCED_RANGE
    default: lastError = 1117;               // ERROR_IO_DEVICE
  }
  return FALSE;
}

}  // namespace

DWORD GetLastError() { return lastError; }

DWORD GetFileAttributesA(LPCSTR path) {
  struct stat info;
  if (stat(HostPath(path).c_str(), &info) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  return mkdir(HostPath(path).c_str(), 0777) == 0 || FailedWith(errno);
}

BOOL DeleteFileA(LPCSTR path) {
  // Linux refuses to unlink a folder with EISDIR, where Windows denies access.
  return unlink(HostPath(path).c_str()) == 0 || FailedWith(errno == EISDIR ? EACCES : errno);
}
