// On Windows the stand-in gives a new file no owner or attributes of its own and looks for no
// other names: its files there are library.json and the images it stores.
#include <filesystem>
#include <fstream>

#include "files/file_identity.h"

bool KeepIdentity(const std::string&, const std::string&) { return true; }

bool CreateForOwnerAlone(const std::string& file) {
  if (std::filesystem::exists(file)) return false;
  return static_cast<bool>(std::ofstream(file, std::ios::binary));
}

void GiveNewFilePermissions(const std::string&) {}

bool HasOtherNames(const std::string&) { return false; }

bool CopyInPlace(const std::string& from, const std::string& to, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  if (!in || !out) *error = "cannot be written in place";
  return in && out;
}
