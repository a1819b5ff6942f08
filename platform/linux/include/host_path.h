// Where a Windows path lives on this machine.
#pragma once

#include <string>

// Maps a path on drive C: ("C:\...", "C:..." or a rooted "\...", either letter case, either
// slash) under the folder named by the environment variable DRIVE_C, or
// $HOME/.local/share/artwork-batch/drive_c when it is unset. A path on another drive or a
// network share maps to "" (no such place); a relative path only gets its backslashes turned
// into slashes.
std::string HostPath(const char* windowsPath);
