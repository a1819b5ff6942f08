// Each format's tag is walked unit by unit (frame, block, field, atom); the units that are not
// pictures are copied as they stand, the pictures rendered here.
#include "library/tag_pictures.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "files/image.h"
#include "files/text_encoding.h"

namespace {

using Pictures = std::vector<FilePicture>;

std::optional<std::string> Refused(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

uint8_t Byte(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// The number in the `width` bytes at `at`, most significant first or, with `little`, last.
uint64_t Number(std::string_view bytes, size_t at, int width, bool little = false) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 8) | Byte(bytes, at + (little ? width - 1 - i : i));
  return value;
}

std::string Bytes(uint64_t value, int width, bool little = false) {
  std::string bytes(width, '\0');
  for (int i = 0; i < width; ++i)
    bytes[little ? i : width - 1 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

void Put(std::string& bytes, size_t at, uint64_t value, int width, bool little = false) {
  bytes.replace(at, width, Bytes(value, width, little));
}

// Appends `parts` to `out`, one after the other, making room for them once: a part may be a
// picture, and growing the bytes as they come would take half as much room again.
template <class Parts>
void AppendAll(std::string& out, const Parts& parts) {
  size_t size = out.size();
  for (const std::string_view part : parts) size += part.size();
  out.reserve(size);
  for (const std::string_view part : parts) out.append(part);
}
void AppendAll(std::string& out, std::initializer_list<std::string_view> parts) {
  AppendAll<std::initializer_list<std::string_view>>(out, parts);
}

// ID3v2's sizes: seven bits a byte.
uint32_t Syncsafe(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 7) | (Byte(bytes, at + i) & 0x7F);
  return value;
}

std::string SyncsafeBytes(uint32_t value) {
  return {static_cast<char>((value >> 21) & 0x7F), static_cast<char>((value >> 14) & 0x7F),
          static_cast<char>((value >> 7) & 0x7F), static_cast<char>(value & 0x7F)};
}

// ID3v2's unsynchronisation: a zero byte after each 0xFF that could be read as the start of an
// MPEG frame (or that ends the bytes), taken out again when reading.
std::string Unsynchronised(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (Byte(bytes, i) == 0xFF && (i + 1 == bytes.size() || Byte(bytes, i + 1) == 0 ||
                                   Byte(bytes, i + 1) >= 0xE0))
      out += '\0';
  }
  return out;
}

std::string Resynchronised(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (Byte(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0') ++i;
  }
  return out;
}

// A picture's description as ID3v2 version `major` keeps text: Latin-1 where it can be, else
// UTF-8 (2.4) or UTF-16 (2.2, 2.3); its encoding byte first, its terminator last.
std::string Id3Text(const std::string& text, int major) {
  const std::u16string wide = Utf8ToUtf16(text);
  bool latin1 = true;
  for (char16_t c : wide) latin1 = latin1 && c <= 0xFF;
  if (latin1) {
    std::string out(1, '\0');
    for (char16_t c : wide) out += static_cast<char>(c);
    return out + std::string(1, '\0');
  }
  if (major == 4) return "\x03" + text + std::string(1, '\0');
  std::string out = "\x01\xFF\xFE";
  for (char16_t c : wide) out += Bytes(c, 2, true);
  return out + std::string(2, '\0');
}

// The picture frame of `picture` in an ID3v2 tag of version `major`, its content
// unsynchronised (and the frame saying so) when `unsynchronised` (2.4), its size in eight bits a
// byte when `plainSize` (2.4, as the tag's other frames count theirs): the frame's bytes before
// the picture's, and after them the picture's own bytes, or nothing when the frame holds them in
// another form (unsynchronised), so that the picture is copied once, into the new file.
std::optional<std::pair<std::string, std::string_view>> Id3PictureFrame(
    const FilePicture& picture, int major, bool unsynchronised, bool plainSize,
    std::string* error) {
  const auto refused = [error](std::string reason) {
    Refused(error, std::move(reason));
    return std::nullopt;
  };
  const std::string type(1, static_cast<char>(picture.type));
  if (major == 2) {
    // Version 2.2 names the image's format in three letters instead of its MIME type.
    const std::string format = picture.mime == "image/jpeg" ? "JPG"
                               : picture.mime == "image/png" ? "PNG"
                               : picture.mime == "image/gif" ? "GIF"
                               : picture.mime == "image/bmp" ? "BMP" : "";
    if (format.empty())
      return refused("an ID3v2.2 tag, which cannot hold a picture of type " + picture.mime);
    const std::string text = Id3Text(picture.description, 2);
    const size_t size = text.size() + 4 + picture.bytes.size();
    if (size >= (1u << 24)) return refused("a picture too large for its ID3v2.2 tag");
    return std::pair("PIC" + Bytes(size, 3) + text.substr(0, 1) + format + type + text.substr(1),
                     std::string_view(picture.bytes));
  }
  const std::string text = Id3Text(picture.description, major);
  const std::string head = text.substr(0, 1) + picture.mime + std::string(1, '\0') + type +
                           text.substr(1);
  const size_t length = head.size() + picture.bytes.size();
  if (major == 3)
    return std::pair("APIC" + Bytes(length, 4) + std::string(2, '\0') + head,
                     std::string_view(picture.bytes));
  std::string content;  // unsynchronised, whole
  if (unsynchronised) {
    AppendAll(content, {head, picture.bytes});
    content = Unsynchronised(content);
  }
  const size_t size = unsynchronised ? content.size() : length;
  if (size >= (1u << 28)) return refused("a picture too large for its ID3v2 tag");
  const std::string header =
      "APIC" + (plainSize ? Bytes(size, 4) : SyncsafeBytes(static_cast<uint32_t>(size))) +
      std::string(1, '\0') + std::string(1, unsynchronised ? '\x02' : '\0');
  if (unsynchronised) return std::pair(header + content, std::string_view());
  return std::pair(header + head, std::string_view(picture.bytes));
}

// How a version 2.4 tag counts its frames' sizes: seven bits a byte, as the version says; eight,
// as some writers (iTunes among them) did; or either, frame by frame (eight where a byte has its
// top bit set). Earlier versions count eight.
enum class FrameSizes { kSyncsafe, kPlain, kEither };

// The frames of the ID3v2 tag body `body` (unsynchronisation taken out) from `at`, each whole,
// header included; nothing when they do not lie end to end with only padding after them.
std::optional<std::vector<std::string_view>> Id3Frames(std::string_view body, size_t at,
                                                       int major, FrameSizes sizes) {
  std::vector<std::string_view> frames;
  const size_t header = major == 2 ? 6 : 10, idLength = major == 2 ? 3 : 4;
  while (at + header <= body.size() && body[at] != '\0') {
    for (size_t i = 0; i < idLength; ++i) {
      const char c = body[at + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    }
    uint64_t size = major == 2 ? Number(body, at + 3, 3) : Number(body, at + 4, 4);
    if (major == 4 && sizes != FrameSizes::kPlain) {
      const bool syncsafe = (size & 0x80808080) == 0;
      if (syncsafe) size = Syncsafe(body, at + 4);
      else if (sizes == FrameSizes::kSyncsafe) return std::nullopt;
    }
    if (at + header + size > body.size()) return std::nullopt;
    frames.push_back(body.substr(at, header + size));
    at += header + size;
  }
  for (; at < body.size(); ++at)
    if (body[at] != '\0') return std::nullopt;
  return frames;
}

// The length of the ID3v2 tag at the start of `bytes`, footer included; 0 when none is there.
size_t Id3TagLength(std::string_view bytes) {
  if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return 0;
  const size_t length = 10 + Syncsafe(bytes, 6) + ((Byte(bytes, 5) & 0x10) && Byte(bytes, 3) == 4 ? 10 : 0);
  return length <= bytes.size() ? length : 0;
}

// The ID3v2 tag `tag` (empty: none) with `pictures` as its picture frames, `after` after it.
std::optional<std::string> WithId3Pictures(std::string_view tag, const Pictures& pictures,
                                           std::string* error, size_t* removed,
                                           std::string_view after = {}) {
  int major = 4, revision = 0, flags = 0;
  std::string_view body;  // the tag after its header, unsynchronisation taken out
  std::string resynchronised;  // that body, where the tag had it unsynchronised
  std::string_view extended;
  size_t oldSize = 0;  // the tag's size, padding included, header and footer not
  std::vector<std::string_view> frames;
  std::optional<size_t> picturesAt;
  bool plainSizes = false;
  if (!tag.empty()) {
    if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0)
      return Refused(error, "a file whose ID3v2 tag is damaged");
    major = Byte(tag, 3);
    revision = Byte(tag, 4);
    flags = Byte(tag, 5);
    oldSize = Syncsafe(tag, 6);
    if (major < 2 || major > 4) return Refused(error, "a file with an ID3v2." + std::to_string(major) + " tag");
    if (10 + oldSize > tag.size()) return Refused(error, "a file whose ID3v2 tag is damaged");
    body = tag.substr(10, oldSize);
    if (major == 2 && (flags & 0x40)) return Refused(error, "a file with a compressed ID3v2.2 tag");
    if (major <= 3 && (flags & 0x80)) {
      resynchronised = Resynchronised(body);
      body = resynchronised;
    }
    size_t at = 0;
    if (major >= 3 && (flags & 0x40)) {
      // An extended header stays as it is, unless it holds a checksum of the frames.
      if (body.size() < 6) return Refused(error, "a file whose ID3v2 tag is damaged");
      const size_t length = major == 3 ? 4 + Number(body, 0, 4) : Syncsafe(body, 0);
      if (length < 6 || length > body.size()) return Refused(error, "a file whose ID3v2 tag is damaged");
      if (major == 3 ? (Byte(body, 4) & 0x80) : (Byte(body, 5) & 0x20))
        return Refused(error, "a file whose ID3v2 tag holds a checksum of its frames");
      extended = body.substr(0, length);
      at = length;
    }
    // A 2.4 tag whose frames all read in seven bits a byte is taken so; one whose frames read
    // only in eight is such a tag, and its new frames count so too (mutagen reads it whole so).
    std::optional<std::vector<std::string_view>> all;
    if (major == 4) {
      all = Id3Frames(body, at, major, FrameSizes::kSyncsafe);
      if (!all) {
        all = Id3Frames(body, at, major, FrameSizes::kPlain);
        plainSizes = all.has_value();
      }
    }
    if (!all) all = Id3Frames(body, at, major, FrameSizes::kEither);
    if (!all) return Refused(error, "a file whose ID3v2 tag is damaged");
    for (const std::string_view frame : *all) {
      if (frame.compare(0, major == 2 ? 3 : 4, major == 2 ? "PIC" : "APIC") == 0) {
        if (!picturesAt) picturesAt = frames.size();
        if (removed) ++*removed;
      } else {
        frames.push_back(frame);
      }
    }
  }
  std::vector<std::pair<std::string, std::string_view>> made;
  for (const FilePicture& picture : pictures) {
    auto frame = Id3PictureFrame(picture, major, major == 4 && (flags & 0x80), plainSizes, error);
    if (!frame) return std::nullopt;
    made.push_back(std::move(*frame));
  }
  std::vector<std::string_view> parts;  // of the picture frames, in order
  for (const auto& [head, bytes] : made) parts.insert(parts.end(), {head, bytes});
  frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(picturesAt.value_or(frames.size())),
                parts.begin(), parts.end());
  frames.insert(frames.begin(), extended);
  // The tag's content: its frames as they are, or unsynchronised as one.
  std::string unsynchronised;
  if (major <= 3 && (flags & 0x80)) {
    std::string joined;
    AppendAll(joined, frames);
    unsynchronised = Unsynchronised(joined);
    frames = {unsynchronised};
  }
  size_t length = 0;
  for (const std::string_view frame : frames) length += frame.size();
  const bool footer = major == 4 && (flags & 0x10);
  // The tag keeps its size where the frames fit in it; a footer allows no padding.
  const size_t size = !footer && length <= oldSize ? oldSize : length;
  if (size >= (1u << 28)) return Refused(error, "pictures too large for an ID3v2 tag");
  const std::string fields = std::string(1, static_cast<char>(major)) +
                             std::string(1, static_cast<char>(revision)) +
                             std::string(1, static_cast<char>(flags)) +
                             SyncsafeBytes(static_cast<uint32_t>(size));
  std::string out;
  out.reserve(10 + size + (footer ? 10 : 0) + after.size());
  out += "ID3" + fields;
  for (const std::string_view frame : frames) out.append(frame);
  out.append(size - length, '\0');
  if (footer) out += "3DI" + fields;
  out.append(after);
  return out;
}

// What a FLAC picture block's content holds before the picture's bytes (FLAC and Vorbis
// comments keep pictures so).
std::string FlacPictureHead(const FilePicture& picture) {
  const Dimensions size = DimensionsOf(picture.bytes);
  return Bytes(static_cast<uint32_t>(picture.type), 4) + Bytes(picture.mime.size(), 4) +
         picture.mime + Bytes(picture.description.size(), 4) + picture.description +
         Bytes(static_cast<uint32_t>(size.width), 4) + Bytes(static_cast<uint32_t>(size.height), 4) +
         Bytes(static_cast<uint32_t>(size.depth), 4) + Bytes(0, 4) +
         Bytes(picture.bytes.size(), 4);
}

// The size of a FLAC picture block's content: its head and the picture's bytes.
size_t FlacPictureSize(const FilePicture& picture) {
  return 32 + picture.mime.size() + picture.description.size() + picture.bytes.size();
}

const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends `bytes` in base64 to `out`: twelve bits at a time, the two digits they make read
// from a table (a picture's field is written for every Ogg file that takes it).
void AppendBase64(std::string_view bytes, std::string& out) {
  static const auto pairs = [] {
    std::array<char, 2 * 4096> made{};
    for (size_t i = 0; i < 4096; ++i) {
      made[2 * i] = kBase64Digits[i >> 6];
      made[2 * i + 1] = kBase64Digits[i & 63];
    }
    return made;
  }();
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data() + start;
  size_t i = 0;
  for (; bytes.size() - i >= 3; i += 3, to += 4) {
    const uint32_t group = (Byte(bytes, i) << 16) | (Byte(bytes, i + 1) << 8) | Byte(bytes, i + 2);
    std::memcpy(to, &pairs[2 * (group >> 12)], 2);
    std::memcpy(to + 2, &pairs[2 * (group & 4095)], 2);
  }
  if (i < bytes.size()) {  // one or two bytes left: "==" or "=" after them
    const bool two = bytes.size() - i == 2;
    const uint32_t group = (Byte(bytes, i) << 16) | (two ? Byte(bytes, i + 1) << 8 : 0);
    to[0] = kBase64Digits[group >> 18];
    to[1] = kBase64Digits[(group >> 12) & 63];
    if (two) to[2] = kBase64Digits[(group >> 6) & 63];
  }
}

// Appends `head` and `rest`, one after the other, in base64 to `out`, without joining them.
void AppendBase64(std::string_view head, std::string_view rest, std::string& out) {
  const size_t whole = head.size() / 3 * 3;
  AppendBase64(head.substr(0, whole), out);
  std::string between(head.substr(whole));  // the group across the two
  const size_t taken = between.empty() ? 0 : std::min(rest.size(), 3 - between.size());
  between.append(rest.substr(0, taken));
  AppendBase64(between, out);
  AppendBase64(rest.substr(taken), out);
}

// The key of the comment field `field` ("KEY=value"), in upper case; empty for none.
std::string FieldKey(std::string_view field) {
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos) return "";
  std::string key(field.substr(0, equals));
  for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return key;
}

// Whether a comment field of key `key` (FieldKey), or the field `field`, is a picture: its key,
// in any case, is METADATA_BLOCK_PICTURE or COVERART.
bool IsPictureKey(const std::string& key) {
  return key == "METADATA_BLOCK_PICTURE" || key == "COVERART";
}
bool IsPictureField(std::string_view field) { return IsPictureKey(FieldKey(field)); }

// Whether the Vorbis comment `comment` (its vendor string, its count, its fields; FLAC's
// comment block) holds a picture field. A comment that cannot be read holds none.
bool HasPictureField(const std::string& comment) {
  if (comment.size() < 8) return false;
  size_t at = 4 + Number(comment, 0, 4, true);
  if (at + 4 > comment.size()) return false;
  const uint64_t count = Number(comment, at, 4, true);
  at += 4;
  for (uint64_t i = 0; i < count && at + 4 <= comment.size(); ++i) {
    const size_t length = Number(comment, at, 4, true);
    if (length > comment.size() - at - 4) return false;
    if (IsPictureField(std::string_view(comment).substr(at + 4, length))) return true;
    at += 4 + length;
  }
  return false;
}

// An MP4 atom: where it starts, its header's length and its whole length.
struct Atom {
  size_t at = 0, header = 0, length = 0;
  std::string type;
  size_t end() const { return at + length; }
};

// The atoms between `begin` and `end` of `file`; nothing when one runs past `end`.
std::optional<std::vector<Atom>> Atoms(const std::string& file, size_t begin, size_t end) {
  std::vector<Atom> atoms;
  for (size_t at = begin; at + 8 <= end;) {
    Atom atom{at, 8, Number(file, at, 4), file.substr(at + 4, 4)};
    if (atom.length == 1) {
      if (at + 16 > end) return std::nullopt;
      atom.header = 16;
      const uint64_t length = Number(file, at + 8, 8);
      if (length > end - at) return std::nullopt;
      atom.length = length;
    } else if (atom.length == 0) {
      atom.length = end - at;
    }
    if (atom.length < atom.header || atom.length > end - at) return std::nullopt;
    atoms.push_back(atom);
    at = atom.end();
  }
  return atoms;
}

const Atom* Find(const std::vector<Atom>& atoms, const char* type) {
  for (const Atom& atom : atoms)
    if (atom.type == type) return &atom;
  return nullptr;
}

// The path moov/udta/meta/ilst in `file`, outermost first; empty when it has none.
std::vector<Atom> ItemListPath(const std::string& file) {
  std::vector<Atom> path;
  std::optional<std::vector<Atom>> level = Atoms(file, 0, file.size());
  for (const char* type : {"moov", "udta", "meta", "ilst"}) {
    const Atom* atom = level ? Find(*level, type) : nullptr;
    if (!atom) return {};
    path.push_back(*atom);
    // meta is a full atom: a version and flags come before its children.
    const size_t children = atom->at + atom->header + (path.size() == 3 ? 4 : 0);
    if (children > atom->end()) return {};
    level = Atoms(file, children, atom->end());
  }
  return path;
}

}  // namespace

std::optional<std::string> WithMp3Pictures(const std::string& file, const Pictures& pictures,
                                           std::string* error, size_t* removed) {
  const size_t length = Id3TagLength(file);
  if (length == 0 && file.compare(0, 3, "ID3") == 0)
    return Refused(error, "a file whose ID3v2 tag is damaged");
  if (length == 0 && pictures.empty()) return file;
  return WithId3Pictures(std::string_view(file).substr(0, length), pictures, error, removed,
                         std::string_view(file).substr(length));
}

std::optional<std::string> WithRiffPictures(const std::string& file, const Pictures& pictures,
                                            std::string* error, size_t* removed) {
  const bool aiff = file.compare(0, 4, "FORM") == 0;
  if (file.size() < 12 || (!aiff && file.compare(0, 4, "RIFF") != 0))
    return Refused(error, "a file whose chunks are damaged");
  const bool little = !aiff;
  // The file's own size covers its chunks (some writers leave out the last one's pad byte);
  // bytes past them (an ID3v1 tag, say) are no chunks of it.
  const uint64_t formSize = Number(file, 4, 4, little);
  const size_t formEnd = static_cast<size_t>(std::min<uint64_t>(file.size(), 8 + formSize));
  std::optional<size_t> chunk;  // the first ID3 chunk
  size_t at = 12;
  while (at + 8 <= formEnd) {
    const uint64_t size = Number(file, at + 4, 4, little);
    if (size > file.size() - at - 8) return Refused(error, "a file whose chunks are damaged");
    if (file.compare(at, 4, "ID3 ") == 0 || file.compare(at, 4, "id3 ") == 0) {
      // Other readers would go on showing a second tag's pictures.
      if (chunk) return Refused(error, "a file with a second ID3 chunk after its first");
      chunk = at;
    }
    at += 8 + size + (size & 1);
  }
  const size_t oldSize = chunk ? Number(file, *chunk + 4, 4, little) : 0;
  // Bytes after the tag in its chunk would go with it.
  if (chunk) {
    const std::string_view content = std::string_view(file).substr(*chunk + 8, oldSize);
    const size_t tagLength = Id3TagLength(content);
    if (tagLength > 0 && content.find_first_not_of('\0', tagLength) != std::string_view::npos)
      return Refused(error, "a file whose ID3 chunk holds other bytes after its tag");
  }
  const std::optional<std::string> tag = WithId3Pictures(
      chunk ? std::string_view(file).substr(*chunk + 8, oldSize) : "", pictures, error, removed);
  if (!tag) return std::nullopt;
  const std::string id = chunk ? file.substr(*chunk, 4) : "ID3 ";
  const std::string_view whole = file;
  std::string out;
  size_t newEnd = 0;  // where the new chunk ends
  const auto put = [&](size_t before, std::string_view pad, size_t after) {
    AppendAll(out, {whole.substr(0, before), pad, id, Bytes(tag->size(), 4, little), *tag,
                    std::string(tag->size() & 1, '\0'), whole.substr(after)});
    newEnd = before + pad.size() + 8 + tag->size() + (tag->size() & 1);
  };
  if (chunk) {
    put(*chunk, "", std::min(file.size(), *chunk + 8 + oldSize + (oldSize & 1)));
  } else {
    // A new chunk goes after the file's last chunk and its pad byte, inside the file's size,
    // before any bytes the file has past it.
    const size_t at = std::min(file.size(), formEnd + (formEnd & 1));
    put(at, std::string_view("\0", at & 1), at);
  }
  const int64_t change = static_cast<int64_t>(out.size()) - static_cast<int64_t>(file.size());
  int64_t total = static_cast<int64_t>(formSize) + change;
  // The size covers the tag's chunk, pad byte and all.
  if (static_cast<int64_t>(newEnd) - 8 > total)
    total = static_cast<int64_t>(newEnd) - 8;
  if (total < 0 || total > 0xFFFFFFFF) return Refused(error, "pictures too large for the file");
  Put(out, 4, static_cast<uint64_t>(total), 4, little);
  return out;
}

std::optional<std::string> WithFlacPictures(const std::string& file, const Pictures& pictures,
                                            std::string* error, size_t* removed) {
  const size_t start = Id3TagLength(file);  // an ID3v2 tag before the stream, kept
  if (file.size() < start + 4 || file.compare(start, 4, "fLaC") != 0)
    return Refused(error, "a file whose FLAC stream is damaged");
  std::vector<std::string> blocks;
  std::optional<size_t> picturesAt, paddingAt;
  size_t at = start + 4;
  for (bool last = false; !last;) {
    if (at + 4 > file.size()) return Refused(error, "a file whose FLAC blocks are damaged");
    last = Byte(file, at) & 0x80;
    const int type = Byte(file, at) & 0x7F;
    const size_t length = 4 + Number(file, at + 1, 3);
    if (length > file.size() - at) return Refused(error, "a file whose FLAC blocks are damaged");
    if (type == 4 && HasPictureField(file.substr(at + 4, length - 4)))
      return Refused(error, "a file with a picture in its comment block, which other readers "
                            "would go on showing");
    if (type == 6) {
      if (!picturesAt) picturesAt = blocks.size();
      if (removed) ++*removed;
    } else {
      if (type == 1 && !paddingAt) paddingAt = blocks.size();
      blocks.push_back(file.substr(at, length));
      blocks.back()[0] = static_cast<char>(type);
    }
    at += length;
  }
  if (blocks.empty()) return Refused(error, "a file whose FLAC blocks are damaged");
  // The picture blocks are laid out in the new bytes from their parts, each picture copied once.
  std::vector<std::string> heads;  // of each picture block: its header and its content's head
  for (const FilePicture& picture : pictures) {
    const size_t size = FlacPictureSize(picture);
    if (size >= (1u << 24)) return Refused(error, "a picture too large for a FLAC block");
    heads.push_back(std::string(1, '\x06') + Bytes(size, 3) + FlacPictureHead(picture));
  }
  const size_t insertAt = picturesAt.value_or(paddingAt.value_or(blocks.size()));
  // The last block says so.
  std::string& last = insertAt == blocks.size() && !heads.empty() ? heads.back() : blocks.back();
  last[0] = static_cast<char>(last[0] | 0x80);
  std::vector<std::string_view> made;  // each picture block's head and its picture's bytes
  for (size_t p = 0; p < pictures.size(); ++p)
    made.insert(made.end(), {heads[p], pictures[p].bytes});
  std::vector<std::string_view> laid = {std::string_view(file).substr(0, start + 4)};
  laid.insert(laid.end(), blocks.begin(), blocks.end());
  laid.insert(laid.begin() + 1 + static_cast<std::ptrdiff_t>(insertAt), made.begin(), made.end());
  laid.push_back(std::string_view(file).substr(at));
  std::string out;
  AppendAll(out, laid);
  return out;
}

namespace {

// The bytes of a packet where they stand: in one string, or on the pages of an Ogg file, read a
// part at a time (a comment packet is as large as its pictures in base64, and on pages it would
// otherwise be held twice).
class PacketBytes {
 public:
  explicit PacketBytes(std::string_view packet)
      : parts_{packet}, starts_{0}, size_(packet.size()) {}
  // Packet `index` of the Ogg file `file` (of one stream), on its pages; nothing when it has
  // none that ends.
  static std::optional<PacketBytes> OnPages(const std::string& file, size_t index);
  size_t size() const { return size_; }
  // Appends its `length` bytes from `from` on to `out` (fewer past its end).
  void Append(size_t from, size_t length, std::string& out) const {
    if (from >= size_) return;
    length = std::min(length, size_ - from);
    out.reserve(out.size() + length);
    for (size_t part = PartAt(from); length > 0; ++part) {
      const size_t within = from - starts_[part];
      const size_t taken = std::min(length, parts_[part].size() - within);
      out.append(parts_[part].substr(within, taken));
      from += taken;
      length -= taken;
    }
  }
  // Its `length` bytes from `from` on: where they stand, when they stand in one part; else
  // copied into `scratch`.
  std::string_view View(size_t from, size_t length, std::string& scratch) const {
    if (from >= size_) return {};
    length = std::min(length, size_ - from);
    const size_t part = PartAt(from);
    if (from + length <= starts_[part] + parts_[part].size())
      return parts_[part].substr(from - starts_[part], length);
    scratch.clear();
    Append(from, length, scratch);
    return scratch;
  }
  std::string Read(size_t from, size_t length) const {
    std::string out;
    Append(from, length, out);
    return out;
  }
  // The number of `width` bytes, least significant first, from `at` on (0 past its end).
  uint64_t Number(size_t at, int width) const {
    std::string scratch;
    const std::string_view bytes = View(at, static_cast<size_t>(width), scratch);
    return bytes.size() == static_cast<size_t>(width) ? ::Number(bytes, 0, width, true) : 0;
  }

 private:
  PacketBytes() = default;
  size_t PartAt(size_t at) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                               starts_.begin() - 1);
  }
  std::vector<std::string_view> parts_;
  std::vector<size_t> starts_;  // where each part begins in the packet
  size_t size_ = 0;
};

// A Vorbis comment packet (Ogg Vorbis's "\x03vorbis...", Opus's "OpusTags..."), as it stands:
// what comes before its field count (the packet's kind, the vendor string), where each field
// stands with its length before it, and where what comes after them begins (the framing bit, or
// Opus's own data).
struct XiphComment {
  std::string head;
  std::vector<std::pair<size_t, size_t>> fields;  // where each stands, and its size
  size_t tail = 0;
};

// The key of the comment field `field` of `packet` in upper case, as FieldKey has it from the
// first bytes of the field (a picture's field is as large as the picture).
std::string FieldKeyIn(const PacketBytes& packet, std::pair<size_t, size_t> field) {
  std::string scratch;
  return FieldKey(packet.View(field.first + 4, std::min<size_t>(field.second - 4, 32), scratch));
}

// `packet` as a XiphComment; nothing when it is not one or a field runs past its end.
std::optional<XiphComment> XiphFields(const PacketBytes& packet) {
  const std::string start = packet.Read(0, 8);
  const size_t prefix = start.compare(0, 7, "\x03vorbis") == 0 ? 7 : start == "OpusTags" ? 8 : 0;
  if (prefix == 0 || packet.size() < prefix + 4) return std::nullopt;
  const size_t vendor = packet.Number(prefix, 4);
  size_t at = prefix + 4 + vendor;
  if (vendor > packet.size() || at + 4 > packet.size()) return std::nullopt;
  XiphComment comment;
  comment.head = packet.Read(0, at);
  const uint64_t count = packet.Number(at, 4);
  at += 4;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 4 > packet.size()) return std::nullopt;
    const size_t length = packet.Number(at, 4);
    if (length > packet.size() - at - 4) return std::nullopt;
    comment.fields.emplace_back(at, 4 + length);
    at += 4 + length;
  }
  comment.tail = at;
  return comment;
}

// WithXiphPictures, of a packet where it stands.
std::optional<std::string> WithXiphPictures(const PacketBytes& packet, const Pictures& pictures,
                                            std::string* error, size_t* removed,
                                            std::vector<std::pair<size_t, size_t>>* taken) {
  const std::optional<XiphComment> comment = XiphFields(packet);
  if (!comment) return Refused(error, "a file whose comment header is damaged");
  // The fields kept, where they stand in the packet: a picture field is not copied unless it
  // is to be handed back.
  std::vector<std::pair<size_t, size_t>> fields;
  std::optional<size_t> picturesAt;
  bool coverArt = false;  // an old-style COVERART field among them
  for (const auto& field : comment->fields) {
    const std::string key = FieldKeyIn(packet, field);
    if (IsPictureKey(key)) {
      if (!picturesAt) picturesAt = fields.size();
      if (removed) ++*removed;
      if (taken) taken->emplace_back(field.first + 4, field.second - 4);
      coverArt = coverArt || key == "COVERART";
    } else {
      fields.push_back(field);
    }
  }
  // COVERARTMIME names the type of the COVERART pictures: it goes with them.
  if (coverArt) {
    std::vector<std::pair<size_t, size_t>> kept;
    const size_t first = *picturesAt;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (FieldKeyIn(packet, fields[i]) != "COVERARTMIME")
        kept.push_back(fields[i]);
      else if (i < first)
        --*picturesAt;
    }
    fields = std::move(kept);
  }
  // Written straight into the new packet: a picture's field is as large as the picture again.
  const std::string key = "METADATA_BLOCK_PICTURE=";
  size_t size = comment->head.size() + 4 + (packet.size() - comment->tail);
  for (const auto& field : fields) size += field.second;
  for (const FilePicture& picture : pictures)
    size += 4 + key.size() + (FlacPictureSize(picture) + 2) / 3 * 4;
  std::string out;
  out.reserve(size);
  out.append(comment->head);
  out += Bytes(fields.size() + pictures.size(), 4, true);
  const size_t before = picturesAt.value_or(fields.size());
  for (size_t i = 0; i < before; ++i) packet.Append(fields[i].first, fields[i].second, out);
  for (const FilePicture& picture : pictures) {
    const uint64_t length = key.size() + (FlacPictureSize(picture) + 2) / 3 * 4;
    if (length > 0xFFFFFFFF) return Refused(error, "a picture too large for a comment");
    out += Bytes(length, 4, true);
    out += key;
    AppendBase64(FlacPictureHead(picture), picture.bytes, out);
  }
  for (size_t i = before; i < fields.size(); ++i)
    packet.Append(fields[i].first, fields[i].second, out);
  packet.Append(comment->tail, packet.size() - comment->tail, out);
  return out;
}

}  // namespace

std::optional<std::string> WithXiphPictures(const std::string& packet, const Pictures& pictures,
                                            std::string* error, size_t* removed,
                                            std::vector<std::pair<size_t, size_t>>* taken) {
  return WithXiphPictures(PacketBytes(packet), pictures, error, removed, taken);
}

bool HasMp4ItemList(const std::string& file) { return !ItemListPath(file).empty(); }

std::optional<std::string> Mp4Unwritable(const std::string& file) {
  const std::optional<std::vector<Atom>> top = Atoms(file, 0, file.size());
  if (!top) return "a file whose MP4 atoms are damaged";
  for (const char* fragments : {"moof", "mfra"})
    if (Find(*top, fragments))
      return "a fragmented MP4 file, whose fragments would not move with its tags";
  const Atom* moov = Find(*top, "moov");
  const std::optional<std::vector<Atom>> inMoov =
      moov ? Atoms(file, moov->at + moov->header, moov->end()) : std::nullopt;
  const Atom* udta = inMoov ? Find(*inMoov, "udta") : nullptr;
  const std::optional<std::vector<Atom>> inUdta =
      udta ? Atoms(file, udta->at + udta->header, udta->end()) : std::nullopt;
  const Atom* meta = inUdta ? Find(*inUdta, "meta") : nullptr;
  // A full atom's version and flags are zero here; QuickTime's meta has its first child there.
  if (meta && meta->length >= meta->header + 4 && Number(file, meta->at + meta->header, 4) != 0)
    return "an MP4 file whose meta atom has no version and flags (QuickTime's)";
  return std::nullopt;
}

std::optional<std::string> WithMp4Pictures(const std::string& file, const Pictures& pictures,
                                           std::string* error, size_t* removed) {
  const std::vector<Atom> path = ItemListPath(file);
  if (path.empty()) return Refused(error, "a file without an item list");
  const Atom& list = path.back();
  const std::optional<std::vector<Atom>> items = Atoms(file, list.at + list.header, list.end());
  if (!items) return Refused(error, "a file whose MP4 atoms are damaged");
  // The cover list, its parts laid end to end: each picture's data atom, its header and then
  // the picture's bytes, copied once, into the new file.
  std::vector<std::string> headers;  // the list's own first, then each data atom's
  headers.reserve(1 + pictures.size());  // never moved: the parts point into them
  headers.emplace_back();
  std::vector<std::string_view> covers = {headers[0]};
  uint64_t coversSize = pictures.empty() ? 0 : 8;
  for (const FilePicture& picture : pictures) {
    const uint32_t kind = picture.mime == "image/png" ? 14 : picture.mime == "image/gif" ? 12
                          : picture.mime == "image/bmp" ? 27 : 13;
    headers.push_back(Bytes(16 + picture.bytes.size(), 4) + "data" + Bytes(kind, 4) + Bytes(0, 4));
    covers.insert(covers.end(), {headers.back(), picture.bytes});
    coversSize += headers.back().size() + picture.bytes.size();
  }
  if (coversSize > 0xFFFFFFFF) return Refused(error, "pictures too large for an MP4 atom");
  if (!pictures.empty()) covers[0] = headers[0] = Bytes(coversSize, 4) + "covr";
  // The item list's content anew: its items as they stand, the cover list where the first stood.
  std::vector<std::string_view> kept;
  std::optional<size_t> coversAt;
  for (const Atom& item : *items) {
    if (item.type != "covr") {
      kept.push_back(std::string_view(file).substr(item.at, item.length));
      continue;
    }
    if (!coversAt) coversAt = kept.size();
    // Each image of a cover list is a data atom of its own.
    const std::optional<std::vector<Atom>> images = Atoms(file, item.at + item.header, item.end());
    if (removed && images)
      for (const Atom& image : *images) *removed += image.type == "data";
  }
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(coversAt.value_or(kept.size())),
              covers.begin(), covers.end());
  size_t contentSize = 0;
  for (const std::string_view part : kept) contentSize += part.size();
  const size_t begin = list.at + list.header;
  const int64_t change = static_cast<int64_t>(contentSize) -
                         static_cast<int64_t>(list.end() - begin);
  std::string out;
  out.reserve(begin + contentSize + (file.size() - list.end()));
  out.append(file, 0, begin);
  for (const std::string_view part : kept) out.append(part);
  out.append(file, list.end(), std::string::npos);
  // The atoms that hold the item list grow or shrink with it.
  for (const Atom& atom : path) {
    if (atom.header == 16) {
      Put(out, atom.at + 8, Number(out, atom.at + 8, 8) + change, 8);
    } else if (Number(out, atom.at, 4) != 0) {
      const int64_t length = static_cast<int64_t>(atom.length) + change;
      if (length > 0xFFFFFFFF) return Refused(error, "pictures too large for an MP4 atom");
      Put(out, atom.at, static_cast<uint64_t>(length), 4);
    }
  }
  if (change == 0) return out;
  // Where media data lies after the item list, the offsets that point at it move with it: the
  // chunk offset tables of each track, and the base offsets of the fragments.
  const auto moved = [&](size_t at) { return at >= begin ? at + change : at; };
  bool fits = true;
  const auto shift = [&](size_t at, int width) {
    const uint64_t offset = Number(out, at, width);
    if (offset < begin) return;
    const uint64_t now = offset + change;
    if (width == 4 && now > 0xFFFFFFFF) fits = false;
    Put(out, at, now, width);
  };
  std::function<void(size_t, size_t)> walk = [&](size_t from, size_t to) {
    const std::optional<std::vector<Atom>> atoms = Atoms(file, from, to);
    if (!atoms) return;
    for (const Atom& atom : *atoms) {
      const size_t body = atom.at + atom.header;
      if (atom.type == "moov" || atom.type == "trak" || atom.type == "mdia" ||
          atom.type == "minf" || atom.type == "stbl" || atom.type == "moof" ||
          atom.type == "traf") {
        walk(body, atom.end());
      } else if ((atom.type == "stco" || atom.type == "co64") && atom.length >= atom.header + 8) {
        const int width = atom.type == "stco" ? 4 : 8;
        const uint64_t entries = Number(file, body + 4, 4);
        if (entries > (atom.end() - body - 8) / width) continue;
        for (uint64_t i = 0; i < entries; ++i) shift(moved(body + 8 + i * width), width);
      } else if (atom.type == "tfhd" && atom.length >= atom.header + 16 && (Byte(file, body + 3) & 1)) {
        shift(moved(body + 8), 8);
      }
    }
  };
  walk(0, file.size());
  if (!fits) return Refused(error, "a file whose chunk offsets would pass 4 GB");
  return out;
}

namespace {

// The checksum of an Ogg page (CRC-32 of polynomial 0x04C11DB7, most significant bit first,
// from 0), `size` bytes at `data` onto `crc`: sixteen bytes a step through sixteen tables, as a
// page of a megabyte of picture is summed whole for every file written.
uint32_t OggChecksum(uint32_t crc, const unsigned char* data, size_t size) {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 16> made{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit) value = (value << 1) ^ (value & 0x80000000u ? 0x04C11DB7u : 0);
      made[0][i] = value;
    }
    for (size_t k = 1; k < 16; ++k)
      for (uint32_t i = 0; i < 256; ++i)
        made[k][i] = (made[k - 1][i] << 8) ^ made[0][made[k - 1][i] >> 24];
    return made;
  }();
  const auto word = [](const unsigned char* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
  };
  // The four bytes of `value` summed through the tables for their places, the last at `last`.
  const auto spread = [&](uint32_t value, size_t last) {
    return tables[last + 3][value >> 24] ^ tables[last + 2][(value >> 16) & 0xFF] ^
           tables[last + 1][(value >> 8) & 0xFF] ^ tables[last][value & 0xFF];
  };
  for (; size >= 16; data += 16, size -= 16)
    crc = spread(crc ^ word(data), 12) ^ spread(word(data + 4), 8) ^ spread(word(data + 8), 4) ^
          spread(word(data + 12), 0);
  for (; size > 0; ++data, --size) crc = (crc << 8) ^ tables[0][((crc >> 24) ^ *data) & 0xFF];
  return crc;
}

// The checksum of the Ogg page of `length` bytes at `at` in `bytes`, its own checksum field
// taken as zero.
uint32_t OggPageChecksum(const std::string& bytes, size_t at, size_t length) {
  const auto* page = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  const unsigned char zero[4] = {};
  uint32_t crc = OggChecksum(0, page, 22);
  crc = OggChecksum(crc, zero, 4);
  return OggChecksum(crc, page + 26, length - 26);
}

// One page of an Ogg file: where it stands and how long it is, where its segment table and its
// data begin.
struct OggPage {
  size_t at = 0, length = 0;
  int flags = 0, segments = 0;
  size_t data = 0;  // where its data begin
};

// The pages of the Ogg file `file`, or nothing when one is not whole.
std::optional<std::vector<OggPage>> OggPages(const std::string& file) {
  std::vector<OggPage> pages;
  for (size_t at = 0; at < file.size();) {
    if (file.size() - at < 27 || file.compare(at, 4, "OggS") != 0 || file[at + 4] != 0)
      return std::nullopt;
    OggPage page;
    page.at = at;
    page.flags = Byte(file, at + 5);
    page.segments = Byte(file, at + 26);
    if (file.size() - at - 27 < static_cast<size_t>(page.segments)) return std::nullopt;
    page.data = at + 27 + page.segments;
    page.length = 27 + page.segments;
    for (int i = 0; i < page.segments; ++i) page.length += Byte(file, at + 27 + i);
    if (file.size() - at < page.length) return std::nullopt;
    pages.push_back(page);
    at += page.length;
  }
  return pages;
}

// Where packet `index` of the Ogg file `file` lies: the page and segment it begins at, and the
// page and segment it ends at (its last lacing value, below 255).
struct OggSpan {
  size_t firstPage = 0, firstSegment = 0, lastPage = 0, lastSegment = 0;
};

std::optional<OggSpan> FindOggPacket(const std::string& file, const std::vector<OggPage>& pages,
                                     size_t index) {
  OggSpan span;
  size_t packet = 0;
  bool inside = false;  // within packet `index`
  for (size_t p = 0; p < pages.size(); ++p) {
    for (int i = 0; i < pages[p].segments; ++i) {
      if (packet == index && !inside) {
        inside = true;
        span.firstPage = p;
        span.firstSegment = static_cast<size_t>(i);
      }
      if (Byte(file, pages[p].at + 27 + i) < 255) {
        if (inside) {
          span.lastPage = p;
          span.lastSegment = static_cast<size_t>(i);
          return span;
        }
        ++packet;
      }
    }
  }
  return std::nullopt;
}

// OggPagesProblem, each page's checksum summed only when `summed`: summing pages was a seventh
// of a run's processor time with 1 MB covers, and the pages of a file the player has just laid
// out, or reads as TagLib does (which sums none), need not be summed again.
std::optional<std::string> PagesProblem(const std::string& file, bool summed) {
  const std::string damaged = "a file whose Ogg pages are damaged";
  const std::optional<std::vector<OggPage>> pages = OggPages(file);
  if (!pages) return damaged;
  uint64_t serial = 0, sequence = 0;
  bool continues = false;
  for (const OggPage& page : *pages) {
    if (summed &&
        OggPageChecksum(file, page.at, page.length) != Number(file, page.at + 22, 4, true))
      return damaged;
    if (page.at == 0) {
      if (!(page.flags & 2)) return damaged;
      serial = Number(file, page.at + 14, 4, true);
    } else if (Number(file, page.at + 14, 4, true) != serial) {
      return std::string("an Ogg file of more than one stream");
    }
    if (Number(file, page.at + 18, 4, true) != sequence++ || ((page.flags & 1) != 0) != continues)
      return damaged;
    if (page.segments > 0) continues = Byte(file, page.at + 27 + page.segments - 1) == 255;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OggPagesProblem(const std::string& file) {
  return PagesProblem(file, true);
}

std::optional<PacketBytes> PacketBytes::OnPages(const std::string& file, size_t index) {
  const std::optional<std::vector<OggPage>> pages = OggPages(file);
  const std::optional<OggSpan> span = pages ? FindOggPacket(file, *pages, index) : std::nullopt;
  if (!span) return std::nullopt;
  PacketBytes packet;
  // On each page its segments stand one after another.
  for (size_t p = span->firstPage; p <= span->lastPage; ++p) {
    const OggPage& page = (*pages)[p];
    const size_t first = p == span->firstPage ? span->firstSegment : 0;
    const size_t last =
        p == span->lastPage ? span->lastSegment : static_cast<size_t>(page.segments) - 1;
    size_t at = page.data, length = 0;
    for (size_t i = 0; i <= last; ++i) {
      const size_t lacing = Byte(file, page.at + 27 + i);
      if (i < first)
        at += lacing;
      else
        length += lacing;
    }
    packet.parts_.push_back(std::string_view(file).substr(at, length));
    packet.starts_.push_back(packet.size_);
    packet.size_ += length;
  }
  return packet;
}

std::optional<std::string> OggPacket(const std::string& file, size_t index, size_t from,
                                     size_t length) {
  const std::optional<PacketBytes> packet = PacketBytes::OnPages(file, index);
  if (!packet || from > packet->size()) return std::nullopt;
  return packet->Read(from, length);
}

std::optional<std::string> WithOggPacket(const std::string& file, size_t index,
                                         const std::string& packet) {
  const std::optional<std::vector<OggPage>> pages = OggPages(file);
  const std::optional<OggSpan> span = pages ? FindOggPacket(file, *pages, index) : std::nullopt;
  if (!span) return std::nullopt;
  const OggPage& first = (*pages)[span->firstPage];
  const OggPage& last = (*pages)[span->lastPage];
  // The segments the pages that held the packet hold now, as lacing values and the data they
  // measure: those before the packet on its first page, the new packet's, those after it on
  // its last page.
  std::string lacing, head, tail;
  const auto copySegments = [&](const OggPage& page, size_t from, size_t to, std::string& data) {
    size_t at = page.data;
    for (size_t i = 0; i < to; ++i) {
      const uint8_t value = Byte(file, page.at + 27 + i);
      if (i >= from) {
        lacing += static_cast<char>(value);
        data.append(file, at, value);
      }
      at += value;
    }
  };
  copySegments(first, 0, span->firstSegment, head);
  lacing.append(packet.size() / 255, static_cast<char>(255));
  lacing += static_cast<char>(packet.size() % 255);
  copySegments(last, span->lastSegment + 1, static_cast<size_t>(last.segments), tail);
  // The data the segments measure, one after the other, appended from `at` on (the packet is
  // not copied twice).
  const auto appendData = [&](std::string& out, size_t at, size_t length) {
    for (const std::string* part : {&std::as_const(head), &packet, &std::as_const(tail)}) {
      if (at < part->size() && length > 0) {
        const size_t taken = std::min(length, part->size() - at);
        out.append(*part, at, taken);
        length -= taken;
        at = 0;
      } else {
        at -= std::min(at, part->size());
      }
    }
  };
  const size_t dataSize = head.size() + packet.size() + tail.size();
  // Laid out in pages of at most 255 segments, numbered from the first page's number on; a page
  // on which no packet ends has no granule position (-1), the last keeps its page's.
  const uint64_t granule = Number(file, last.at + 6, 8, true);
  const uint64_t serial = Number(file, first.at + 14, 4, true);
  const uint64_t sequence = Number(file, first.at + 18, 4, true);
  const size_t count = (lacing.size() + 254) / 255;
  std::string out;
  out.reserve(file.size() - (last.at + last.length - first.at) + dataSize + count * (27 + 255));
  out.append(file, 0, first.at);
  bool continued = first.flags & 1;
  for (size_t page = 0, segment = 0, at = 0; page < count; ++page) {
    const size_t segments = std::min<size_t>(255, lacing.size() - segment);
    size_t length = 0;
    bool ends = false;
    for (size_t i = segment; i < segment + segments; ++i) {
      length += Byte(lacing, i);
      ends = ends || Byte(lacing, i) < 255;
    }
    const size_t start = out.size();
    int flags = (continued ? 1 : 0) | (page == 0 ? first.flags & 2 : 0) |
                (page + 1 == count ? last.flags & 4 : 0);
    out += "OggS";
    out += '\0';
    out += static_cast<char>(flags);
    out += Bytes(page + 1 == count ? granule : ends ? 0 : ~uint64_t{0}, 8, true);
    out += Bytes(serial, 4, true);
    out += Bytes(sequence + page, 4, true);
    out += Bytes(0, 4);
    out += static_cast<char>(segments);
    out.append(lacing, segment, segments);
    appendData(out, at, length);
    Put(out, start + 22, OggPageChecksum(out, start, out.size() - start), 4, true);
    continued = Byte(lacing, segment + segments - 1) == 255;
    segment += segments;
    at += length;
  }
  // The pages after, numbered on from there (and summed again) when the count changed.
  const size_t after = last.at + last.length;
  const int64_t moved = static_cast<int64_t>(count) - static_cast<int64_t>(span->lastPage - span->firstPage + 1);
  if (moved == 0) {
    out.append(file, after, std::string::npos);
    return out;
  }
  for (size_t p = span->lastPage + 1; p < pages->size(); ++p) {
    const OggPage& page = (*pages)[p];
    const size_t start = out.size();
    out.append(file, page.at, page.length);
    Put(out, start + 18, static_cast<uint64_t>(static_cast<int64_t>(Number(file, page.at + 18, 4, true)) + moved), 4, true);
    Put(out, start + 22, OggPageChecksum(out, start, page.length), 4, true);
  }
  return out;
}

bool OggAudioKept(const std::string& before, const std::string& after) {
  if (PagesProblem(after, false)) return false;
  const std::optional<std::string> header = OggPacket(before, 0);
  const std::optional<std::vector<OggPage>> old = OggPages(before), now = OggPages(after);
  if (!header || header != OggPacket(after, 0) || !old || !now || old->empty() || now->empty())
    return false;
  return before.compare(old->back().at + 6, 8, after, now->back().at + 6, 8) == 0;
}

namespace {

// The bytes that `text` holds in base64, padded to a whole number of four characters; nothing
// for any other character or padding where it does not belong. Each group but the last is
// decoded through four tables, one for each place in the group, that put a digit's six bits
// where they go and a bit above the group's 24 for any other character (pictures are decoded
// out of Ogg files as often as a run reads them).
std::optional<std::string> PlainBase64(std::string_view text) {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 4> made{};
    for (auto& table : made) table.fill(1u << 24);
    for (uint32_t digit = 0; digit < 64; ++digit)
      for (size_t place = 0; place < 4; ++place)
        made[place][static_cast<uint8_t>(kBase64Digits[digit])] = digit << (18 - 6 * place);
    return made;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const size_t padding = (text.end()[-1] == '=') + (text.end()[-2] == '=');
  std::string bytes(text.size() / 4 * 3 - padding, '\0');
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  char* to = bytes.data();
  const size_t last = text.size() - 4;  // where the last group begins
  uint32_t seen = 0;                    // every group's bits, a bad character's among them
  for (size_t at = 0; at < last; at += 4, to += 3) {
    const uint32_t group = tables[0][from[at]] | tables[1][from[at + 1]] |
                           tables[2][from[at + 2]] | tables[3][from[at + 3]];
    seen |= group;
    to[0] = static_cast<char>(group >> 16);
    to[1] = static_cast<char>(group >> 8);
    to[2] = static_cast<char>(group);
  }
  if (seen >> 24) return std::nullopt;
  uint32_t group = 0;
  for (size_t i = 0; i < 4 - padding; ++i) {
    const uint32_t value = tables[0][from[last + i]];
    if (value >> 24) return std::nullopt;
    group |= value >> (6 * i);
  }
  for (size_t i = 0; i < 3 - padding; ++i) to[i] = static_cast<char>(group >> (16 - 8 * i));
  if ((group & ((1u << (8 * padding)) - 1)) != 0)
    return std::nullopt;  // bits past the bytes: not the plain form of them
  return bytes;
}

bool PlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

namespace {

// A picture field in its plainest form (see PlainOggPictures), decoded: the picture's bytes
// alone, and what the field says of it.
struct PlainPicture {
  std::string bytes, mime, description;
  int type = 0;
};
std::optional<PlainPicture> PlainPictureField(std::string_view field) {
  if (FieldKey(field) != "METADATA_BLOCK_PICTURE") return std::nullopt;
  std::optional<std::string> block = PlainBase64(field.substr(field.find('=') + 1));
  if (!block || block->size() < 32) return std::nullopt;
  const uint64_t type = Number(*block, 0, 4);
  const size_t mime = Number(*block, 4, 4);
  if (type > 20 || mime > block->size() - 32) return std::nullopt;
  const size_t description = Number(*block, 8 + mime, 4);
  if (description > block->size() - 32 - mime) return std::nullopt;
  const size_t from = 32 + mime + description;
  if (Number(*block, from - 4, 4) != block->size() - from) return std::nullopt;
  PlainPicture picture = {"", block->substr(8, mime), block->substr(12 + mime, description),
                          static_cast<int>(type)};
  if (!PlainText(picture.mime) || !PlainText(picture.description)) return std::nullopt;
  block->erase(0, from);  // the picture's bytes alone, where they stand
  picture.bytes = std::move(*block);
  return picture;
}

// Each picture field of the comment packet `packet` in its plainest form, decoded, handed to
// `take` in turn until it says to stop; false when a field up to then is in another form, or
// the packet is not a comment.
bool EachPlainPicture(const PacketBytes& packet,
                      const std::function<bool(PlainPicture&&)>& take) {
  const std::optional<XiphComment> comment = XiphFields(packet);
  if (!comment) return false;
  for (const auto& [at, size] : comment->fields) {
    if (!IsPictureKey(FieldKeyIn(packet, {at, size}))) continue;
    std::string scratch;  // the field, where it stands on more than one page
    std::optional<PlainPicture> picture =
        PlainPictureField(packet.View(at + 4, size - 4, scratch));
    if (!picture) return false;
    std::string().swap(scratch);
    if (!take(std::move(*picture))) return true;
  }
  return true;
}

}  // namespace

std::optional<std::vector<FilePicture>> PlainOggPictures(const std::string& file,
                                                         std::vector<std::string>* bytes) {
  if (PagesProblem(file, false)) return std::nullopt;
  const std::optional<PacketBytes> packet = PacketBytes::OnPages(file, 1);
  std::vector<PlainPicture> found;
  const auto take = [&](PlainPicture&& picture) {
    found.push_back(std::move(picture));
    return true;
  };
  if (!packet || !EachPlainPicture(*packet, take)) return std::nullopt;
  bytes->clear();
  std::vector<FilePicture> pictures;
  for (PlainPicture& picture : found) bytes->push_back(std::move(picture.bytes));
  for (size_t i = 0; i < found.size(); ++i)
    pictures.push_back({(*bytes)[i], found[i].mime, found[i].type, found[i].description});
  return pictures;
}

std::optional<std::string> PlainOggPicture(std::string file,
                                           const std::function<bool(const FilePicture&)>& wanted) {
  if (PagesProblem(file, false)) return std::nullopt;
  const std::optional<std::string> packet = OggPacket(file, 1);
  std::string().swap(file);  // let go before a picture is decoded
  std::optional<std::string> found;
  const auto take = [&](PlainPicture&& picture) {
    if (!wanted({picture.bytes, picture.mime, picture.type, picture.description})) return true;
    found = std::move(picture.bytes);
    return false;
  };
  if (!packet || !EachPlainPicture(PacketBytes(*packet), take)) return std::nullopt;
  return found;
}

std::optional<std::string> WithOggPictures(const std::string& file, const Pictures& pictures,
                                           std::string* error, size_t* removed,
                                           std::vector<std::string>* fields) {
  if (const std::optional<std::string> problem = OggPagesProblem(file))
    return Refused(error, *problem);
  // The old packet read where it stands on the pages, not copied whole.
  const std::optional<PacketBytes> packet = PacketBytes::OnPages(file, 1);
  if (!packet) return Refused(error, "a file whose comment header is damaged");
  std::vector<std::pair<size_t, size_t>> taken;  // where the fields taken out stand in it
  std::optional<std::string> comment =
      WithXiphPictures(*packet, pictures, error, removed, fields ? &taken : nullptr);
  if (!comment) return std::nullopt;
  std::optional<std::string> out = WithOggPacket(file, 1, *comment);
  if (!out) return Refused(error, "a file whose comment header is damaged");
  // The fields taken out are copied once the new packet is gone: they are as large as the old
  // pictures again.
  comment.reset();
  for (const auto& [at, length] : taken) fields->push_back(packet->Read(at, length));
  return out;
}
