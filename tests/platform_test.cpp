// The Linux platform layer on its own: where Windows paths land on the host, and how OLE
// strings hold text.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host_path.h"
#include "oleauto.h"

namespace {

TEST(HostPath, MapsDriveCUnderItsFolderAndNothingElse) {
  const char* saved = std::getenv("DRIVE_C");
  const std::string keep = saved ? saved : "";
  setenv("DRIVE_C", "/drive", 1);
  const struct {
    const char* path;
    const char* host;
  } cases[] = {
      {"C:\\Image\\ArtworkSummary.txt", "/drive/Image/ArtworkSummary.txt"},
      {"c:/Image/x.jpg", "/drive/Image/x.jpg"},
      {"C:Image", "/drive/Image"},  // relative to C:'s root, the only folder it has
      {"C:", "/drive"},
      {"\\Image\\x.jpg", "/drive/Image/x.jpg"},  // rooted: on the current drive, C:
      {"D:\\x.jpg", ""},                         // no other drive
      {"\\\\server\\share\\x.jpg", ""},          // no network
      {"Image\\x.jpg", "Image/x.jpg"},           // relative to the working folder
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.path), c.host) << c.path;
  if (saved)
    setenv("DRIVE_C", keep.c_str(), 1);
  else
    unsetenv("DRIVE_C");
}

TEST(OleStrings, HoldWideTextAsUtf16) {
  const struct {
    const wchar_t* text;
    std::u16string units;
  } cases[] = {
      {L"", u""},
      {L"Caf\u00e9", u"Caf\u00e9"},
      {L"\U0001F3B5!", u"\xD83C\xDFB5!"},  // past the basic plane: a surrogate pair
      {L"a\U0010FFFF", u"a\xDBFF\xDFFF"},  // the last code point
  };
  for (const auto& c : cases) {
    BSTR text = SysAllocString(c.text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.units);
    EXPECT_EQ(text[SysStringLen(text)], 0) << "not NUL-terminated";
    SysFreeString(text);
  }
  // A wide character past Unicode cannot be held; it becomes U+FFFD.
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
  BSTR text = SysAllocString(beyond);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"\xFFFD");
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(OleStrings, KeepEmbeddedNulsAndTheirLength) {
  const char16_t units[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(units, 3);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::u16string(text, 3), std::u16string(units, 3));
  SysFreeString(text);
}

}  // namespace
