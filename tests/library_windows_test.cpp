// The Windows build's player has no TagLib: a library with tracks in audio files is refused,
// and the message says where they work.
#include "library/library.h"

#include <gtest/gtest.h>

#include "test_drive.h"

namespace {

TEST(LibraryOnWindows, RefusesTracksInAudioFilesAndSaysTheyNeedTheLinuxBuild) {
  TestDrive drive;
  drive.Write("Music/a.mp3", "ID3");
  drive.Write("Player/library.json", R"({"tracks": [{"id": 1, "file": "C:\\Music\\a.mp3"}]})");
  std::string error;
  EXPECT_FALSE(Library::Load(drive.Path("Player").string(), &error));
  EXPECT_NE(error.find("need the Linux build"), std::string::npos) << error;
}

}  // namespace
