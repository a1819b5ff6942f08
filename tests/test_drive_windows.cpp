// On Windows the scratch drive is C: itself (a private Wine prefix's, when the tests run under
// Wine): the test owns C:\Player and C:\Image and clears both before and after.
#include "test_drive.h"

#include <gtest/gtest.h>

#include "windows/automation.h"
#include "player/by_name.h"

namespace fs = std::filesystem;

namespace {

void ClearDrive(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root / "Player", ignored);
  fs::remove_all(root / "Image", ignored);
}

}  // namespace

fs::path OpenScratchDrive() {
  const fs::path root = "C:\\";
  ClearDrive(root);
  return root;
}

void CloseScratchDrive(const fs::path& root) { ClearDrive(root); }

// Windows' own OLE strings keep no count; the Linux build checks that every string is freed.
long UnfreedStringCount() { return 0; }

IiTunes* AsTheBatchReachesIt(IiTunes* player, PlayerHooks* hooks) {
  // The player's type library lies beside the test program, as beside the player's server.
  static const HRESULT loaded = [] {
    wchar_t path[MAX_PATH];
    std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return LoadAutomationTypes(program.substr(0, program.rfind(L'\\') + 1) +
                               L"standin-player.tlb");
  }();
  EXPECT_EQ(loaded, S_OK) << "the player's type library cannot be read";
  IDispatch* application = nullptr;
  EXPECT_EQ(AutomationApplication(player, hooks, IID_IDispatch,
                                  reinterpret_cast<void**>(&application)),
            S_OK);
  return application ? BindByName(application) : nullptr;
}
