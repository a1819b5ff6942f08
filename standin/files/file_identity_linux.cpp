/*
 * Copies a file's owner, permissions and extended attributes onto another file, makes new files
 * private to their owner, counts a file's hard links and overwrites a file's content in place,
 * each with plain POSIX calls on host paths.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/file_identity.h"

bool KeepIdentity(const std::string& file, const std::string& copy) {
  struct stat status;
  if (stat(file.c_str(), &status) != 0) return false;
  // The owner first: changing it clears the set-user and set-group bits that chmod then puts back.
  if (chown(copy.c_str(), status.st_uid, status.st_gid) != 0) return false;
  // Masking with 07777 keeps the permission, set-user, set-group and sticky bits and drops the
  // file-type bits.
  if (chmod(copy.c_str(), status.st_mode & 07777) != 0) return false;
  // With no buffer, listxattr gives the size its list of names needs.
  const ssize_t listed = listxattr(file.c_str(), nullptr, 0);
  if (listed < 0) return errno == ENOTSUP;  // a file system without them: nothing to keep
  std::vector<char> names(static_cast<size_t>(listed));
  const ssize_t length = listxattr(file.c_str(), names.data(), names.size());
  if (length < 0) return false;
  // The names come as one buffer of NUL-ended strings; each step skips a name and its NUL.
  for (size_t at = 0; at < static_cast<size_t>(length); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const ssize_t size = getxattr(file.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    std::vector<char> value(static_cast<size_t>(size));
    // If a value's size changes between the two reads, the whole call fails.
    if (getxattr(file.c_str(), name, value.data(), value.size()) != size ||
        setxattr(copy.c_str(), name, value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}

bool CreateForOwnerAlone(const std::string& file) {
  // O_EXCL makes this fail when the file exists already; the umask can only narrow 0600.
  const int made = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return made >= 0 && close(made) == 0;
}

void GiveNewFilePermissions(const std::string& file) {
  const mode_t mask = umask(0);  // read only by setting it: set back at once
  umask(mask);
  chmod(file.c_str(), 0666 & ~mask);
}

bool HasOtherNames(const std::string& file) {
  struct stat status;
  return stat(file.c_str(), &status) == 0 && status.st_nlink > 1;
}

bool CopyInPlace(const std::string& from, const std::string& to, std::string* error) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  // There is no O_TRUNC, so the old content stays until it is overwritten, and the ftruncate below
  // cuts off what is left over.
  const int target = source < 0 ? -1 : open(to.c_str(), O_WRONLY | O_CLOEXEC);
  bool copied = source >= 0 && target >= 0;
  off_t length = 0;
  std::vector<char> buffer(1 << 20);
  while (copied) {
    const ssize_t read = ::read(source, buffer.data(), buffer.size());
    if (read <= 0) {
      copied = read == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < read;) {
      // A short write is retried from where it stopped; a write of zero bytes ends the copy as a
      // failure.
      const ssize_t wrote = pwrite(target, buffer.data() + done, static_cast<size_t>(read - done),
                                   length + done);
      copied = wrote > 0;
      if (copied) done += wrote;
    }
    length += read;
  }
  // For example, 3 MB copied over 10 MB: ftruncate to 3 MB drops the old 7 MB tail.
  copied = copied && ftruncate(target, length) == 0 && fsync(target) == 0;
  if (!copied) *error = std::string("cannot be written in place: ") + std::strerror(errno);
  if (source >= 0) close(source);
  if (target >= 0) close(target);
  return copied;
}
