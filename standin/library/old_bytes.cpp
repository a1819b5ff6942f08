// A recipe is a header, then steps that lay the old bytes end to end:
//   "artwork-recipe 1\n"
//   old size (8 bytes), old checksum (16), new size (8), new checksum (16)
//   the number of pictures, units and pieces (4), each: its size (8), its hash's length (1)
//          and hash
//   steps: 'C' source (1) offset (8) length (8): bytes of the new file (source 0) or of a
//          picture, unit or piece (1 and on); 'L' length (8) bytes: bytes of the recipe's own;
//          'F' byte (1) length (8): one byte repeated (padding)
// Numbers are little-endian; checksums are XXH3's 128 bits.
#include "library/old_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "files/image.h"

namespace {

const char kMagic[] = "artwork-recipe 1\n";
constexpr size_t kMagicLength = sizeof kMagic - 1;
// Runs shorter than a block are the recipe's own bytes; so are runs of one byte this long.
// Every other block of the sources is looked for: a run alike of 95 bytes or more is found.
constexpr size_t kBlock = 32;
constexpr size_t kIndexEvery = 2 * kBlock;
constexpr size_t kFillAtLeast = 16;
// Runs of its own this long are pieces kept apart, once per content: an old picture field whose
// picture the file held in another form (base64, in an Ogg comment), alike in an album's files.
constexpr size_t kPieceAtLeast = 4096;
// The most padding, and the largest picture, a file's old bytes are taken to have had: more
// than any tag holds (an ID3v2 tag's size has 28 bits).
constexpr uint64_t kMaxPadding = 256ull << 20;
constexpr uint64_t kMaxPicture = 256ull << 20;

void PutNumber(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}

std::string Checksum(const std::string& bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  std::string out;
  PutNumber(out, hash.low64, 8);
  PutNumber(out, hash.high64, 8);
  return out;
}

// A polynomial hash of `kBlock` bytes, rolled one byte on at a time: the sum of each byte times
// kFactor to the power of the bytes after it, summed term by term (the products do not wait on
// each other, as they do by Horner's rule).
constexpr uint64_t kFactor = 0x100000001B3ull;
struct Powers {
  uint64_t of[kBlock];
};
constexpr Powers kPowers = [] {
  Powers powers{};
  uint64_t power = 1;
  for (size_t i = kBlock; i-- > 0; power *= kFactor) powers.of[i] = power;
  return powers;
}();
uint64_t BlockHash(const char* at) {
  uint64_t hash = 0;
  for (size_t i = 0; i < kBlock; ++i) hash += static_cast<uint8_t>(at[i]) * kPowers.of[i];
  return hash;
}
// kFactor to the power kBlock - 1: the weight of a block's first byte.
constexpr uint64_t kLeading = kPowers.of[0];

// How many bytes `a` and `b` have alike from their start, up to `most`: compared a stride at a
// time first, as most of what is compared is alike (the audio, a picture).
constexpr size_t kStride = 64;
size_t Same(const char* a, const char* b, size_t most) {
  size_t same = 0;
  while (most - same >= kStride && std::memcmp(a + same, b + same, kStride) == 0) same += kStride;
  while (same < most && a[same] == b[same]) ++same;
  return same;
}

// The blocks of the sources, by their hash: one array, a slot for each hash, each slot the top
// bits of its block's hash and the block's number (four bytes a slot, sixteen a block). Filling
// a slot is a single store that waits on nothing, where probing for a free one waited on each
// slot read. A block whose slot a later addition takes is not found; a run alike is found by its
// other blocks.
class BlockTable {
 public:
  // Whether a table for `blocks` blocks can be made.
  bool Make(size_t blocks) {
    if (blocks >= kNoBlock) return false;
    slots_.assign(std::max<size_t>(16, 4 * blocks), 0);  // not rounded up: it may be large
    return true;
  }
  void Add(uint64_t hash, size_t block) {
    slots_[Slot(hash)] = Tag(hash) | static_cast<uint32_t>(block + 1);
  }
  // The number of a block of hash `hash`; false for none.
  bool Find(uint64_t hash, size_t* block) const {
    if (slots_.empty()) return false;
    const uint32_t slot = slots_[Slot(hash)];
    if (slot == 0 || (slot & ~kNoBlock) != Tag(hash)) return false;
    *block = (slot & kNoBlock) - 1;
    return true;
  }

 private:
  static constexpr uint32_t kNoBlock = (uint32_t{1} << 28) - 1;
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) & ~kNoBlock; }
  // The top bits of the hash, mixed (the polynomial's low bits are weak), scaled to the slots.
  size_t Slot(uint64_t hash) const {
    return static_cast<size_t>(((hash * 0x9E3779B97F4A7C15ull) >> 32) * slots_.size() >> 32);
  }
  std::vector<uint32_t> slots_;
};

// The steps for the bytes `bytes` of the recipe's own: runs of one byte as fills.
void PutLiteral(std::string& out, const char* bytes, size_t length) {
  size_t plain = 0;  // where the bytes not yet put begin
  for (size_t at = 0; at < length;) {
    size_t run = 1;
    while (at + run < length && bytes[at + run] == bytes[at]) ++run;
    if (run >= kFillAtLeast) {
      if (at > plain) {
        out += 'L';
        PutNumber(out, at - plain, 8);
        out.append(bytes + plain, at - plain);
      }
      out += 'F';
      out += bytes[at];
      PutNumber(out, run, 8);
      plain = at + run;
    }
    at += run;
  }
  if (length > plain) {
    out += 'L';
    PutNumber(out, length - plain, 8);
    out.append(bytes + plain, length - plain);
  }
}

void PutCopy(std::string& out, size_t source, uint64_t offset, uint64_t length) {
  out += 'C';
  out += static_cast<char>(source);
  PutNumber(out, offset, 8);
  PutNumber(out, length, 8);
}

// Reads a recipe's numbers and bytes, never past its end.
struct Reader {
  const std::string& bytes;
  size_t at = 0;
  bool failed = false;
  uint64_t Number(int width) {
    if (failed || bytes.size() - at < static_cast<size_t>(width)) {
      failed = true;
      return 0;
    }
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    at += width;
    return value;
  }
  std::string Bytes(uint64_t length) {
    if (failed || bytes.size() - at < length) {
      failed = true;
      return "";
    }
    std::string out = bytes.substr(at, length);
    at += length;
    return out;
  }
};

struct Header {
  uint64_t oldSize = 0, newSize = 0;
  std::string oldChecksum, newChecksum;
  std::vector<EmbeddedPicture> pictures;
};

std::optional<Header> ReadHeader(Reader& in) {
  Header header;
  if (in.Bytes(kMagicLength) != kMagic) return std::nullopt;
  header.oldSize = in.Number(8);
  header.oldChecksum = in.Bytes(16);
  header.newSize = in.Number(8);
  header.newChecksum = in.Bytes(16);
  const uint64_t count = in.Number(4);
  for (uint64_t i = 0; i < count && !in.failed; ++i) {
    EmbeddedPicture picture;
    picture.size = in.Number(8);
    picture.hash = in.Bytes(in.Number(1));
    header.pictures.push_back(std::move(picture));
  }
  if (in.failed || header.pictures.size() > 254) return std::nullopt;
  return header;
}

}  // namespace

std::string MakeRecipe(const std::string& before, const std::string& after,
                       const std::vector<HeldPicture>& pictures, std::vector<std::string> units,
                       std::vector<std::string>* pieces) {
  // Sources: the new bytes, the pictures, the units, then the pieces (at most 254 besides the
  // new bytes).
  std::vector<const std::string*> sources = {&after};
  std::vector<EmbeddedPicture> named;
  for (const HeldPicture& held : pictures)
    if (held.bytes && named.size() < 254) {
      named.push_back(held.picture);
      sources.push_back(held.bytes);
    }
  const size_t firstUnit = sources.size();
  for (const std::string& unit : units)
    if (named.size() < 254) {
      named.push_back({"", 0, "", unit.size(), ContentHash(unit)});
      sources.push_back(&unit);
    }
  std::vector<bool> used(sources.size());
  pieces->clear();
  std::unordered_map<std::string, size_t> pieceSources;  // by content hash
  std::string out;
  // The bytes `bytes` of the recipe's own: a long run as a piece, kept apart.
  const auto putOwnBytes = [&](const char* bytes, size_t length) {
    if (length < kPieceAtLeast || named.size() >= 254) return PutLiteral(out, bytes, length);
    std::string piece(bytes, length);
    const std::string hash = ContentHash(piece);
    auto [found, added] = pieceSources.emplace(hash, named.size() + 1);
    if (added) {
      named.push_back({"", 0, "", length, hash});
      pieces->push_back(std::move(piece));
    }
    PutCopy(out, found->second, 0, length);
  };
  // The bytes the two share at their start and end are copied; those between are found, block
  // by block, in the new bytes between or in the pictures, else kept here.
  const size_t shorter = std::min(before.size(), after.size());
  const size_t prefix = Same(before.data(), after.data(), shorter);
  size_t suffix = 0;
  while (shorter - prefix - suffix >= kStride &&
         std::memcmp(before.data() + before.size() - suffix - kStride,
                     after.data() + after.size() - suffix - kStride, kStride) == 0)
    suffix += kStride;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  if (prefix) PutCopy(out, 0, 0, prefix);
  const size_t end = before.size() - suffix;
  // The blocks of the sources where the old bytes between may be found, by hash (the first of
  // each hash is kept): the pictures and units whole; of the new bytes, those between what the
  // two share, and when those are many, only near their ends. What the new bytes took of the old
  // stands there (what was put in, most often a picture, stands on one side of it), and indexing
  // a large new picture that the old bytes cannot hold cost more than the rest of the recipe.
  const uint64_t near = std::max<uint64_t>(4 * (end - prefix), 64 << 10);
  std::vector<std::pair<size_t, size_t>> ranges(sources.size());  // of the source's bytes
  for (size_t source = 0; source < sources.size(); ++source)
    ranges[source] = {0, sources[source]->size()};
  ranges[0] = {prefix, after.size() - suffix};
  if (ranges[0].second - ranges[0].first > 2 * near) {
    ranges.push_back({ranges[0].second - near, ranges[0].second});
    ranges[0].second = ranges[0].first + near;
  }
  const auto sourceOf = [&](size_t range) { return range < sources.size() ? range : 0; };
  // The blocks are numbered range by range: block k of a range stands k * kIndexEvery bytes into
  // it.
  std::vector<size_t> firstBlock;  // of each range
  size_t count = 0;
  for (const auto& [from, to] : ranges) {
    firstBlock.push_back(count);
    if (to - from >= kBlock) count += (to - from - kBlock) / kIndexEvery + 1;
  }
  BlockTable blocks;
  // Added last first, so that of blocks alike the first is found.
  if (end - prefix >= kBlock && blocks.Make(count))
    for (size_t range = ranges.size(); range-- > 0;) {
      const auto [from, to] = ranges[range];
      const char* const data = sources[sourceOf(range)]->data() + from;
      for (size_t block = to - from >= kBlock ? (to - from - kBlock) / kIndexEvery + 1 : 0;
           block-- > 0;)
        blocks.Add(BlockHash(data + block * kIndexEvery), firstBlock[range] + block);
    }
  size_t own = prefix;  // where the bytes not yet put begin
  size_t at = prefix;
  uint64_t hash = end - at >= kBlock ? BlockHash(before.data() + at) : 0;
  while (end - at >= kBlock) {
    if (size_t block = 0; blocks.Find(hash, &block)) {
      const size_t range = static_cast<size_t>(
          std::upper_bound(firstBlock.begin(), firstBlock.end(), block) - firstBlock.begin() - 1);
      const size_t source = sourceOf(range);
      const size_t offset = ranges[range].first + (block - firstBlock[range]) * kIndexEvery;
      const std::string& bytes = *sources[source];
      if (std::memcmp(bytes.data() + offset, before.data() + at, kBlock) == 0) {
        size_t from = offset, start = at, length = kBlock;
        for (; start > own && from > 0 && before[start - 1] == bytes[from - 1]; ++length)
          --start, --from;
        length += Same(before.data() + start + length, bytes.data() + from + length,
                       std::min(end - start - length, bytes.size() - from - length));
        putOwnBytes(before.data() + own, start - own);
        PutCopy(out, source, from, length);
        used[source] = true;
        at = own = start + length;
        if (end - at >= kBlock) hash = BlockHash(before.data() + at);
        continue;
      }
    }
    if (end - at > kBlock)
      hash = (hash - kLeading * static_cast<uint8_t>(before[at])) * kFactor +
             static_cast<uint8_t>(before[at + kBlock]);
    ++at;
  }
  putOwnBytes(before.data() + own, end - own);
  if (suffix) PutCopy(out, 0, after.size() - suffix, suffix);
  // The units the steps take bytes of are kept as pieces.
  for (size_t source = firstUnit; source < used.size(); ++source)
    if (used[source]) pieces->push_back(std::move(units[source - firstUnit]));
  std::string header = kMagic;
  PutNumber(header, before.size(), 8);
  header += Checksum(before);
  PutNumber(header, after.size(), 8);
  header += Checksum(after);
  PutNumber(header, named.size(), 4);
  for (const EmbeddedPicture& picture : named) {
    PutNumber(header, picture.size, 8);
    PutNumber(header, picture.hash.size(), 1);
    header += picture.hash;
  }
  return header + out;
}

bool RecipeFits(const std::string& recipe, const std::string& now) {
  Reader in{recipe};
  const std::optional<Header> header = ReadHeader(in);
  return header && header->newSize == now.size() && header->newChecksum == Checksum(now);
}

std::optional<std::string> FollowRecipe(
    const std::string& recipe, const std::string& now,
    const std::function<std::optional<std::string>(const EmbeddedPicture&)>& pictureBytes,
    std::string* error) {
  const auto fail = [error](const char* why) -> std::optional<std::string> {
    *error = why;
    return std::nullopt;
  };
  Reader in{recipe};
  const std::optional<Header> header = ReadHeader(in);
  if (!header) return fail("its record in the history is damaged");
  if (header->newSize != now.size() || header->newChecksum != Checksum(now))
    return fail("it changed since that run");
  // The old bytes are the new ones, the pictures and the recipe's own, padding aside: a size
  // past all of those is a damaged one (and must not be asked of memory).
  uint64_t limit = now.size() + recipe.size() + kMaxPadding;
  for (const EmbeddedPicture& picture : header->pictures)
    limit += std::min<uint64_t>(picture.size, kMaxPicture);
  if (header->oldSize > limit) return fail("its record in the history is damaged");
  std::vector<std::optional<std::string>> pictures(header->pictures.size());
  std::string out;
  out.reserve(std::min<uint64_t>(header->oldSize, now.size() + recipe.size()));
  while (in.at < recipe.size()) {
    const char step = recipe[in.at++];
    if (step == 'C') {
      const size_t source = in.Number(1);
      const uint64_t offset = in.Number(8), length = in.Number(8);
      if (in.failed || source > pictures.size()) return fail("its record in the history is damaged");
      if (source > 0 && !pictures[source - 1]) {
        pictures[source - 1] = pictureBytes(header->pictures[source - 1]);
        if (!pictures[source - 1]) return fail("a picture it held is no longer kept in the history");
      }
      const std::string& bytes = source == 0 ? now : *pictures[source - 1];
      if (offset > bytes.size() || length > bytes.size() - offset ||
          length > header->oldSize - out.size())
        return fail("its record in the history is damaged");
      out.append(bytes, offset, length);
    } else if (step == 'L') {
      const uint64_t length = in.Number(8);
      if (length > header->oldSize - out.size()) return fail("its record in the history is damaged");
      out += in.Bytes(length);
    } else if (step == 'F') {
      const char byte = static_cast<char>(in.Number(1));
      const uint64_t length = in.Number(8);
      if (length > header->oldSize - out.size()) return fail("its record in the history is damaged");
      out.append(length, byte);
    } else {
      return fail("its record in the history is damaged");
    }
    if (in.failed) return fail("its record in the history is damaged");
  }
  if (out.size() != header->oldSize || Checksum(out) != header->oldChecksum)
    return fail("its old bytes, made again, do not match their checksum");
  return out;
}
