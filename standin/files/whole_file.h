// Files read and written whole.
#pragma once

#include <optional>
#include <string>

// The whole content of the file at host path `file`, or nothing if it cannot be read.
std::optional<std::string> ReadFile(const std::string& file);

// Puts a new file holding `bytes` at host path `file`, in place of whatever was there (a file,
// a link, a pipe): nothing is written into an existing file, or through a link. False when it
// cannot, with the system's error number in `*error` when given (EISDIR for a folder); a file
// left half written is removed.
bool WriteNewFile(const std::string& file, const std::string& bytes, int* error = nullptr);
