/*
 * Converts between UTF-8 and UTF-16, escapes text for printing and measures it in terminal
 * columns. The strict decoder rejects overlong, surrogate and out-of-range forms, which
 * Utf8ToUtf16 turns into U+FFFD and Printable escapes byte by byte. Column counting uses a looser
 * decoder that only needs to move forward. Counted builds "no X", "1 X" or "N Xs".
 */
#include "files/text_encoding.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

const char32_t kReplacement = 0xFFFD;

// Above the BMP a code point becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
// 0xD83D and then 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Four bytes cover up to U+10FFFF, the most Utf16ToUtf8 can pass in.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the UTF-8 character at `text[at]` into `*c` and returns its length in bytes; 0 when
// the bytes there begin no well-formed character. The shortest form only: an overlong one could
// smuggle in a '/' or a NUL.
size_t DecodeUtf8(const std::string& text, size_t at, char32_t* c) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  // Here there are not enough bytes left: a three-byte lead as the string's last but one byte
  // returns 0.
  if (extra < 0 || lead >= 0xF8 || at + extra >= text.size()) return 0;
  char32_t point = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  // For example, C0 AF decodes to 0x2F, which is below the two-byte least of 0x80, so it is
  // rejected.
  if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  *c = point;
  return static_cast<size_t>(extra) + 1;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text, i, &c);
    AppendUtf16(out, length ? c : kReplacement);
    // Each malformed byte becomes one U+FFFD, and the walk moves on by one byte.
    i += length ? length : 1;
  }
  return out;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text, i, &c);
    // C0 controls, DEL and C1 controls are escaped; U+0085 comes out as "\xc2\x85".
    const bool control = length && (c < 0x20 || (c >= 0x7F && c <= 0x9F));
    if (length && !control) {
      out.append(text, i, length);
    } else {
      // A control character, or a byte that begins no character: each of its bytes escaped.
      for (size_t k = 0; k < (length ? length : 1); ++k) {
        // Four characters and the NUL.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x",
                      static_cast<unsigned char>(text[i + k]));
        out += escaped;
      }
    }
    i += length ? length : 1;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD.
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// The code point that begins at `text[*at]`, moving `*at` past it; a malformed byte counts as
// one character of its own.
char32_t NextCodePoint(const std::string& text, size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  // This is looser than DecodeUtf8: continuation bytes go unchecked, and any other lead byte
  // counts as one character.
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the string's end yields its lead byte alone.
  if (length == 1 || *at + length > text.size()) {
    ++*at;
    return lead;
  }
  // 0x7F >> length keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07.
  char32_t point = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k)
    point = (point << 6) | (static_cast<unsigned char>(text[*at + k]) & 0x3F);
  *at += length;
  return point;
}

bool InRanges(char32_t point, const std::initializer_list<std::pair<char32_t, char32_t>>& ranges) {
  for (const auto& [first, last] : ranges)
    if (point >= first && point <= last) return true;
  return false;
}

// Columns of one code point, as terminals give them.
size_t Columns(char32_t point) {
  // Combining marks, zero-width characters and variation selectors take no column.
  if (InRanges(point, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                       {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
                       {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
                       {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
                       {0xE0100, 0xE01EF}}))
    return 0;
  // East Asian wide letters, Hangul, fullwidth forms and some emoji take two columns.
  if (InRanges(point, {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
                       {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                       {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
                       {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}}))
    return 2;
  return 1;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  // "日本" counts 4 columns, and "e" followed by U+0301 counts 1.
  for (size_t at = 0; at < text.size();) width += Columns(NextCodePoint(text, &at));
  return width;
}

std::string FitToWidth(const std::string& text, size_t width) {
  if (DisplayWidth(text) <= width) return text;
  const std::string ellipsis = "\xE2\x80\xA6";  // …
  // Characters while they and the ellipsis fit; a combining mark takes no column, so it stays
  // with the letter before it.
  size_t used = 0, at = 0;
  while (at < text.size()) {
    size_t next = at;
    const size_t columns = Columns(NextCodePoint(text, &next));
    // The + 1 keeps a column for the ellipsis: "abcdefgh" at width 5 gives "abcd…". At width 0
    // only the ellipsis remains.
    if (used + columns + 1 > width) break;
    used += columns;
    at = next;
  }
  return text.substr(0, at) + ellipsis;
}

std::string Counted(size_t count, const std::string& thing) {
  // Zero keeps the singular: (0, "file") gives "no file", and (2, "file") gives "2 files".
  if (count == 0) return "no " + thing;
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}
