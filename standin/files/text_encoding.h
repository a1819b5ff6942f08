// UTF-8 and UTF-16 for the stand-in player's strings.
#pragma once

#include <string>

// UTF-16 code units of UTF-8 `text`; a malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
// UTF-8 of the UTF-16 `text`; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
// `text` (UTF-8) fit to be shown on a terminal: every control character (U+0000 to U+001F,
// U+007F to U+009F) and every byte that begins no well-formed character written as "\x1b".
std::string Printable(const std::string& text);

// How many columns a terminal gives the UTF-8 `text` (Printable): two for a wide character
// (CJK, Hangul, full-width forms, most emoji), none for a combining mark or a zero-width
// character, one for any other.
size_t DisplayWidth(const std::string& text);
// `text` (Printable) cut to at most `width` columns, ending in "…" where it was cut, between
// characters (a combining mark stays with its letter).
std::string FitToWidth(const std::string& text, size_t width);
// `count` of `thing` as a person writes it: "no audio file", "1 audio file", "2 audio files".
std::string Counted(size_t count, const std::string& thing);
