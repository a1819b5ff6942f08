#include "player/narrow_text.h"

#include <cstring>

namespace {

// Whether the UTF-16 code unit `unit` begins or ends a surrogate pair.
bool IsHighSurrogate(OLECHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void NarrowText(BSTR text, TextBuffer& buffer) {
  std::memset(buffer, 0, sizeof buffer);
  if (!text) return;
  // No code-page conversion: U+00E9 stays the single byte 0xE9. What has no byte of its own
  // (a character above U+00FF, one character however many code units it takes) or would steer
  // a terminal or split a row (a control character) is shown as '?'.
  size_t length = 0;
  for (const OLECHAR* unit = text; *unit && length + 1 < sizeof buffer; ++unit) {
    const OLECHAR c = *unit;
    if (IsHighSurrogate(c) && IsLowSurrogate(unit[1])) ++unit;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    buffer[length++] = control || c > 0xFF ? '?' : static_cast<char>(c);
  }
}
