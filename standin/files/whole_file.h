// Files read and written whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The whole content of the file at host path `file`, or nothing if it cannot be read.
std::optional<std::string> ReadFile(const std::string& file);

// Whether the file at host path `file` holds exactly `bytes`: read a piece at a time, none of
// it kept.
bool FileHolds(const std::string& file, std::string_view bytes);

// The first `count` bytes of the file at host path `file`: fewer when it is shorter, none when
// it cannot be read.
std::string FileStart(const std::string& file, size_t count);

// Puts a new file holding `bytes` at host path `file`, in place of whatever was there (a file,
// a link, a pipe): nothing is written into an existing file, or through a link. False when it
// cannot, with the system's error number in `*error` when given (EISDIR for a folder); a file
// left half written is removed.
bool WriteNewFile(const std::string& file, const std::string& bytes, int* error = nullptr);

// Puts at host path `file`, in place of whatever was there (as WriteNewFile), the bytes of the
// regular file at host path `from` (links followed) without reading them: as a second name of
// that file (a hard link) where the system gives one, else copied in the kernel. Neither name
// may then be written in place; the player never does. The number of bytes, or nothing when it
// cannot, with the system's error number in `*error` when given (0 when `from` cannot be read).
std::optional<uint64_t> LinkOrCopyFile(const std::string& from, const std::string& file,
                                       int* error = nullptr);

// Makes way for a new file at host path `file`: removes what is there (a file, a link, a pipe),
// unless it is a folder. False when it cannot, with the system's error number in `*error`.
bool MakeWayForNewFile(const std::string& file, int* error);
