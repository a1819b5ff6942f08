// Audio files read through TagLib 1.13, which has no picture API common to the formats: each
// format has its own few lines below (MP3, AIFF and WAV share ID3v2's). TagLib's saves render
// a tag anew from what it understood of it, so the pictures are written into the file's bytes
// around it (tag_pictures.h: Ogg pages are laid out there too), and TagLib only lays out MP4
// files without tags.
// The edited bytes then replace the file at once (WriteAtomically).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/whole_file.h"
#include "library/audio_file.h"
#include "library/tag_pictures.h"

namespace fs = std::filesystem;

namespace {

// Puts `reason` in `*error` and says no.
bool Refused(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

enum class Format { kNone, kMp3, kFlac, kMp4, kVorbis, kOpus, kAiff, kWav };

Format FormatOf(const std::string& file) {
  std::string extension = fs::path(file).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".mp3") return Format::kMp3;
  if (extension == ".flac") return Format::kFlac;
  if (extension == ".m4a" || extension == ".mp4") return Format::kMp4;
  if (extension == ".ogg") return Format::kVorbis;
  if (extension == ".opus") return Format::kOpus;
  if (extension == ".aiff" || extension == ".aif") return Format::kAiff;
  if (extension == ".wav") return Format::kWav;
  return Format::kNone;
}

bool IsOgg(Format format) { return format == Format::kVorbis || format == Format::kOpus; }

TagLib::ByteVector Bytes(std::string_view bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string Text(const TagLib::ByteVector& bytes) {
  return std::string(bytes.data(), bytes.size());
}

std::string Text(const TagLib::String& text) { return text.to8Bit(true); }

std::optional<std::string> Optional(const TagLib::String& text) {
  if (text.isEmpty()) return std::nullopt;
  return Text(text);
}

// A file's bytes held elsewhere, read by TagLib as a file it cannot write: TagLib's own stream
// over bytes holds a copy of them, a copy more of each file written and read back.
class BytesView : public TagLib::IOStream {
 public:
  explicit BytesView(const std::string& bytes) : bytes_(bytes) {}
  TagLib::FileName name() const override { return ""; }
  TagLib::ByteVector readBlock(unsigned long length) override {
    if (position_ < 0 || static_cast<size_t>(position_) >= bytes_.size()) return {};
    const size_t count = std::min<size_t>(length, bytes_.size() - static_cast<size_t>(position_));
    TagLib::ByteVector block(bytes_.data() + position_, static_cast<unsigned int>(count));
    position_ += static_cast<long>(count);
    return block;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long offset, Position from) override {
    const long base = from == Current ? position_ : from == End ? length() : 0;
    // Far past either end, as a damaged size may ask, reads nothing, as just past it does.
    if (__builtin_add_overflow(base, offset, &position_)) position_ = offset < 0 ? -1 : length();
  }
  long tell() const override { return position_; }
  long length() override { return static_cast<long>(bytes_.size()); }
  void truncate(long) override {}

 private:
  const std::string& bytes_;
  long position_ = 0;
};

// A picture as the tag library holds it: its bytes shared with the library's, not copied (a
// picture is most of its file, and describing one needs no copy of it).
struct TagPicture {
  TagLib::ByteVector bytes;
  std::string mime;
  int type = kFrontCover;
  std::string description;
};

std::string_view View(const TagLib::ByteVector& bytes) { return {bytes.data(), bytes.size()}; }

EmbeddedPicture Described(const FilePicture& picture) {
  return {picture.mime, picture.type, picture.description, picture.bytes.size(),
          ContentHash(picture.bytes)};
}

EmbeddedPicture Described(const TagPicture& picture) {
  return {picture.mime, picture.type, picture.description, picture.bytes.size(),
          ContentHash(View(picture.bytes))};
}

// One open audio file's pictures, whatever its format.
class Pictures {
 public:
  virtual ~Pictures() = default;
  virtual bool valid() const = 0;
  virtual AudioTags tags() = 0;
  virtual std::vector<TagPicture> list() = 0;
  // Whether the file `bytes` (those `stream` holds, the file opened) has its new pictures laid
  // out by TagLib (Ogg pages, an MP4 without tags) rather than written into its bytes directly
  // (WithPictures).
  virtual bool LaidOutByTagLib(const std::string&) { return false; }
  // For a file LaidOutByTagLib: its bytes with `pictures` in place of its own, every other byte
  // of its tags as it was, `*removed` counting the picture units taken out, `*units` holding
  // those that keep their pictures in another form (base64), as they stood. Nothing, with the
  // reason in `error` (or none), when it cannot be so.
  virtual std::optional<std::string> Rewritten(const std::string&, TagLib::ByteVectorStream&,
                                               const std::vector<FilePicture>&, std::string*,
                                               size_t*, std::vector<std::string>*) {
    return std::nullopt;
  }
  // Why the file's pictures cannot be kept as they are, if that is so.
  virtual std::optional<std::string> Unkeepable() { return std::nullopt; }

 protected:
  explicit Pictures(bool audio) : audio_(audio) {}

  // Whether `file` is one of its format, with audio in it when it was asked to read that.
  bool Valid(const TagLib::File& file) const {
    const TagLib::AudioProperties* audio = file.audioProperties();
    return file.isValid() && (!audio_ || (audio && audio->sampleRate() > 0));
  }

  static AudioTags TagsOf(TagLib::File& file) {
    AudioTags tags;
    if (TagLib::Tag* tag = file.tag()) {
      tags.title = Optional(tag->title());
      tags.album = Optional(tag->album());
      tags.artist = Optional(tag->artist());
      tags.number = static_cast<int32_t>(tag->track());
    }
    // TagLib names each format's fields alike here: ID3v2 TPE2 and TCMP, MP4 aART and cpil,
    // Vorbis comments by their own names.
    const TagLib::PropertyMap properties = file.properties();
    const auto first = [&properties](const char* key) -> std::optional<std::string> {
      const auto field = properties.find(key);
      if (field == properties.end() || field->second.isEmpty()) return std::nullopt;
      return Text(field->second.front());
    };
    if (const std::optional<std::string> disc = first("DISCNUMBER"))
      tags.disc = std::atoi(disc->c_str());
    tags.albumArtist = first("ALBUMARTIST");
    if (const std::optional<std::string> compilation = first("COMPILATION"))
      tags.compilation = std::atoi(compilation->c_str()) != 0;
    return tags;
  }

 private:
  bool audio_;
};

// The pictures of an ID3v2 tag (MP3, AIFF, WAV): its APIC frames.
std::vector<TagPicture> Id3Pictures(const TagLib::ID3v2::Tag* tag) {
  std::vector<TagPicture> pictures;
  if (!tag) return pictures;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC"))
    if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
      pictures.push_back({picture->picture(), Text(picture->mimeType()),
                          static_cast<int>(picture->type()), Text(picture->description())});
  return pictures;
}

class Mp3Pictures : public Pictures {
 public:
  Mp3Pictures(TagLib::IOStream* stream, bool audio)
      : Pictures(audio), file_(stream, TagLib::ID3v2::FrameFactory::instance(), audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    return Id3Pictures(file_.hasID3v2Tag() ? file_.ID3v2Tag() : nullptr);
  }
  // The tag is written where it stands, at the file's start. One that TagLib finds after other
  // bytes, other readers find too: a tag put in front would hide it, and its title, album and
  // artist with it. A second tag after the first would keep pictures that other readers show.
  std::optional<std::string> Unkeepable() override {
    file_.seek(0);
    const TagLib::ByteVector header = file_.readBlock(10);
    const bool atStart = header.size() == 10 && header.startsWith("ID3");
    if (!atStart)
      return file_.hasID3v2Tag()
                 ? std::optional<std::string>("a file whose ID3v2 tag does not stand at its start")
                 : std::nullopt;
    long end = 10;
    for (int i = 6; i < 10; ++i) end += static_cast<long>(static_cast<unsigned char>(header[i]) & 0x7F) << (7 * (9 - i));
    if (static_cast<unsigned char>(header[5]) & 0x10) end += 10;  // a footer
    file_.seek(end);
    if (file_.readBlock(3) == TagLib::ByteVector("ID3"))
      return "a file with a second ID3v2 tag after its first";
    return std::nullopt;
  }
 private:
  TagLib::MPEG::File file_;
};

// AIFF and WAV keep their pictures in an ID3v2 tag of their own chunk.
class AiffPictures : public Pictures {
 public:
  AiffPictures(TagLib::IOStream* stream, bool audio) : Pictures(audio), file_(stream, audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    return Id3Pictures(file_.hasID3v2Tag() ? file_.tag() : nullptr);
  }
 private:
  TagLib::RIFF::AIFF::File file_;
};

class WavPictures : public Pictures {
 public:
  WavPictures(TagLib::IOStream* stream, bool audio) : Pictures(audio), file_(stream, audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    return Id3Pictures(file_.hasID3v2Tag() ? file_.ID3v2Tag() : nullptr);
  }
  // An RF64 file keeps its sizes in a chunk of its own (64 bits), which a RIFF writer does not
  // know: a chunk added would leave them wrong.
  std::optional<std::string> Unkeepable() override {
    file_.seek(0);
    if (file_.readBlock(4) == TagLib::ByteVector("RF64"))
      return "an RF64 WAV file (one of over 4 GB), whose sizes the player cannot write";
    return std::nullopt;
  }
 private:
  TagLib::RIFF::WAV::File file_;
};

TagPicture FromFlac(const TagLib::FLAC::Picture& picture) {
  return {picture.data(), Text(picture.mimeType()), static_cast<int>(picture.type()),
          Text(picture.description())};
}

class FlacPictures : public Pictures {
 public:
  FlacPictures(TagLib::IOStream* stream, bool audio)
      : Pictures(audio), file_(stream, TagLib::ID3v2::FrameFactory::instance(), audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    std::vector<TagPicture> pictures;
    for (const TagLib::FLAC::Picture* picture : file_.pictureList())
      pictures.push_back(FromFlac(*picture));
    return pictures;
  }
 private:
  TagLib::FLAC::File file_;
};

// Ogg Vorbis and Opus keep their pictures in a Xiph comment.
template <class File>
class XiphPictures : public Pictures {
 public:
  XiphPictures(TagLib::IOStream* stream, bool audio) : Pictures(audio), file_(stream, audio) {}
  bool valid() const override { return Valid(file_) && file_.tag(); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    std::vector<TagPicture> pictures;
    for (const TagLib::FLAC::Picture* picture : file_.tag()->pictureList())
      pictures.push_back(FromFlac(*picture));
    return pictures;
  }

 private:
  File file_;
};

class Mp4Pictures : public Pictures {
 public:
  Mp4Pictures(TagLib::IOStream* stream, bool audio) : Pictures(audio), file_(stream, audio) {}
  bool valid() const override { return Valid(file_) && file_.tag(); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<TagPicture> list() override {
    std::vector<TagPicture> pictures;
    for (const TagLib::MP4::CoverArt& cover : Covers())
      pictures.push_back({cover.data(), MimeOf(cover.format()), kFrontCover, ""});
    return pictures;
  }
  // A file without an item list has no tags to keep: TagLib's save makes one.
  bool LaidOutByTagLib(const std::string& bytes) override { return !HasMp4ItemList(bytes); }
  std::optional<std::string> Rewritten(const std::string&, TagLib::ByteVectorStream& stream,
                                       const std::vector<FilePicture>& pictures, std::string*,
                                       size_t* removed, std::vector<std::string>*) override {
    *removed = Covers().size();  // a file without an item list has no cover list of its own
    TagLib::MP4::CoverArtList covers;
    for (const FilePicture& picture : pictures)
      covers.append(TagLib::MP4::CoverArt(CoverFormat(picture.mime), Bytes(picture.bytes)));
    if (covers.isEmpty())
      file_.tag()->removeItem("covr");
    else
      file_.tag()->setItem("covr", covers);
    if (!file_.save()) return std::nullopt;
    return Text(*stream.data());
  }
  // TagLib drops a cover of a kind it does not know when it saves the file. And it moves every
  // chunk offset when it saves: an offset table that says it holds more entries than its atom
  // has room for has it loop over millions of them (found by fuzzing: minutes and a gigabyte
  // for a 3 KB file).
  std::optional<std::string> Unkeepable() override {
    for (const TagLib::MP4::CoverArt& cover : Covers())
      if (MimeOf(cover.format()).empty())
        return "a file with a cover of an unknown kind, which saving would lose";
    TagLib::MP4::Atoms atoms(&file_);
    // Nor can it save a file whose atoms run past its end: it pads the tag by the difference
    // (fuzzing found one that asked for 4 GB).
    const long end = file_.length();
    std::vector<const TagLib::MP4::Atom*> all(atoms.atoms.begin(), atoms.atoms.end());
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]->length < 8 || all[i]->offset + all[i]->length > end)
        return "a file whose atoms run past its end";
      all.insert(all.end(), all[i]->children.begin(), all[i]->children.end());
    }
    for (TagLib::MP4::Atom* root : atoms.atoms) {
      if (root->name != "moov") continue;
      for (const char* table : {"stco", "co64"}) {
        const long entry = table[1] == 't' ? 4 : 8;
        for (TagLib::MP4::Atom* atom : root->findall(table, true)) {
          file_.seek(atom->offset + 12);
          const unsigned entries = file_.readBlock(4).toUInt();
          if (atom->length < 16 || static_cast<unsigned long>((atom->length - 16) / entry) < entries)
            return "a file whose chunk offset table is longer than its atom";
        }
      }
    }
    return std::nullopt;
  }

 private:
  TagLib::MP4::CoverArtList Covers() const {
    return file_.tag()->contains("covr") ? file_.tag()->item("covr").toCoverArtList()
                                         : TagLib::MP4::CoverArtList();
  }
  static TagLib::MP4::CoverArt::Format CoverFormat(const std::string& mime) {
    if (mime == "image/png") return TagLib::MP4::CoverArt::PNG;
    if (mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
    if (mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
    return TagLib::MP4::CoverArt::JPEG;
  }
  static std::string MimeOf(TagLib::MP4::CoverArt::Format format) {
    switch (format) {
      case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
      case TagLib::MP4::CoverArt::PNG: return "image/png";
      case TagLib::MP4::CoverArt::BMP: return "image/bmp";
      case TagLib::MP4::CoverArt::GIF: return "image/gif";
      default: return "";
    }
  }

  TagLib::MP4::File file_;
};

// The file `bytes` of `format` with `pictures` in place of its own (see tag_pictures.h), with
// the units taken out that hold their pictures in another form in `*units`, when given.
std::optional<std::string> WithPictures(Format format, const std::string& bytes,
                                        const std::vector<FilePicture>& pictures,
                                        std::string* error, size_t* removed,
                                        std::vector<std::string>* units) {
  switch (format) {
    case Format::kVorbis:
    case Format::kOpus: return WithOggPictures(bytes, pictures, error, removed, units);
    case Format::kMp3: return WithMp3Pictures(bytes, pictures, error, removed);
    case Format::kFlac: return WithFlacPictures(bytes, pictures, error, removed);
    case Format::kMp4: return WithMp4Pictures(bytes, pictures, error, removed);
    case Format::kAiff:
    case Format::kWav: return WithRiffPictures(bytes, pictures, error, removed);
    default: break;
  }
  *error = "a file whose pictures this player does not write";
  return std::nullopt;
}

// The audio file in `stream` opened as `format`, its audio read too when `audio`; null for no
// format.
std::unique_ptr<Pictures> Open(TagLib::IOStream* stream, Format format, bool audio) {
  switch (format) {
    case Format::kMp3: return std::make_unique<Mp3Pictures>(stream, audio);
    case Format::kFlac: return std::make_unique<FlacPictures>(stream, audio);
    case Format::kMp4: return std::make_unique<Mp4Pictures>(stream, audio);
    case Format::kVorbis:
      return std::make_unique<XiphPictures<TagLib::Ogg::Vorbis::File>>(stream, audio);
    case Format::kOpus:
      return std::make_unique<XiphPictures<TagLib::Ogg::Opus::File>>(stream, audio);
    case Format::kAiff: return std::make_unique<AiffPictures>(stream, audio);
    case Format::kWav: return std::make_unique<WavPictures>(stream, audio);
    case Format::kNone: break;
  }
  return nullptr;
}

// What the file that `stream` reads is, when it is of a kind other players play and the
// player's tag library cannot read: an MP4 file of an audio other than AAC and ALAC, an Ogg file
// of several streams (audio with video), a WAV file whose sizes its writer never filled in (as
// one written to a pipe). Nothing when it is not known.
std::optional<std::string> KnownUnreadable(TagLib::FileStream& stream, Format format) {
  const std::string unread = ", whose tags the player's tag library cannot read";
  stream.seek(0);
  const TagLib::ByteVector start = stream.readBlock(12);
  if (IsOgg(format)) {
    // Each stream's first page comes before any other page: a second such page (flag 2) is a
    // second stream.
    stream.seek(0);
    const TagLib::ByteVector head = stream.readBlock(1 << 16);
    int beginnings = 0;
    for (int at = head.find("OggS"); at >= 0 && static_cast<unsigned>(at) + 6 <= head.size();
         at = head.find("OggS", static_cast<unsigned>(at) + 4))
      beginnings += (head[at + 5] & 2) != 0;
    if (beginnings > 1) return "an Ogg file of more than one stream (audio with video, say)" + unread;
    return std::nullopt;
  }
  if (format == Format::kWav && start.startsWith("RIFF") && start.mid(8, 4) == "WAVE") {
    // Chunk by chunk: a data chunk of size 0 with bytes after it, or a size past the file's end.
    const long length = stream.length();
    for (long at = 12; at + 8 <= length;) {
      stream.seek(at);
      const TagLib::ByteVector header = stream.readBlock(8);
      const unsigned size = header.toUInt(4, false);
      if (size > static_cast<unsigned long>(length - at - 8) ||
          (size == 0 && header.startsWith("data") && at + 8 < length))
        return "a WAV file whose chunk sizes its writer never filled in (as one written to a "
               "pipe)" + unread;
      at += 8 + size + (size & 1);
    }
    return std::nullopt;
  }
  if (format != Format::kMp4 || start.mid(4, 4) != TagLib::ByteVector("ftyp")) return std::nullopt;
  // The first sample description of an MP4 names its audio; it stands in the movie's atom,
  // which may come after the media: a few megabytes are looked through.
  stream.seek(0);
  const TagLib::ByteVector head = stream.readBlock(4 << 20);
  const int description = head.find("stsd");
  if (description < 0 || head.size() < static_cast<unsigned>(description) + 20) return std::nullopt;
  const TagLib::ByteVector codec = head.mid(static_cast<unsigned>(description) + 16, 4);
  const std::pair<const char*, const char*> kinds[] = {
      {"fLaC", "FLAC"}, {"Opus", "Opus"}, {"ac-3", "AC-3"}, {"ec-3", "E-AC-3"}, {".mp3", "MP3"}};
  for (const auto& [code, name] : kinds)
    if (codec == TagLib::ByteVector(code))
      return std::string("an MP4 file with ") + name + " audio" + unread;
  return std::nullopt;
}

// Opens the audio file at host path `file` with its audio properties, reading it through
// `stream`; null with the reason in `error` when it is no valid audio file of its format.
std::unique_ptr<Pictures> OpenToRead(const std::string& file, TagLib::FileStream& stream,
                                     std::string* error) {
  std::unique_ptr<Pictures> audio = stream.isOpen() ? Open(&stream, FormatOf(file), true) : nullptr;
  if (!stream.isOpen())
    Refused(error, "not readable");
  else if (!audio)
    Refused(error, "not an MP3, FLAC, M4A, Ogg, Opus, AIFF or WAV file (by its name)");
  else if (!audio->valid())
    Refused(error, KnownUnreadable(stream, FormatOf(file))
                       .value_or("not a valid " + fs::path(file).extension().string() + " file"));
  else
    return audio;
  return nullptr;
}

// Whether `file` is a regular file that can be read; false with the reason in `error`.
bool Readable(const std::string& file, std::string* error) {
  std::error_code failure;
  const fs::file_status status = fs::status(file, failure);
  if (!fs::exists(status)) return Refused(error, "missing");
  if (!fs::is_regular_file(status)) return Refused(error, "not a file");
  if (access(file.c_str(), R_OK) != 0) return Refused(error, "not readable");
  return true;
}

}  // namespace

bool ReadsAudioFiles() { return true; }

bool IsAudioFileName(const std::string& file) { return FormatOf(file) != Format::kNone; }

bool CanHoldPicture(const std::string& file, const std::string& mime) {
  if (FormatOf(file) != Format::kMp4) return FormatOf(file) != Format::kNone;
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/gif" || mime == "image/bmp";
}

std::optional<FileStamp> StampOf(const std::string& file) {
  struct stat status;
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(status.st_size),
                   static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                   static_cast<uint64_t>(status.st_ino)};
}

bool ReadAudioFile(const std::string& file, AudioTags* tags, std::vector<EmbeddedPicture>* pictures,
                   std::string* error, uint64_t* bytesRead) {
  if (!Readable(file, error)) return false;
  TagLib::FileStream stream(file.c_str(), true);
  const std::unique_ptr<Pictures> audio = OpenToRead(file, stream, error);
  if (!audio) return false;
  if (const std::optional<std::string> problem = audio->Unkeepable())
    return Refused(error, *problem);
  *tags = audio->tags();
  pictures->clear();
  for (const TagPicture& picture : audio->list()) {
    pictures->push_back(Described(picture));
    if (bytesRead) *bytesRead += picture.bytes.size();
  }
  return true;
}

std::optional<std::string> ReadAudioPicture(const std::string& file,
                                            const EmbeddedPicture& picture) {
  std::string error;
  if (!Readable(file, &error)) return std::nullopt;
  if (IsOgg(FormatOf(file))) {
    // Read without TagLib where it can be (see WithNewPictures), else by it.
    std::optional<std::string> bytes = ReadFile(file);
    const auto wanted = [&](const FilePicture& held) { return Described(held) == picture; };
    if (bytes)
      if (std::optional<std::string> found = PlainOggPicture(std::move(*bytes), wanted))
        return found;
  }
  TagLib::FileStream stream(file.c_str(), true);
  if (!stream.isOpen()) return std::nullopt;
  const std::unique_ptr<Pictures> audio = Open(&stream, FormatOf(file), false);
  if (!audio || !audio->valid()) return std::nullopt;
  for (const TagPicture& held : audio->list())
    if (held.bytes.size() == picture.size && Described(held) == picture)
      return Text(held.bytes);
  return std::nullopt;
}

namespace {

// What `error` says in the words of a message, lower case: "permission denied".
std::string Lowered(const char* error) {
  std::string text = error;
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// How a reason not to save a file's new bytes begins, and the reason that they do not read.
const std::string kSaved = "saving it would leave ";
std::string InvalidFile(const std::string& file) {
  return "a file that no longer reads as a valid " + fs::path(file).extension().string() + " file";
}

// The bytes the audio file at host path `file` is to have with the pictures `pictures` (see
// WriteAudioPictures), `keep` called with them; nothing, with the reason in `error`, when it
// cannot have them or they cannot be written into it. They are still to be read back
// (ReadBackProblem).
std::optional<std::string> WithNewPictures(const std::string& file,
                                           const std::vector<EmbeddedPicture>& pictures,
                                           const PictureBytes& bytesOf, std::string* error,
                                           const KeepOldBytes& keep) {
  const auto refused = [error](std::string reason) -> std::optional<std::string> {
    *error = std::move(reason);
    return std::nullopt;
  };
  if (access(file.c_str(), W_OK) != 0) return refused(Lowered(std::strerror(errno)));
  const std::string folder = fs::path(file).parent_path().string();
  if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
    return refused("its folder cannot be written: " + Lowered(std::strerror(errno)));
  // The file's bytes are held, and a copy of them that TagLib reads; the pictures are copied
  // out only while they are needed.
  const std::optional<std::string> before = ReadFile(file);
  if (!before) return refused("it cannot be read again");
  std::optional<std::string> bytes;  // the new ones
  if (FormatOf(file) == Format::kMp4)
    if (const std::optional<std::string> problem = Mp4Unwritable(*before))
      return refused("it is " + *problem);
  std::vector<FilePicture> wanted;
  bool laidOut = false;  // by TagLib, in the bytes it edited
  size_t listed = 0;     // the pictures TagLib lists in the file
  size_t removed = 0;    // the picture units the writer takes out
  std::vector<std::string> units;  // those of them that hold their pictures in another form
  std::vector<std::string> held;  // the bytes of the pictures TagLib lists
  std::vector<EmbeddedPicture> described;  // each of them
  std::vector<std::shared_ptr<const std::string>> given;  // the bytes of those it does not hold
  // The pictures the file is to hold, in `wanted`: those the file holds with the bytes it held,
  // the others with those of `bytesOf`.
  const auto gather = [&]() -> bool {
    for (const EmbeddedPicture& picture : pictures) {
      const size_t same = static_cast<size_t>(
          std::find(described.begin(), described.end(), picture) - described.begin());
      if (same == held.size()) {
        given.push_back(bytesOf(picture));
        if (!given.back()) return false;
      }
      wanted.push_back({same == held.size() ? std::string_view(*given.back())
                                            : std::string_view(held[same]),
                        picture.mime, picture.type, picture.description});
    }
    return true;
  };
  const std::string unreadable = "it is to take a picture that can no longer be read";
  // An Ogg file's pictures in their plainest form are read here: TagLib's reading of an Ogg
  // file grows its comment to twice its size as it goes and decodes every picture.
  std::vector<std::string> plain;
  const bool ogg = IsOgg(FormatOf(file));
  if (const auto pictures = ogg ? PlainOggPictures(*before, &plain) : std::nullopt) {
    for (const FilePicture& picture : *pictures) described.push_back(Described(picture));
    held = std::move(plain);
    listed = held.size();
  } else {
    // Read through a copy of its own only where TagLib lays out the file, writing into it.
    const bool mp4WithoutTags = FormatOf(file) == Format::kMp4 && !HasMp4ItemList(*before);
    std::optional<TagLib::ByteVectorStream> copy;
    if (mp4WithoutTags) copy.emplace(Bytes(*before));
    BytesView view(*before);
    TagLib::IOStream* stream = copy ? static_cast<TagLib::IOStream*>(&*copy) : &view;
    const std::unique_ptr<Pictures> audio = Open(stream, FormatOf(file), false);
    if (!audio || !audio->valid()) return refused("it cannot be read again");
    if (const std::optional<std::string> problem = audio->Unkeepable())
      return refused("it is " + *problem);
    for (const TagPicture& picture : audio->list()) {
      described.push_back(Described(picture));
      held.push_back(Text(picture.bytes));
    }
    listed = held.size();
    if (copy && audio->LaidOutByTagLib(*before)) {
      if (!gather()) return refused(unreadable);
      std::string why;
      bytes = audio->Rewritten(*before, *copy, wanted, &why, &removed, keep ? &units : nullptr);
      if (!bytes) return refused(why.empty() ? "it cannot be saved" : "it is " + why);
      laidOut = true;
    }
  }
  if (!laidOut) {
    // The pictures gathered once TagLib's copy of the file is gone (another file may be read
    // for one), and written into the file's bytes here.
    if (!gather()) return refused(unreadable);
    // An Ogg file's pictures stand in its old bytes only in another form (base64, in the fields
    // kept whole as units for its recipe): those it drops are let go before it is laid out.
    if (ogg)
      for (size_t i = 0; i < held.size(); ++i)
        if (std::find(pictures.begin(), pictures.end(), described[i]) == pictures.end())
          std::string().swap(held[i]);
    std::string why;
    bytes = WithPictures(FormatOf(file), *before, wanted, &why, &removed, keep ? &units : nullptr);
    if (!bytes) return refused("it is " + why);
  }
  // A picture no reader of the player's lists (encrypted, damaged, of a form TagLib does not
  // read) would be taken out with the others and kept nowhere: the file is left as it is.
  if (removed > listed)
    return refused("it holds " + std::to_string(removed - listed) + " picture" +
                   (removed - listed == 1 ? "" : "s") +
                   " the player cannot read (encrypted, damaged or of a form it does not know), "
                   "which writing would lose");
  wanted.clear();
  given.clear();
  if (ogg) std::vector<std::string>().swap(held);  // those it kept, too
  // An Ogg file's audio is checked here, its header and its end as they were: TagLib's reading
  // of its audio would put its comment together a second time (as large as the pictures again,
  // twice over).
  if (ogg && !OggAudioKept(*before, *bytes))
    return refused(kSaved + InvalidFile(file));
  if (keep) {
    // Those it held and no longer holds.
    std::vector<HeldPicture> dropped;
    for (size_t i = 0; i < held.size(); ++i)
      if (std::find(pictures.begin(), pictures.end(), described[i]) == pictures.end())
        dropped.push_back({described[i], &held[i]});
    std::string why;
    if (!keep(*before, *bytes, dropped, std::move(units), &why)) return refused(why);
  }
  return bytes;
}

// What TagLib reads in a file it has open: why it could not replace the old bytes of the audio
// file at host path `file`, or nothing (see ReadBackProblem).
std::optional<std::string> EditedProblem(Pictures* edited, const std::string& file,
                                         const std::vector<EmbeddedPicture>& pictures) {
  if (!edited || !edited->valid()) return kSaved + InvalidFile(file);
  if (const std::optional<std::string> problem = edited->Unkeepable()) return kSaved + *problem;
  std::vector<EmbeddedPicture> written;
  for (const TagPicture& picture : edited->list()) written.push_back(Described(picture));
  if (written != pictures) return kSaved + "other pictures in it than those given";
  return std::nullopt;
}

// The Xiph comment an Ogg file's comment packet `packet` holds, as TagLib reads it; not valid
// when the packet does not begin as one of its format does.
class OggComment : public Pictures {
 public:
  OggComment(std::string packet, Format format) : Pictures(false) {
    const std::string_view begins =
        format == Format::kOpus ? std::string_view("OpusTags") : std::string_view("\x03vorbis", 7);
    if (packet.compare(0, begins.size(), begins) != 0) return;
    const TagLib::ByteVector data = Bytes(std::string_view(packet).substr(begins.size()));
    std::string().swap(packet);  // not held while TagLib decodes the pictures
    comment_.emplace(data);
  }
  bool valid() const override { return comment_.has_value(); }
  AudioTags tags() override { return {}; }
  std::vector<TagPicture> list() override {
    std::vector<TagPicture> pictures;
    for (const TagLib::FLAC::Picture* picture : comment_->pictureList())
      pictures.push_back(FromFlac(*picture));
    return pictures;
  }

 private:
  std::optional<TagLib::Ogg::XiphComment> comment_;
};

// Why the new bytes `*bytes` of the audio file at host path `file` could not replace its old
// ones, or nothing: what was made must read back as a sound file of its kind with `pictures`
// (fuzzing found M4A files that TagLib saved with atoms past the file's end, and with its track
// lost). When they were written to `copy`, they are let go and read back from there: the tag
// library's reading holds its own copy of the pictures. An Ogg file's comment packet is put
// together here, out of the new bytes before they are let go, and read by TagLib's reader of
// Xiph comments (its pages and audio checked by OggAudioKept): TagLib's putting together of a
// packet grows it to twice its size as it goes.
std::optional<std::string> ReadBackProblem(const std::string& file,
                                           const std::vector<EmbeddedPicture>& pictures,
                                           std::optional<std::string>& bytes,
                                           const fs::path* copy) {
  const Format format = FormatOf(file);
  if (IsOgg(format)) {
    std::optional<std::string> packet = OggPacket(*bytes, 1);
    if (copy) bytes.reset();
    if (!packet) return kSaved + InvalidFile(file);
    OggComment edited(std::move(*packet), format);
    return EditedProblem(&edited, file, pictures);
  }
  if (!copy) {
    BytesView stream(*bytes);
    return EditedProblem(Open(&stream, format, true).get(), file, pictures);
  }
  bytes.reset();
  TagLib::FileStream stream(copy->c_str(), true);
  if (!stream.isOpen())
    return "its new bytes cannot be read back: " + Lowered(std::strerror(errno));
  return EditedProblem(Open(&stream, format, true).get(), file, pictures);
}

// WithNewPictures, the new bytes checked in memory.
std::optional<std::string> CheckedNewPictures(const std::string& file,
                                              const std::vector<EmbeddedPicture>& pictures,
                                              const PictureBytes& bytesOf, std::string* error,
                                              const KeepOldBytes& keep) {
  std::optional<std::string> bytes = WithNewPictures(file, pictures, bytesOf, error, keep);
  if (!bytes) return std::nullopt;
  if (std::optional<std::string> problem = ReadBackProblem(file, pictures, bytes, nullptr)) {
    *error = std::move(*problem);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

bool CheckAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        const PictureBytes& bytesOf, std::string* error) {
  return CheckedNewPictures(file, pictures, bytesOf, error, nullptr).has_value();
}

std::optional<CopyBeside> WriteAudioPicturesBeside(const std::string& file,
                                                   const std::vector<EmbeddedPicture>& pictures,
                                                   const PictureBytes& bytesOf, std::string* error,
                                                   const KeepOldBytes& keep) {
  std::optional<std::string> bytes = WithNewPictures(file, pictures, bytesOf, error, keep);
  if (!bytes) return std::nullopt;
  const auto write = [&](std::ostream& out) {
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  };
  std::optional<CopyBeside> copy = WriteCopyBeside(file, write, error);
  if (!copy) return std::nullopt;
  std::optional<std::string> problem = ReadBackProblem(file, pictures, bytes, &copy->temporary);
  if (!problem) return copy;
  *error = std::move(*problem);
  std::error_code ignored;
  fs::remove(copy->temporary, ignored);
  return std::nullopt;
}

bool WriteAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        const PictureBytes& bytesOf, std::string* error, bool syncFolder,
                        const KeepOldBytes& keep) {
  // One file alone: written and put in place at once (its flush is waited for right away).
  const std::optional<std::string> bytes = CheckedNewPictures(file, pictures, bytesOf, error, keep);
  if (!bytes) return false;
  const auto write = [&](std::ostream& out) {
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  };
  return WriteAtomically(file, write, error, syncFolder);
}
