// The Linux platform's conversions from any bytes: Windows paths to host paths, UTF-8 to UTF-16
// and back (lone surrogates and all), wide strings to BSTRs, and a player's BSTR narrowed for
// the table as the batch prints it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/text_encoding.h"
#include "host_path.h"
#include "player/narrow_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // A path: C:\ and its forms map under DRIVE_C; anything else to "" or itself, slashes turned.
  const std::string path = HostPath(bytes.c_str());
  if (path.find('\\') != std::string::npos) std::abort();

  // UTF-8 to UTF-16 and back: well-formed text comes back as it was; any text comes back
  // printable, with no control character.
  const std::u16string units = Utf8ToUtf16(bytes);
  const std::string back = Utf16ToUtf8(units);
  if (Utf8ToUtf16(back) != units) std::abort();
  for (const unsigned char c : Printable(bytes))
    if (c < 0x20 || c == 0x7F) std::abort();

  // The same units as a player's BSTR (lone surrogates possible), narrowed for the table.
  std::u16string raw(size / 2, u'\0');
  std::memcpy(raw.data(), data, raw.size() * 2);
  const BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(raw.data()),
                                      static_cast<UINT>(raw.size()));
  TextBuffer buffer;
  NarrowText(text, buffer);
  const size_t length = std::strlen(buffer);
  if (length > 255) std::abort();
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(buffer[i]) < 0x20) std::abort();
  SysFreeString(text);

  // Wide characters of any value, as SysAllocString takes them.
  std::wstring wide;
  for (size_t i = 0; i + 4 <= size && wide.size() < 64; i += 4) {
    uint32_t c;
    std::memcpy(&c, data + i, 4);
    c &= 0x7FFFFFFF;  // a wchar_t's values
    if (c != 0) wide += static_cast<wchar_t>(c);
  }
  const BSTR made = SysAllocString(wide.c_str());
  if (made && SysStringLen(made) < wide.size()) std::abort();
  SysFreeString(made);
  return 0;
}
