// player-library demo: a small library of image files, made from nothing, for a first look.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "commands.h"
#include "shared.h"
#include "files/text_encoding.h"
#include "host_path.h"

namespace fs = std::filesystem;

namespace {

// Builds a demo library from nothing: each DemoImage becomes a 16x16 one-colour PNG in the player
// folder's Artwork folder, assembled by hand from Chunk, BigEndian and Crc32 with no image
// library, and kDemoLibrary's fixed text is written beside them as the library file. MakeDemo
// claims the library lock before writing anything and refuses when a library already exists, so a
// demo never replaces one.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    // Bitwise reflected CRC-32: (0u - (crc & 1)) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is XORed in only then, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A PNG chunk: data length, four-letter type, data, then the CRC taken over type and data but not
// the length.
std::string Chunk(const std::string& type, const std::string& data) {
  return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A 16x16 PNG of one colour, its pixels stored uncompressed.
std::string SolidPng(uint8_t red, uint8_t green, uint8_t blue) {
  const int side = 16;
  std::string pixels;
  for (int y = 0; y < side; ++y) {
    pixels += '\0';  // no filter
    for (int x = 0; x < side; ++x) pixels += {static_cast<char>(red), static_cast<char>(green),
                                              static_cast<char>(blue)};
  }
  // Adler-32 over the raw scanlines, which the zlib stream must end with; 65521 is the largest
  // prime below 65536.
  uint32_t a = 1, b = 0;
  for (unsigned char c : pixels) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // 16 rows of one filter byte and 48 colour bytes give 784, within a stored block's 16-bit limit;
  // that length follows the header low byte first, then its one's complement.
  const auto length = static_cast<uint16_t>(pixels.size());
  std::string zlib = "\x78\x01\x01";  // one final stored block
  zlib += {static_cast<char>(length), static_cast<char>(length >> 8),
           static_cast<char>(~length), static_cast<char>(~length >> 8)};
  zlib += pixels + BigEndian((b << 16) | a);
  // Width and height, then the five one-byte IHDR fields: 8-bit samples, colour type 2 (red,
  // green, blue), and zero compression, filter and interlace; the explicit length 5 keeps the zero
  // bytes.
  const std::string header = BigEndian(side) + BigEndian(side) + std::string("\x08\x02\0\0\0", 5);
  return "\x89PNG\r\n\x1A\n" + Chunk("IHDR", header) + Chunk("IDAT", zlib) + Chunk("IEND", "");
}

struct DemoImage {
  const char* file;
  uint8_t red, green, blue;
};

// Each file name here is what kDemoLibrary's artwork entries point to under Artwork/.
const DemoImage kDemoImages[] = {
    {"morning.png", 250, 200, 80}, {"coffee-front.png", 120, 70, 30},
    {"coffee-back.png", 90, 50, 20}, {"harbour.png", 40, 90, 160},
    {"harbour-back.png", 30, 60, 120}, {"harbour-inlay.png", 200, 200, 210},
    {"fog.png", 150, 150, 150},
};

// The demo: a run whose first track has art, one where only the second has it (three items),
// a follow track with two items, a name with an accent, a name longer than 40 characters,
// two-digit numbers, and at the end an album with no art at all.
const char kDemoLibrary[] = R"({
  "current": 101,
  "tracks": [
    {"id": 101, "number": 1, "name": "Sunrise", "album": "Morning Light", "artist": "Ann Lee", "artwork": ["Artwork/morning.png"]},
    {"id": 102, "number": 2, "name": "Coffee", "album": "Morning Light", "artist": "Ann Lee", "artwork": ["Artwork/coffee-front.png", "Artwork/coffee-back.png"]},
    {"id": 103, "number": 3, "name": "Café Terrace", "album": "Morning Light", "artist": "Ann Lee", "artwork": []},
    {"id": 209, "number": 9, "name": "Low Tide", "album": "Harbour Songs", "artist": "The Quays", "artwork": []},
    {"id": 210, "number": 10, "name": "Gulls Over the Breakwater at Half Past Four", "album": "Harbour Songs", "artist": "The Quays", "artwork": ["Artwork/harbour.png", "Artwork/harbour-back.png", "Artwork/harbour-inlay.png"]},
    {"id": 211, "number": 11, "name": "Lighthouse", "album": "Harbour Songs", "artist": "The Quays", "artwork": []},
    {"id": 212, "number": 12, "name": "Fog", "album": "Harbour Songs", "artist": "The Quays", "artwork": ["Artwork/fog.png"]},
    {"id": 301, "number": 1, "name": "Sketch", "album": "Unfinished", "artist": null, "artwork": []},
    {"id": 302, "number": 2, "name": "Hum", "album": "Unfinished", "artist": null, "artwork": []}
  ]
}
)";

}  // namespace

int MakeDemo() {
  const fs::path folder = HostPath(kPlayerFolder);
  std::error_code failure;
  // The error is not acted on here; it makes `written` false below, so the demo is then reported
  // as not written.
  fs::create_directories(folder / "Artwork", failure);
  std::unique_ptr<LibraryLock> lock;
  // The lock is taken before the existence check, so the check and the writes that follow happen
  // while this command owns the library.
  if (!ClaimLibrary(folder, &lock)) return 1;
  if (Library::Exists(folder.string())) {
    std::cerr << "player-library: " << Printable((folder / kLibraryFile).string())
              << " already exists; remove it or choose another DRIVE_C\n";
    return 1;
  }
  bool written = !failure;
  for (const DemoImage& image : kDemoImages) {
    std::ofstream out(folder / "Artwork" / image.file, std::ios::binary);
    out << SolidPng(image.red, image.green, image.blue);
    written = written && out.good();
  }
  // Whether this write worked is judged by Library::Exists below rather than by the stream.
  std::ofstream(folder / kLibraryFile, std::ios::binary) << kDemoLibrary;
  if (!written || !Library::Exists(folder.string())) {
    std::cerr << "player-library: cannot write the demo library into " << Printable(folder.string()) << "\n";
    return 1;
  }
  std::cout << "Demo library written to " << Printable(folder.string()) << "\n";
  return 0;
}
