/*
 * Flushes a file's buffers through a handle opened for writing, which FlushFileBuffers requires;
 * folders need no flush here.
 */
#include <windows.h>

#include "files/disk_sync.h"

bool SyncToDisk(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder reports success without any call.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool synced = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return synced;
}

// No call starts a flush without waiting here, so this does nothing.
void StartSyncToDisk(const std::string&) {}
