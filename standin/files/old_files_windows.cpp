#include "files/old_files.h"

// Windows frees a replaced file's content with its last handle, which no one holds here.
struct OldFiles::State {};

OldFiles::OldFiles() = default;

OldFiles::~OldFiles() = default;

bool OldFiles::Replace(const CopyBeside& copy, std::string* error, bool syncFolder) {
  return ReplaceByCopy(copy, error, syncFolder);
}
