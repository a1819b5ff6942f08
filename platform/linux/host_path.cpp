#include "host_path.h"

#include <cstdlib>

namespace {

std::string DriveFolder() {
  if (const char* drive = std::getenv("DRIVE_C"); drive && *drive) return drive;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/artwork-batch/drive_c";
}

}  // namespace

std::string HostPath(const char* windowsPath) {
  std::string path = windowsPath ? windowsPath : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] != 'C' && path[0] != 'c') return "";  // the only drive there is
    path.erase(0, 2);
    if (!path.empty() && path[0] != '/') path.insert(0, "/");
  } else if (path.compare(0, 2, "//") == 0) {
    return "";  // a network share
  } else if (path.empty() || path[0] != '/') {
    return path;  // relative to the working folder
  }
  return DriveFolder() + path;  // a rooted path is on the current drive, C:
}
