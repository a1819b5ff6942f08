#include "files/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "files/disk_sync.h"

namespace fs = std::filesystem;

namespace {

// A name for a temporary file that no other writer uses at the same time.
std::string UniqueSuffix() {
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

}  // namespace

bool WriteAtomically(const fs::path& file, const std::function<void(std::ostream&)>& write,
                     std::string* error) {
  std::error_code failure;
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, failure))) {
    target = fs::weakly_canonical(file, failure);
    if (failure) {
      *error = "cannot follow the link " + file.string() + ": " + failure.message();
      return false;
    }
  }
  const fs::path temporary =
      target.parent_path() / ("." + target.filename().string() + ".tmp-" + UniqueSuffix());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    write(out);
    out.close();
    if (!out || !SyncToDisk(temporary.string())) {
      *error = "cannot write " + temporary.string();
      fs::remove(temporary, failure);
      return false;
    }
  }
  const fs::file_status old = fs::status(target, failure);
  if (fs::exists(old)) fs::permissions(temporary, old.permissions(), failure);
  fs::rename(temporary, target, failure);
  if (failure) {
    *error = "cannot replace " + target.string() + ": " + failure.message();
    fs::remove(temporary, failure);
    return false;
  }
  SyncToDisk(target.parent_path().string());  // the new name; the content is safe already
  return true;
}

