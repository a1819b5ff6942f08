/*
 * Checks that NarrowText turns an OLE string into a fixed buffer of single bytes, one per
 * character, then NUL. Latin-1 characters from U+00A0 up become their own byte. Controls, anything
 * above U+00FF and each surrogate pair or lone surrogate become '?'. U+0000 ends the text, and at
 * most 255 bytes are kept.
 */
#include "player/narrow_text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// `what` names the case in failure messages; `text` is a u16string so that its size can carry
// units past an embedded U+0000.
struct NarrowCase {
  const char* what;
  std::u16string text;
  std::string expected;
};

TEST(NarrowText, GivesEachCharacterOneByteUpTo255Bytes) {
  const NarrowCase cases[] = {
      {"plain", u"Intro", "Intro"},
      {"empty", u"", ""},
      {"e acute is one byte", u"Caf\u00e9", "Caf\xE9"},
      {"the top of Latin-1 is its byte", u"\u00a0\u00ff", "\xA0\xFF"},
      {"above U+00FF is a question mark", u"\u0141\u4E2D", "??"},
      {"a character with a zero low byte is one too", u"ab\u0100cd\u4E00", "ab?cd?"},
      {"U+4E0A would have been a line feed", u"\u4E0A\u4F0A", "??"},
      {"a surrogate pair is one character", u"a\U0001F3B5b", "a?b"},
      {"a lone surrogate is one too", u"a\xD800" u"b\xDC00", "a?b?"},
      {"C0 controls, DEL and C1 controls", u"a\x1b]0;x\x07\tb\x7f\x85\x9f\r\n", "a?]0;x??b?????"},
      {"U+0000 ends the text", std::u16string(u"ab\0cd", 5), "ab"},
      {"255 units fit", std::u16string(255, u'x'), std::string(255, 'x')},
      {"longer texts are cut at 255", std::u16string(300, u'y'), std::string(255, 'y')},
      {"a pair at the end counts once", std::u16string(254, u'z') + u"\U0001F3B5\U0001F3B5",
       std::string(254, 'z') + "?"},
  };
  for (const NarrowCase& c : cases) {
    // The length is passed explicitly, so the "ab\0cd" case reaches NarrowText with all five units
    // and shows that NarrowText itself stops at the NUL.
    BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(c.text.data()),
                                  static_cast<UINT>(c.text.size()));
    TextBuffer buffer;
    std::memset(buffer, '#', sizeof buffer);  // leftovers of an earlier use must not show
    NarrowText(text, buffer);
    // The string is read only up to the first NUL, so bytes past the terminator are not compared
    // here.
    EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    // Byte 255 must be NUL even for the 300-unit text, which yields 255 'y' bytes and then the
    // terminator.
    EXPECT_EQ(buffer[255], '\0') << c.what;
    SysFreeString(text);
  }
}

TEST(NarrowText, NullStringLeavesTheBufferEmpty) {
  // The buffer starts non-empty, so an empty result proves that a null string still writes the
  // terminator.
  TextBuffer buffer = "leftover";
  NarrowText(nullptr, buffer);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
