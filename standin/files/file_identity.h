// What makes a file the same file besides its content: its owner, group, permissions and
// extended attributes, and the other names (hard links) it may have. A file replaced by a new
// one under its name keeps what can be given to the new one; one with other names, or with
// something that cannot be given, is written in place instead.
#pragma once

#include <string>

// Gives the file at host path `copy` the owner, group, permissions and extended attributes of
// the file at host path `file`; false when any of them cannot be given (another user's file,
// an attribute only the system may set).
bool KeepIdentity(const std::string& file, const std::string& copy);

// Makes at host path `file` a new, empty file that its owner alone may read and write, before
// the first byte of a copy goes into it: a copy of a private file is never readable by others,
// not even while it is written (KeepIdentity then gives it its file's own permissions). False,
// with errno set, when it cannot be made (there is one already, the folder cannot be written).
bool CreateForOwnerAlone(const std::string& file);

// Gives the file at host path `file` the permissions a new file of this process gets (read and
// write for all, less the umask): for a copy made for its owner alone that becomes a new file.
void GiveNewFilePermissions(const std::string& file);

// Whether the file at host path `file` has other names than this one (hard links).
bool HasOtherNames(const std::string& file);

// Copies the content of the file at host path `from` over that of `to`, in place: `to` stays
// the same file (its names, owner and attributes), truncated to the new length and flushed to
// disk. False with the reason in `error` when it could not; `to` may then be half written.
bool CopyInPlace(const std::string& from, const std::string& to, std::string* error);
