// Images as bytes: what kind they are by their signature, their size in pixels, and a hash of
// their content. Nothing here trusts the bytes: any bytes give an answer.
#pragma once

#include <string>
#include <string_view>

// The MIME type of image `bytes` by their signature ("image/jpeg", "image/png", "image/gif",
// "image/webp", "image/bmp"), or "".
std::string ImageMime(const std::string& bytes);
// Whether `bytes` begin with the signature of a JPEG, PNG, GIF, WebP or BMP image.
bool IsImage(const std::string& bytes);
// The file name extension for an image of MIME type `mime`: ".jpg", ".png", ".gif", ...
std::string ImageExtension(const std::string& mime);

// Width, height and bits per pixel of an image.
struct Dimensions {
  int width = 0, height = 0, depth = 0;
};
// The dimensions of a PNG, GIF, BMP or baseline JPEG image; zeros when they cannot be read.
Dimensions DimensionsOf(std::string_view image);

// A 64-bit hash of `bytes` (xxHash3) as 16 hex digits.
std::string ContentHash(std::string_view bytes);
