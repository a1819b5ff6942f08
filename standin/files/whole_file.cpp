#include "files/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Opens the file at host path `file` to be read with no buffer of the stream's: what is read
// goes straight into the caller's bytes.
std::FILE* OpenUnbuffered(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in && std::setvbuf(in, nullptr, _IONBF, 0) != 0) {
    std::fclose(in);
    return nullptr;
  }
  return in;
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& file) {
  std::error_code failure;
  const uintmax_t size = fs::file_size(file, failure);  // also fails for a folder
  if (failure) return std::nullopt;
  std::FILE* in = OpenUnbuffered(file);
  if (!in) return std::nullopt;
  std::optional<std::string> bytes(std::in_place, static_cast<size_t>(size), '\0');
  if (std::fread(bytes->data(), 1, bytes->size(), in) != bytes->size()) bytes.reset();
  std::fclose(in);
  return bytes;
}

bool FileHolds(const std::string& file, std::string_view bytes) {
  std::error_code failure;
  if (fs::file_size(file, failure) != bytes.size() || failure) return false;
  std::FILE* in = OpenUnbuffered(file);
  if (!in) return false;
  std::vector<char> piece(1 << 16);
  bool same = true;
  for (size_t at = 0; same && at < bytes.size();) {
    const size_t read = std::fread(piece.data(), 1, std::min(piece.size(), bytes.size() - at), in);
    same = read > 0 && std::memcmp(piece.data(), bytes.data() + at, read) == 0;
    at += read;
  }
  same = same && std::fgetc(in) == EOF;  // no longer than that either
  std::fclose(in);
  return same;
}

std::string FileStart(const std::string& file, size_t count) {
  std::string bytes(count, '\0');
  std::FILE* in = OpenUnbuffered(file);
  bytes.resize(in ? std::fread(bytes.data(), 1, count, in) : 0);
  if (in) std::fclose(in);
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
  if (!MakeWayForNewFile(file, error)) return false;
  std::error_code failure;
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (out) return true;
  *error = errno ? errno : EIO;  // the stream's failure, as the system said it
  fs::remove(file, failure);
  return false;
}

bool MakeWayForNewFile(const std::string& file, int* error) {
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
  return true;
}
