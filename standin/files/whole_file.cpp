#include "files/whole_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::optional<std::string> ReadFile(const std::string& file) {
  std::error_code failure;
  const uintmax_t size = fs::file_size(file, failure);  // also fails for a folder
  if (failure) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (!in) return std::nullopt;
  return bytes;
}

// Puts a new file holding `bytes` at host path `file`, in place of whatever was there (a file,
// a link, a pipe): nothing is written into an existing file, or through a link. A new file,
// unlike one cut to nothing and written again, is not flushed to disk when it is closed (ext4
// flushes those at once, a disk write per run). A file left half written is removed: half an
// image is worse than none.
bool WriteNewFile(const std::string& file, const std::string& bytes, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  std::error_code failure;
  const fs::file_status status = fs::symlink_status(file, failure);
  if (fs::is_directory(status)) {
    *error = EISDIR;
    return false;
  }
  if (fs::exists(status) && !fs::remove(file, failure)) {
    *error = failure.value();
    return false;
  }
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (out) return true;
  *error = errno ? errno : EIO;  // the stream's failure, as the system said it
  fs::remove(file, failure);
  return false;
}

