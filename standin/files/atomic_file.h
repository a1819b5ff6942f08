// Replacing a file's content so that whatever happens, a killed process or a power loss, the
// file holds either the old content or the new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

// Writes what `write` puts out in place of `file`: through a hidden temporary file of this
// writer's own beside it (TemporaryCopyName), flushed to disk before it is renamed over
// `file`, the folder flushed after. A symbolic link at `file` stays, and the file it leads to
// is replaced; the file's owner, group, permissions and extended attributes are kept. A file
// with other names (hard links), or whose owner or attributes cannot be given to a new file,
// is written in place instead: its old content is first copied, flushed, to its recovery copy
// (RecoveryCopyName), then the file is rewritten and flushed, then the copy removed; a recovery
// copy still there at the next start is put back (see CopyInPlace). False with the reason in
// `error` when it cannot, `file` as it was.
//
// With `syncFolder` false the folder is left for the caller to flush (SyncToDisk), once for
// many files written into it: until then the new file may, after a power loss, be the old one.
bool WriteAtomically(const std::filesystem::path& file,
                     const std::function<void(std::ostream&)>& write, std::string* error,
                     bool syncFolder = true);

// WriteAtomically in two steps, for many files written in a row: each new content written to
// its copy beside its file, then the copies put in place, so that the disk takes each copy while
// the next is made.
struct CopyBeside {
  std::filesystem::path target;     // the file to replace (a symbolic link followed)
  std::filesystem::path temporary;  // the copy beside it, written whole
  uint64_t size = 0;                // the copy's bytes
};

// Writes what `write` puts out to a hidden temporary copy beside `file` (as WriteAtomically
// does) and sets its flush to disk going (StartSyncToDisk); nothing is replaced yet. Nothing,
// with the reason in `error`, when it cannot be written: no copy is then left.
std::optional<CopyBeside> WriteCopyBeside(const std::filesystem::path& file,
                                          const std::function<void(std::ostream&)>& write,
                                          std::string* error);

// Puts `copy` in the place of its file as WriteAtomically does: flushed to disk first, then
// given the file's owner, group, permissions and attributes and renamed over it (or written into
// it through a recovery copy), the folder flushed after unless `syncFolder` is false. False with
// the reason in `error` when it cannot: the file is then as it was, and the copy gone.
bool ReplaceByCopy(const CopyBeside& copy, std::string* error, bool syncFolder = true);

// The name of a temporary copy that WriteAtomically makes of a file named `name`:
// ".<name>.tmp-<16 hex digits>", the name cut (before a character, never inside one) so that
// the whole fits in the 255 bytes a file name may have.
std::string TemporaryCopyName(const std::string& name, const std::string& random);

// Whether `candidate` is the name of such a copy of a file named `name`, and nothing else.
bool IsTemporaryCopyName(const std::string& candidate, const std::string& name);

// Removes from `folder` every temporary copy WriteAtomically may have left there of the file
// named `name`; with no name, of any file (".<anything>.tmp-<16 hex digits>"), for a folder
// whose every file is the writer's own.
void RemoveTemporaryCopies(const std::filesystem::path& folder, const std::string& name = "");

// The name of the recovery copy of a file named `name` while it is written in place:
// ".<name>.tmp-recovery"; where that would not fit in 255 bytes, the name cut (before a
// character) and the hash of the whole name after the mark (".tmp-recovery-<16 hex digits>"),
// so that no two names share a recovery copy.
std::string RecoveryCopyName(const std::string& name);
