#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/whole_file.h"

namespace {

// Copies what is left of `source` to the end of `target`: in the kernel, or through a buffer
// where the kernel cannot copy between the two (another file system). False with errno set.
bool CopyRest(int source, int target, uint64_t* copied) {
  bool inKernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t moved = -1;
    if (inKernel) {
      moved = copy_file_range(source, nullptr, target, nullptr, size_t{1} << 30, 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                        errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
      if (moved < 0 && errno == EINTR) continue;
    } else {
      buffer.resize(1 << 16);
      moved = read(source, buffer.data(), buffer.size());
      if (moved < 0 && errno == EINTR) continue;
      for (ssize_t at = 0; moved > 0 && at < moved;) {
        const ssize_t wrote = write(target, buffer.data() + at, static_cast<size_t>(moved - at));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += wrote;
      }
    }
    if (moved < 0) return false;
    if (moved == 0) return true;
    *copied += static_cast<uint64_t>(moved);
  }
}

}  // namespace

std::optional<uint64_t> LinkOrCopyFile(const std::string& from, const std::string& file,
                                       int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  struct stat status;
  if (stat(from.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // A link costs a name, where a copy costs a new file and its bytes; a link to a link would
  // lead elsewhere from another folder, so the file the name leads to is linked. Whatever is
  // at `file` goes first (the caller most often removed it already).
  const auto link = [&] {
    return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  bool linked = link();
  if (!linked && errno == EEXIST) {
    if (!MakeWayForNewFile(file, error)) return std::nullopt;
    linked = link();
  }
  if (linked) return static_cast<uint64_t>(status.st_size);
  if (!MakeWayForNewFile(file, error)) return std::nullopt;
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return std::nullopt;
  const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  uint64_t copied = 0;
  bool done = target >= 0 && CopyRest(source, target, &copied);
  if (!done) *error = errno ? errno : EIO;
  if (target >= 0 && close(target) != 0 && done) {
    *error = errno;
    done = false;
  }
  close(source);
  if (done) return copied;
  // Half an image is worse than none.
  if (target >= 0) unlink(file.c_str());
  return std::nullopt;
}
