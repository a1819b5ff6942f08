/*
 * Flushes through a read-only descriptor, which fsync accepts for files and folders alike, and can
 * start a file's write-out without waiting for it.
 */
#include <fcntl.h>
#include <unistd.h>

#include "files/disk_sync.h"

bool SyncToDisk(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool synced = fsync(file) == 0;
  close(file);
  return synced;
}

void StartSyncToDisk(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  // An offset and length of zero reach to the file's end; SYNC_FILE_RANGE_WRITE starts the
  // write-out and returns without waiting.
  sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
  close(file);
}
