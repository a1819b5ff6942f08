#include "files/atomic_file.h"

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "files/disk_sync.h"
#include "files/file_identity.h"
#include "files/image.h"

namespace fs = std::filesystem;

namespace {

// A name for a temporary file that no other writer uses at the same time (a generator for each
// thread: files are written beside on several).
std::string UniqueSuffix() {
  thread_local std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

const size_t kNameLimit = 255;
const char kTemporaryMark[] = ".tmp-";
const size_t kRandomDigits = 16;

// "." and `name`, cut so that a temporary copy's name fits in kNameLimit bytes, and the mark.
std::string TemporaryPrefix(const std::string& name) {
  size_t keep = std::min(name.size(), kNameLimit - 1 - (sizeof kTemporaryMark - 1) - kRandomDigits);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;  // not inside a UTF-8 character
  return "." + name.substr(0, keep) + kTemporaryMark;
}

// Writes the content of `temporary` (flushed) into `target` in place, through a recovery copy
// of `target`'s old content, then removes both copies (see WriteAtomically).
bool WriteInPlace(const fs::path& target, const fs::path& temporary, std::string* error) {
  const fs::path folder = target.parent_path();
  const fs::path recovery = folder / RecoveryCopyName(target.filename().string());
  const fs::path copying = folder / TemporaryCopyName(target.filename().string(), UniqueSuffix());
  std::error_code failure;
  // The recovery copy appears whole or not at all: made under a temporary name, then renamed;
  // only its owner may read it, as it holds the file's old content.
  bool written = CreateForOwnerAlone(copying.string());
  if (!written) *error = std::string("cannot make its recovery copy: ") + std::strerror(errno);
  written = written && CopyInPlace(target.string(), copying.string(), error);
  if (written) fs::rename(copying, recovery, failure);
  if (!written || failure) {
    if (written) *error = "cannot make its recovery copy: " + failure.message();
    fs::remove(copying, failure);
    fs::remove(temporary, failure);
    return false;
  }
  SyncToDisk(folder.string());
  written = CopyInPlace(temporary.string(), target.string(), error);
  // Half written: the old content goes back now, or, failing that, at the next start.
  if (!written && !CopyInPlace(recovery.string(), target.string(), error)) {
    fs::remove(temporary, failure);
    return false;
  }
  fs::remove(recovery, failure);
  fs::remove(temporary, failure);
  SyncToDisk(folder.string());
  return written;
}

}  // namespace

std::string TemporaryCopyName(const std::string& name, const std::string& random) {
  return TemporaryPrefix(name) + random;
}

std::string RecoveryCopyName(const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (prefix.size() == 1 + name.size() + sizeof kTemporaryMark - 1) return prefix + "recovery";
  // Cut, the name could be another long name's too: the whole name's hash tells them apart, so
  // that the copy is put back into its own file only.
  const std::string mark = std::string(kTemporaryMark) + "recovery-" + ContentHash(name);
  size_t keep = kNameLimit - 1 - mark.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + mark;
}

namespace {

// Whether `candidate` ends, from `at`, in the random digits of a temporary copy's name.
bool RandomDigitsFrom(const std::string& candidate, size_t at) {
  return candidate.size() == at + kRandomDigits &&
         candidate.find_first_not_of("0123456789abcdef", at) == std::string::npos;
}

}  // namespace

bool IsTemporaryCopyName(const std::string& candidate, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  return candidate.compare(0, prefix.size(), prefix) == 0 &&
         RandomDigitsFrom(candidate, prefix.size());
}

void RemoveTemporaryCopies(const fs::path& folder, const std::string& name) {
  const std::string mark = kTemporaryMark;
  std::error_code failure;
  std::vector<fs::path> found;
  for (auto entry = fs::directory_iterator(folder, failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure)) {
    const std::string candidate = entry->path().filename().string();
    const size_t at = candidate.rfind(mark);
    if (name.empty() ? candidate[0] == '.' && at != std::string::npos && at > 1 &&
                           RandomDigitsFrom(candidate, at + mark.size())
                     : IsTemporaryCopyName(candidate, name))
      found.push_back(entry->path());
  }
  for (const fs::path& copy : found) fs::remove(copy, failure);
}

namespace {

// WriteCopyBeside, but for its flush.
std::optional<CopyBeside> WriteCopy(const fs::path& file,
                                    const std::function<void(std::ostream&)>& write,
                                    std::string* error) {
  std::error_code failure;
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, failure))) {
    target = fs::weakly_canonical(file, failure);
    if (failure) {
      *error = "cannot follow the link " + file.string() + ": " + failure.message();
      return std::nullopt;
    }
  }
  CopyBeside copy{target, target.parent_path() /
                              TemporaryCopyName(target.filename().string(), UniqueSuffix())};
  // Made for its owner alone before anything is written into it; it gets the file's own
  // permissions when it takes the file's place.
  errno = 0;
  std::ofstream out;
  if (CreateForOwnerAlone(copy.temporary.string()))
    out.open(copy.temporary, std::ios::binary | std::ios::trunc);
  if (out.is_open()) write(out);
  if (out) copy.size = static_cast<uint64_t>(out.tellp());
  out.close();
  if (!out) {
    const int code = errno;  // the stream's own failure, where it set one (a full disk)
    *error = std::string("cannot write a copy beside it") +
             (code ? std::string(": ") + std::strerror(code) : std::string());
    fs::remove(copy.temporary, failure);
    return std::nullopt;
  }
  return copy;
}

}  // namespace

std::optional<CopyBeside> WriteCopyBeside(const fs::path& file,
                                          const std::function<void(std::ostream&)>& write,
                                          std::string* error) {
  std::optional<CopyBeside> copy = WriteCopy(file, write, error);
  if (copy) StartSyncToDisk(copy->temporary.string());
  return copy;
}

bool ReplaceByCopy(const CopyBeside& copy, std::string* error, bool syncFolder) {
  std::error_code failure;
  errno = 0;
  if (!SyncToDisk(copy.temporary.string())) {
    const int code = errno;
    *error = std::string("cannot write a copy beside it") +
             (code ? std::string(": ") + std::strerror(code) : std::string());
    fs::remove(copy.temporary, failure);
    return false;
  }
  const fs::file_status old = fs::status(copy.target, failure);
  if (!fs::exists(old))
    GiveNewFilePermissions(copy.temporary.string());
  else if (HasOtherNames(copy.target.string()) ||
           !KeepIdentity(copy.target.string(), copy.temporary.string()))
    return WriteInPlace(copy.target, copy.temporary, error);
  fs::rename(copy.temporary, copy.target, failure);
  if (failure) {
    *error = "cannot replace " + copy.target.string() + ": " + failure.message();
    fs::remove(copy.temporary, failure);
    return false;
  }
  if (syncFolder) SyncToDisk(copy.target.parent_path().string());  // the new name; the content is safe
  return true;
}

bool WriteAtomically(const fs::path& file, const std::function<void(std::ostream&)>& write,
                     std::string* error, bool syncFolder) {
  const std::optional<CopyBeside> copy = WriteCopy(file, write, error);
  return copy && ReplaceByCopy(*copy, error, syncFolder);
}
