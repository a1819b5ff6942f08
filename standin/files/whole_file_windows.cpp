#include "files/whole_file.h"

// On Windows the bytes are read, then written as a new file: a file with a second name there
// cannot be deleted while either is open.
std::optional<uint64_t> LinkOrCopyFile(const std::string& from, const std::string& file,
                                       int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  const std::optional<std::string> bytes = ReadFile(from);
  if (!bytes || !WriteNewFile(file, *bytes, error)) return std::nullopt;
  return bytes->size();
}
