// Files replaced in a row, their old content let go on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "files/atomic_file.h"

// Puts copies in their files' places (ReplaceByCopy) and lets go of the files' old content
// beside the caller's work: a file system that discards freed blocks at once (ext4 mounted with
// discard) takes a fifth of a millisecond to free a replaced file's blocks, which the next
// files need not wait for. Where the system offers no such thing, copies are simply put in place.
class OldFiles {
 public:
  OldFiles();
  // Waits until every old content is let go.
  ~OldFiles();
  OldFiles(const OldFiles&) = delete;
  OldFiles& operator=(const OldFiles&) = delete;

  // ReplaceByCopy, the file's old content held open until then and let go afterwards.
  bool Replace(const CopyBeside& copy, std::string* error, bool syncFolder = true);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
