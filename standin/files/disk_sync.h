// Flushing what was written to the disk itself, so that it outlives a power loss.
#pragma once

#include <string>

// Flushes the file, or the folder (its names), at host path `path` to disk; false when that
// cannot be done. Windows flushes a folder's names with the folder itself: there, a folder
// needs nothing.
bool SyncToDisk(const std::string& path);
