/*
 * Reads an image's kind from its first bytes and its size and depth from fixed header offsets.
 * Every read past the end yields zero, so short or damaged bytes give zeros instead of a fault.
 * ContentHash names any content by its xxHash3 value.
 */
#include "files/image.h"

#include <cstdint>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

std::string ImageMime(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return "image/png";
  if (bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0) return "image/gif";
  // The size check comes first because compare throws when its start lies past the string's end.
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
    return "image/webp";
  // A bitmap's file header: "BM", the file's size, then four reserved bytes that are zero.
  if (bytes.size() >= 14 && bytes.compare(0, 2, "BM") == 0 &&
      bytes.compare(6, 4, std::string(4, '\0')) == 0)
    return "image/bmp";
  return "";
}

std::string ImageExtension(const std::string& mime) {
  const size_t slash = mime.find('/');
  const std::string kind = slash == std::string::npos ? "" : mime.substr(slash + 1);
  // "image/png" gives ".png"; a type with no slash, or nothing after it, gives "".
  return kind == "jpeg" ? ".jpg" : kind.empty() ? "" : "." + kind;
}

bool IsImage(const std::string& bytes) { return !ImageMime(bytes).empty(); }

std::string ContentHash(std::string_view bytes) {
  char text[17];
  // The value is zero-padded to 16 hex digits; the 17th char holds snprintf's NUL.
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
  return text;
}

Dimensions DimensionsOf(std::string_view image) {
  auto byte = [&](size_t at) {
    return at < image.size() ? static_cast<unsigned char>(image[at]) : 0;
  };
  auto big16 = [&](size_t at) { return byte(at) << 8 | byte(at + 1); };
  auto little16 = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
  if (image.compare(0, 3, "GIF") == 0)  // the logical screen; bits per pixel from its flags
    return {little16(6), little16(8), (byte(10) & 0x80) ? (byte(10) & 7) + 1 : 0};
  auto little32 = [&](size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(little16(at)) |
                                static_cast<uint32_t>(little16(at + 2)) << 16);
  };
  // A header size of at least 40 puts the width at 18, the height at 22 and the bit count at 28.
  if (image.compare(0, 2, "BM") == 0 && little32(14) >= 40) {  // a Windows bitmap header
    const int32_t width = little32(18), height = little32(22);  // height < 0: drawn top down
    // INT32_MIN is refused because negating it would overflow.
    if (width < 0 || height == INT32_MIN) return {};
    return {width, height < 0 ? -height : height, little16(28)};
  }
  if (image.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
    const int type = byte(25);
    const auto big32 = [&](size_t at) {
      return static_cast<uint32_t>(big16(at)) << 16 | static_cast<uint32_t>(big16(at + 2));
    };
    // PNG allows up to 2^31 - 1 either way; past that the header is not one.
    const uint32_t width = big32(16), height = big32(20);
    if (width > INT32_MAX || height > INT32_MAX) return {};
    // Depth is bit depth times channels, so colour type 6 at 8 bits gives 32; an unknown colour
    // type gives 0.
    return {static_cast<int>(width), static_cast<int>(height),
            byte(24) * (type < 7 ? channels[type] : 0)};
  }
  // Segments start after the two-byte start marker, and each one advances by 2 plus its length
  // field.
  for (size_t at = 2; at + 9 < image.size();) {  // JPEG: walk the segments to the frame header
    if (byte(at) != 0xFF) break;
    const int marker = byte(at + 1);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {big16(at + 7), big16(at + 5), byte(at + 4) * byte(at + 9)};
    at += 2 + big16(at + 2);
  }
  return {};
}

