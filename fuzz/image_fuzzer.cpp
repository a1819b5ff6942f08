// The image readers from any bytes: kind, extension, width, height, depth and content hash,
// each an answer without reading past the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's length, so that a read past it is caught.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string mime = ImageMime(bytes);
  if (IsImage(bytes) != !mime.empty()) std::abort();
  if (!mime.empty() && ImageExtension(mime).empty()) std::abort();
  const Dimensions dimensions = DimensionsOf(bytes);
  if (dimensions.width < 0 || dimensions.height < 0 || dimensions.depth < 0) std::abort();
  if (ContentHash(bytes).size() != 16) std::abort();
  return 0;
}
