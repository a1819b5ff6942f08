// Off Windows, a scratch drive is a temporary folder that DRIVE_C names while the test runs.
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>
#include <oleauto.h>

#include "test_drive.h"

namespace fs = std::filesystem;

namespace {

// Holds DRIVE_C's value from before the test, so that CloseScratchDrive can restore it, or unset
// DRIVE_C when it had none.
std::optional<std::string> savedDrive;

}  // namespace

fs::path OpenScratchDrive() {
  std::string pattern = (fs::temp_directory_path() / "artwork-drive-XXXXXX").string();
  // mkdtemp fills the XXXXXX in `pattern` in place, so the returned path names the new folder. A
  // failure only marks the test failed.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
  if (const char* drive = std::getenv("DRIVE_C")) savedDrive = drive;
  setenv("DRIVE_C", pattern.c_str(), 1);
  return pattern;
}

void CloseScratchDrive(const fs::path& root) {
  if (savedDrive)
    setenv("DRIVE_C", savedDrive->c_str(), 1);
  else
    unsetenv("DRIVE_C");
  savedDrive.reset();
  std::error_code ignored;
  // Removal errors are ignored so that teardown never throws.
  fs::remove_all(root, ignored);
}

long UnfreedStringCount() { return LiveStringCount(); }

// Off Windows the player is handed back as it is, and `hooks` is unused.
IiTunes* AsTheBatchReachesIt(IiTunes* player, PlayerHooks*) { return player; }
