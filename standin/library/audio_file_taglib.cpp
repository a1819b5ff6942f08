// Audio files through TagLib 1.13, which has no picture API common to the formats: each format
// has its own few lines below. TagLib saves in place; here it only ever edits the file's bytes
// in memory, which then replace the file at once (WriteAtomically).
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "files/atomic_file.h"
#include "library/audio_file.h"
#include "files/image.h"
#include "files/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Puts `reason` in `*error` and says no.
bool Refused(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

enum class Format { kNone, kMp3, kFlac, kMp4, kVorbis, kOpus };

Format FormatOf(const std::string& file) {
  std::string extension = fs::path(file).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".mp3") return Format::kMp3;
  if (extension == ".flac") return Format::kFlac;
  if (extension == ".m4a" || extension == ".mp4") return Format::kMp4;
  if (extension == ".ogg") return Format::kVorbis;
  if (extension == ".opus") return Format::kOpus;
  return Format::kNone;
}

TagLib::ByteVector Bytes(const std::string& bytes) {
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

// One open audio file's pictures, whatever its format.
class Pictures {
 public:
  virtual ~Pictures() = default;
  virtual bool valid() const = 0;
  virtual AudioTags tags() = 0;
  virtual std::vector<EmbeddedPicture> list() = 0;
  // Makes `pictures` the file's pictures, in memory; Save writes them.
  virtual void Replace(const std::vector<EmbeddedPicture>& pictures) = 0;
  virtual bool Save() = 0;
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
    const TagLib::PropertyMap properties = file.properties();
    const auto disc = properties.find("DISCNUMBER");
    if (disc != properties.end() && !disc->second.isEmpty())
      tags.disc = std::atoi(Text(disc->second.front()).c_str());
    return tags;
  }

 private:
  bool audio_;
};

class Mp3Pictures : public Pictures {
 public:
  Mp3Pictures(TagLib::IOStream* stream, bool audio)
      : Pictures(audio), file_(stream, TagLib::ID3v2::FrameFactory::instance(), audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<EmbeddedPicture> list() override {
    std::vector<EmbeddedPicture> pictures;
    if (!file_.hasID3v2Tag()) return pictures;
    for (TagLib::ID3v2::Frame* frame : file_.ID3v2Tag()->frameList("APIC"))
      if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
        pictures.push_back({Text(picture->picture()), Text(picture->mimeType()),
                            static_cast<int>(picture->type()), Text(picture->description())});
    return pictures;
  }
  void Replace(const std::vector<EmbeddedPicture>& pictures) override {
    TagLib::ID3v2::Tag* tag = file_.ID3v2Tag(true);
    version_ = tag->header()->majorVersion() >= 4 || !hadTag_ ? TagLib::ID3v2::v4
                                                                : TagLib::ID3v2::v3;
    tag->removeFrames("APIC");
    for (const EmbeddedPicture& picture : pictures) {
      auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
      frame->setMimeType(picture.mime);
      frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
      frame->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
      if (!picture.description.empty()) frame->setTextEncoding(TagLib::String::UTF8);
      frame->setPicture(Bytes(picture.bytes));
      tag->addFrame(frame);
    }
  }
  // Only the ID3v2 tag, in the version it had: no ID3v1 tag is added, nothing is duplicated.
  bool Save() override {
    return file_.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version_,
                      TagLib::File::DoNotDuplicate);
  }

 private:
  TagLib::MPEG::File file_;
  bool hadTag_ = file_.hasID3v2Tag();
  TagLib::ID3v2::Version version_ = TagLib::ID3v2::v4;
};

TagLib::FLAC::Picture* FlacPicture(const EmbeddedPicture& picture) {
  auto* flac = new TagLib::FLAC::Picture;
  flac->setData(Bytes(picture.bytes));
  flac->setMimeType(picture.mime);
  flac->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
  flac->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
  // Readers take the picture's size from here; TagLib leaves it 0.
  const Dimensions size = DimensionsOf(picture.bytes);
  flac->setWidth(size.width);
  flac->setHeight(size.height);
  flac->setColorDepth(size.depth);
  return flac;
}

EmbeddedPicture FromFlac(const TagLib::FLAC::Picture& picture) {
  return {Text(picture.data()), Text(picture.mimeType()), static_cast<int>(picture.type()),
          Text(picture.description())};
}

class FlacPictures : public Pictures {
 public:
  FlacPictures(TagLib::IOStream* stream, bool audio)
      : Pictures(audio), file_(stream, TagLib::ID3v2::FrameFactory::instance(), audio) {}
  bool valid() const override { return Valid(file_); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<EmbeddedPicture> list() override {
    std::vector<EmbeddedPicture> pictures;
    for (const TagLib::FLAC::Picture* picture : file_.pictureList())
      pictures.push_back(FromFlac(*picture));
    return pictures;
  }
  void Replace(const std::vector<EmbeddedPicture>& pictures) override {
    file_.removePictures();
    for (const EmbeddedPicture& picture : pictures) file_.addPicture(FlacPicture(picture));
  }
  bool Save() override { return file_.save(); }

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
  std::vector<EmbeddedPicture> list() override {
    std::vector<EmbeddedPicture> pictures;
    for (const TagLib::FLAC::Picture* picture : file_.tag()->pictureList())
      pictures.push_back(FromFlac(*picture));
    return pictures;
  }
  // removeAllPictures, not removePicture over a pictureList() kept alive: the list's copy and
  // the comment would both free the picture.
  void Replace(const std::vector<EmbeddedPicture>& pictures) override {
    TagLib::Ogg::XiphComment* comment = file_.tag();
    comment->removeAllPictures();
    for (const EmbeddedPicture& picture : pictures) comment->addPicture(FlacPicture(picture));
  }
  bool Save() override { return file_.save(); }

 private:
  File file_;
};

class Mp4Pictures : public Pictures {
 public:
  Mp4Pictures(TagLib::IOStream* stream, bool audio) : Pictures(audio), file_(stream, audio) {}
  bool valid() const override { return Valid(file_) && file_.tag(); }
  AudioTags tags() override { return TagsOf(file_); }
  std::vector<EmbeddedPicture> list() override {
    std::vector<EmbeddedPicture> pictures;
    for (const TagLib::MP4::CoverArt& cover : Covers())
      pictures.push_back({Text(cover.data()), MimeOf(cover.format()), kFrontCover, ""});
    return pictures;
  }
  void Replace(const std::vector<EmbeddedPicture>& pictures) override {
    TagLib::MP4::CoverArtList covers;
    for (const EmbeddedPicture& picture : pictures)
      covers.append(TagLib::MP4::CoverArt(CoverFormat(picture.mime), Bytes(picture.bytes)));
    if (covers.isEmpty())
      file_.tag()->removeItem("covr");
    else
      file_.tag()->setItem("covr", covers);
  }
  bool Save() override { return file_.save(); }
  // TagLib drops a cover of a kind it does not know when it saves the file.
  std::optional<std::string> Unkeepable() override {
    for (const TagLib::MP4::CoverArt& cover : Covers())
      if (MimeOf(cover.format()).empty())
        return "a file with a cover of an unknown kind, which saving would lose";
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
    case Format::kNone: break;
  }
  return nullptr;
}

}  // namespace

bool IsAudioFileName(const std::string& file) { return FormatOf(file) != Format::kNone; }

bool CanHoldPicture(const std::string& file, const std::string& mime) {
  if (FormatOf(file) != Format::kMp4) return FormatOf(file) != Format::kNone;
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/gif" || mime == "image/bmp";
}

bool ReadAudioFile(const std::string& file, AudioTags* tags, std::vector<EmbeddedPicture>* pictures,
                   std::string* error) {
  std::error_code failure;
  const fs::file_status status = fs::status(file, failure);
  if (!fs::exists(status)) return Refused(error, "missing");
  if (!fs::is_regular_file(status)) return Refused(error, "not a file");
  if (access(file.c_str(), R_OK) != 0) return Refused(error, "not readable");
  TagLib::FileStream stream(file.c_str(), true);
  if (!stream.isOpen()) return Refused(error, "not readable");
  const std::unique_ptr<Pictures> audio = Open(&stream, FormatOf(file), true);
  if (!audio) return Refused(error, "not an MP3, FLAC, M4A, Ogg or Opus file (by its name)");
  if (!audio->valid())
    return Refused(error, "not a valid " + fs::path(file).extension().string() + " file");
  if (const std::optional<std::string> problem = audio->Unkeepable())
    return Refused(error, *problem);
  *tags = audio->tags();
  *pictures = audio->list();
  return true;
}

bool WriteAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        std::string* error) {
  if (access(file.c_str(), W_OK) != 0) return Refused(error, "cannot be written");
  const std::optional<std::string> bytes = ReadFile(file);
  if (!bytes) return Refused(error, "cannot be read again");
  TagLib::ByteVectorStream stream(Bytes(*bytes));
  {
    const std::unique_ptr<Pictures> audio = Open(&stream, FormatOf(file), false);
    if (!audio || !audio->valid()) return Refused(error, "cannot be read again");
    audio->Replace(pictures);
    if (!audio->Save()) return Refused(error, "cannot be saved");
  }
  const TagLib::ByteVector& edited = *stream.data();
  std::string failure;
  if (!WriteAtomically(file, [&](std::ostream& out) { out.write(edited.data(), edited.size()); },
                       &failure))
    return Refused(error, failure);
  return true;
}
