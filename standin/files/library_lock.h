// The player's claim on its library while it runs: a lock on the file library.lock in the
// player folder, so that a second player, or a command that writes the library, does not work
// on it at the same time. It goes when its owner does, even a process that was killed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LibraryLock {
 public:
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // Takes the lock of the library in `folder` (a host path) without waiting. Null when another
  // owner holds it (`*inUse` true), or when there can be no lock file (`*inUse` false: the
  // folder cannot be written, and so neither can the library).
  static std::unique_ptr<LibraryLock> Take(const std::string& folder, bool* inUse);

 private:
  explicit LibraryLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // the open lock file: a descriptor or a handle
};

// The lock file's name inside the player folder.
extern const char kLockFile[];
