// Flushing what was written to the disk itself, so that it outlives a power loss.
#pragma once

#include <string>

// Flushes the file, or the folder (its names), at host path `path` to disk; false when that
// cannot be done. Windows flushes a folder's names with the folder itself: there, a folder
// needs nothing.
bool SyncToDisk(const std::string& path);

// Sets the flush of the file at host path `path` to disk going, without waiting for it: a
// SyncToDisk later then has little or nothing left to wait for. Nothing where the system has
// no such call.
void StartSyncToDisk(const std::string& path);
