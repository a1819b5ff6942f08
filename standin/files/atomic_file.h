// Replacing a file's content so that whatever happens, a killed process or a power loss, the
// file holds either the old content or the new.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

// Writes what `write` puts out in place of `file`: through a hidden temporary file of this
// writer's own beside it (".<name>.tmp-<random>"), flushed to disk before it is renamed over
// `file`, the folder flushed after. A symbolic link at `file` stays, and the file it leads to
// is replaced; the file's permissions are kept. False with the reason in `error` when it
// cannot, `file` untouched.
bool WriteAtomically(const std::filesystem::path& file,
                     const std::function<void(std::ostream&)>& write, std::string* error);
