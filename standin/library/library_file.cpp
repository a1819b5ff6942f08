#include "library/library_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <type_traits>

using Json = nlohmann::ordered_json;

namespace {

// Deeper documents are refused: writing one back would recurse that deep.
const int kMaxNesting = 64;
// The text written back goes to the stream about this much at a time.
const size_t kChunk = 1 << 20;

const std::pair<const char*, TrackField> kFieldNames[] = {
    {"id", TrackField::kId},         {"number", TrackField::kNumber},
    {"name", TrackField::kName},     {"album", TrackField::kAlbum},
    {"artist", TrackField::kArtist}, {"albumArtist", TrackField::kAlbumArtist},
    {"compilation", TrackField::kCompilation}, {"artwork", TrackField::kArtwork},
    {"file", TrackField::kFile},     {"seen", TrackField::kSeen}};

TrackField FieldOf(const std::string& key) {
  for (const auto& [name, field] : kFieldNames)
    if (key == name) return field;
  return TrackField::kOther;
}

const char* NameOf(TrackField field) {
  for (const auto& [name, known] : kFieldNames)
    if (field == known) return name;
  return "";
}

// What makes a document no library, thrown from the parser's callback to stop it.
struct NotALibrary {
  std::string reason;
};

// A text of a record: a string, or null for none.
bool ReadText(const Json& value, std::optional<std::string>* text) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  *text = value.get<std::string>();
  return true;
}

// What a track's "seen" records of its audio file, the file's texts and number into `track`;
// false when it is not such a record, in which case the file is read again.
bool ReadRecord(const Json& value, LibraryTrack& track) {
  if (!value.is_object()) return false;
  SeenFile seen;
  const auto number = [&](const char* key, auto* out) {
    const auto field = value.find(key);
    if (field == value.end() || !field->is_number_integer()) return false;
    *out = field->get<std::remove_pointer_t<decltype(out)>>();
    return true;
  };
  const auto pictures = value.find("pictures");
  std::optional<std::string> title, album, artist, albumArtist;
  int32_t trackNumber = 0;
  if (!number("size", &seen.stamp.size) || !number("modified", &seen.stamp.modified) ||
      !number("inode", &seen.stamp.inode) || !number("number", &trackNumber) ||
      !number("disc", &seen.disc) || pictures == value.end() || !pictures->is_array() ||
      !ReadText(value.value("title", Json()), &title) ||
      !ReadText(value.value("album", Json()), &album) ||
      !ReadText(value.value("artist", Json()), &artist))
    return false;
  // A record made before the player read album artists has neither.
  const auto albumArtistField = value.find("albumArtist");
  const auto compilation = value.find("compilation");
  seen.complete = albumArtistField != value.end() && compilation != value.end() &&
                  compilation->is_boolean() && ReadText(*albumArtistField, &albumArtist);
  for (const Json& picture : *pictures) {
    std::optional<EmbeddedPicture> described = ReadPictureJson(picture);
    if (!described) return false;
    seen.pictures.push_back(std::make_shared<const EmbeddedPicture>(std::move(*described)));
  }
  track.name = std::move(title);
  track.album = std::move(album);
  track.artist = std::move(artist);
  track.albumArtist = seen.complete ? std::move(albumArtist) : std::nullopt;
  track.compilation = seen.complete && compilation->get<bool>();
  track.number = trackNumber;
  track.seen = std::move(seen);
  return true;
}

// What the player records of the audio file of `track` in its "seen": the file's stamp, its
// texts and numbers, and each picture's kind, type, description, size and content hash.
Json SeenJson(const LibraryTrack& track) {
  auto text = [](const auto& value) { return value ? Json(*value) : Json(); };
  const SeenFile& seen = *track.seen;
  Json pictures = Json::array();
  for (const auto& picture : seen.pictures) pictures.push_back(PictureJson(*picture));
  return {{"size", seen.stamp.size},      {"modified", seen.stamp.modified},
          {"inode", seen.stamp.inode},    {"title", text(track.name)},
          {"album", text(track.album)},   {"artist", text(track.artist)},
          {"albumArtist", text(track.albumArtist)},
          {"compilation", track.compilation},
          {"number", track.number},       {"disc", seen.disc},
          {"pictures", std::move(pictures)}};
}

}  // namespace

Json PictureJson(const EmbeddedPicture& picture) {
  return {{"mime", picture.mime},
          {"type", picture.type},
          {"description", picture.description},
          {"size", picture.size},
          {"hash", picture.hash}};
}

std::optional<EmbeddedPicture> ReadPictureJson(const Json& picture) {
  if (!picture.is_object() || !picture.value("mime", Json()).is_string() ||
      !picture.value("hash", Json()).is_string() ||
      !picture.value("description", Json()).is_string() ||
      !picture.value("type", Json()).is_number_integer() ||
      !picture.value("size", Json()).is_number_unsigned())
    return std::nullopt;
  EmbeddedPicture described;
  described.mime = picture["mime"].get<std::string>();
  described.type = picture["type"].get<int>();
  described.description = picture["description"].get<std::string>();
  described.size = picture["size"].get<uint64_t>();
  described.hash = picture["hash"].get<std::string>();
  return described;
}

namespace {

std::string Where(size_t position) {
  return "track " + std::to_string(position + 1) + " of the list";
}

// The track at `position` of the list from its JSON `object`, whose values it takes; the order
// of its fields into `order`, those the player does not know into `fields`.
LibraryTrack ReadTrack(Json& object, size_t position, std::vector<TrackField>& order,
                       TrackFields& fields) {
  LibraryTrack track;
  bool hasId = false;
  const Json* seen = nullptr;
  for (auto field = object.begin(); field != object.end(); ++field) {
    Json& value = field.value();
    const TrackField kind = FieldOf(field.key());
    order.push_back(kind);
    switch (kind) {
      case TrackField::kId:
      case TrackField::kNumber: {
        const std::optional<int32_t> number = AsInt32(value);
        if (kind == TrackField::kId) {
          if (!number)
            throw NotALibrary{Where(position) + " has no \"id\" that is a 32-bit integer"};
          track.id = *number;
          hasId = true;
        } else {
          if (!number)
            throw NotALibrary{Where(position) + " has a \"number\" that is not a 32-bit integer"};
          track.number = *number;
        }
        break;
      }
      case TrackField::kName:
      case TrackField::kAlbum:
      case TrackField::kArtist:
      case TrackField::kAlbumArtist: {
        std::optional<std::string> text;
        if (value.is_string())
          text = std::move(value.get_ref<std::string&>());
        else if (!value.is_null())
          throw NotALibrary{Where(position) + " has a \"" + NameOf(kind) +
                            "\" that is neither a string nor null"};
        if (kind == TrackField::kName)
          track.name = std::move(text);
        else
          (kind == TrackField::kAlbum    ? track.album
           : kind == TrackField::kArtist ? track.artist
                                         : track.albumArtist) = text;
        break;
      }
      case TrackField::kCompilation:
        if (!value.is_boolean())
          throw NotALibrary{Where(position) + " has a \"compilation\" that is not true or false"};
        track.compilation = value.get<bool>();
        break;
      case TrackField::kArtwork:
        if (!value.is_array())
          throw NotALibrary{Where(position) + " has an \"artwork\" that is not a list"};
        for (Json& path : value) {
          if (!path.is_string() || path.get_ref<const std::string&>().empty())
            throw NotALibrary{Where(position) + " has an artwork item that is not a file path"};
          track.artwork.push_back({std::move(path.get_ref<std::string&>()), 0, nullptr});
        }
        break;
      case TrackField::kFile:
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
          throw NotALibrary{Where(position) + " has a \"file\" that is not a file path"};
        track.file = std::move(value.get_ref<std::string&>());
        break;
      case TrackField::kSeen:
        seen = &value;
        break;
      case TrackField::kOther:
        fields.others[field.key()] = std::move(value);
        break;
    }
  }
  if (!hasId) throw NotALibrary{Where(position) + " has no \"id\" that is a 32-bit integer"};
  const auto fromTheFile = [](TrackField field) {
    return field != TrackField::kId && field != TrackField::kFile && field != TrackField::kSeen &&
           field != TrackField::kOther;
  };
  if (track.file && std::any_of(order.begin(), order.end(), fromTheFile))
    throw NotALibrary{Where(position) +
                      " has a \"file\" and fields of its own; the file gives them"};
  // A track in an audio file has the texts the player last read of it.
  if (track.file && seen) ReadRecord(*seen, track);
  return track;
}

// The track's fields as JSON, in the order `fields` has them.
Json TrackJson(const LibraryTrack& track, const std::vector<TrackField>& order,
               const TrackFields& fields) {
  auto text = [](const auto& value) { return value ? Json(*value) : Json(); };
  Json object = Json::object();
  auto other = fields.others.is_object() ? fields.others.begin() : Json::const_iterator();
  for (const TrackField field : order) {
    switch (field) {
      case TrackField::kId: object["id"] = track.id; break;
      case TrackField::kNumber: object["number"] = track.number; break;
      case TrackField::kName: object["name"] = text(track.name); break;
      case TrackField::kAlbum: object["album"] = text(track.album); break;
      case TrackField::kArtist: object["artist"] = text(track.artist); break;
      case TrackField::kAlbumArtist: object["albumArtist"] = text(track.albumArtist); break;
      case TrackField::kCompilation: object["compilation"] = track.compilation; break;
      case TrackField::kArtwork: {
        Json& paths = object["artwork"] = Json::array();
        for (const ArtworkItem& item : track.artwork) paths.push_back(item.path);
        break;
      }
      case TrackField::kFile: object["file"] = *track.file; break;
      case TrackField::kSeen:
        if (track.file && track.seen) object["seen"] = SeenJson(track);
        break;
      case TrackField::kOther:
        object[other.key()] = other.value();
        ++other;
        break;
    }
  }
  // A track in an audio file keeps its items there, and library.json what the player knows of
  // the file.
  if (track.file && track.seen && !object.contains("seen")) object["seen"] = SeenJson(track);
  // A track that came without the field and has been given items: they are written too.
  if (!track.file && !track.artwork.empty() && !object.contains("artwork")) {
    Json& paths = object["artwork"] = Json::array();
    for (const ArtworkItem& item : track.artwork) paths.push_back(item.path);
  }
  return object;
}

// Hands library.json's bytes to the parser a block at a time, from `read` (which gives up to
// so many bytes into a buffer, 0 at the end), and notes as they pass what the text's layout is
// made of: on one line when it has no line end but at its very end, else indented as its first
// indented line is. The parser takes them through a plain iterator (Bytes), a byte at a time
// with nothing between (through a std::istream the parser's lexer took twice as long).
class LayoutWatch {
 public:
  explicit LayoutWatch(std::function<size_t(char*, size_t)> read) : read_(std::move(read)) {}

  // The bytes, from where they stand now to their end.
  class Bytes {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Bytes() = default;  // the end
    explicit Bytes(LayoutWatch* source)
        : source_(source->at_ != source->end_ || source->Fill() ? source : nullptr) {}
    reference operator*() const { return *source_->at_; }
    Bytes& operator++() {
      if (++source_->at_ == source_->end_ && !source_->Fill()) source_ = nullptr;
      return *this;
    }
    Bytes operator++(int) {
      Bytes before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Bytes& other) const { return source_ == other.source_; }
    bool operator!=(const Bytes& other) const { return source_ != other.source_; }

   private:
    LayoutWatch* source_ = nullptr;
  };

  TextLayout Layout() const {
    TextLayout layout;
    layout.finalLineEnd = last_ == '\n';
    if (newline_ == kNone || lastSolid_ == kNone || newline_ > lastSolid_) {
      layout.indent = -1;
      return layout;
    }
    layout.crlf = beforeNewline_ == '\r';
    layout.indentChar = indentChar_;
    layout.indent = indent_;
    return layout;
  }

 private:
  // Reads the next block; false at the end.
  bool Fill() {
    const size_t size = read_(block_, sizeof block_);
    if (size == 0) return false;
    Watch(size);
    at_ = block_;
    end_ = block_ + size;
    return true;
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t(0);

  void Watch(size_t size) {
    size_t at = 0;
    if (newline_ == kNone) {
      const void* found = std::memchr(block_, '\n', size);
      if (found) {
        at = static_cast<size_t>(static_cast<const char*>(found) - block_);
        newline_ = offset_ + at;
        beforeNewline_ = at > 0 ? block_[at - 1] : last_;
        ++at;
      } else {
        at = size;
      }
    }
    // The line after the first line end: which character it is indented with, and how many.
    for (; newline_ != kNone && !indented_ && at < size; ++at) {
      if (offset_ + at == newline_ + 1) indentChar_ = block_[at] == '\t' ? '\t' : ' ';
      if (block_[at] == indentChar_)
        ++indent_;
      else
        indented_ = true;
    }
    for (size_t i = size; i-- > 0;)
      if (!std::strchr(" \t\r\n", block_[i]) || block_[i] == '\0') {
        lastSolid_ = offset_ + i;
        break;
      }
    last_ = block_[size - 1];
    offset_ += size;
  }

  std::function<size_t(char*, size_t)> read_;
  char block_[1 << 16];
  const char* at_ = block_;   // the next byte for the parser
  const char* end_ = block_;  // the end of the block
  uint64_t offset_ = 0;        // of the block's first byte in the text
  uint64_t newline_ = kNone;   // where the first line ends
  char beforeNewline_ = 0;     // the character before it
  char indentChar_ = ' ';      // what the line after it is indented with
  int indent_ = 0;             // and how many of them
  bool indented_ = false;      // whether all of them have passed
  uint64_t lastSolid_ = kNone; // the last character that is not white space
  char last_ = 0;              // the very last character
};

// Reads library.json from `source` (see ReadLibraryFile).
bool ReadLibrary(LayoutWatch& source, LibraryFileForm& form, const TakeTrack& take,
                 std::string* error) {
  Json& document = form.document;
  // The parser reports the depth of a container's parent when it opens or closes one, and the
  // depth of the container a key or value is in: the top-level keys are at 1, the tracks'
  // objects open and close at 2.
  std::string topKey;
  bool inTrackList = false, sawTrackList = false;
  size_t count = 0;
  std::vector<TrackField> order;
  auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth + 1 > kMaxNesting)
          throw NotALibrary{"nests lists or objects more than " + std::to_string(kMaxNesting) +
                            " deep"};
        if (inTrackList && depth == 2 && event == Event::array_start)
          throw NotALibrary{Where(count) + " is not an object"};
        if (depth == 1 && event == Event::array_start && topKey == "tracks") {
          if (sawTrackList) throw NotALibrary{"has \"tracks\" more than once"};
          inTrackList = sawTrackList = true;
        }
        return true;
      case Event::key:
        if (depth == 1) topKey = parsed.get<std::string>();
        return true;
      case Event::value:
        if (inTrackList && depth == 2) throw NotALibrary{Where(count) + " is not an object"};
        return true;
      case Event::object_end: {
        if (!inTrackList || depth != 2) return true;
        TrackFields fields;
        order.clear();
        LibraryTrack read = ReadTrack(parsed, count++, order, fields);
        fields.order = form.OrderIndex(order);
        take(std::move(read), std::move(fields));
        return false;  // the track is handed over, not kept in the tree
      }
      case Event::array_end:
        if (depth == 1) inTrackList = false;
        return true;
    }
    return true;
  };
  try {
    document = Json::parse(LayoutWatch::Bytes(&source), LayoutWatch::Bytes(), track);
  } catch (const NotALibrary& problem) {
    *error = problem.reason;
    return false;
  } catch (const Json::exception& failure) {  // a parse error, or a number out of range
    std::string reason = failure.what();
    if (reason.size() > 200) reason = reason.substr(0, 197) + "...";
    *error = "is not valid JSON: " + reason;
    return false;
  }
  if (!document.is_object() || !document.contains("tracks") || !document["tracks"].is_array()) {
    *error = "is not an object with a \"tracks\" list";
    return false;
  }
  form.layout = source.Layout();
  return true;
}

}  // namespace

uint32_t LibraryFileForm::OrderIndex(const std::vector<TrackField>& order) {
  // Tracks written by one player share one order or a few: the last one found is tried first.
  if (!orders.empty() && orders.back() == order) return static_cast<uint32_t>(orders.size() - 1);
  const auto [known, added] = ordersKnown.emplace(order, static_cast<uint32_t>(orders.size()));
  if (added) orders.push_back(order);
  return known->second;
}

bool ReadLibraryFile(const std::string& path, LibraryFileForm& form, const TakeTrack& take,
                     std::string* error) {
  // The file is replaced whole, never written in place: one that ends before its size did not
  // read to its end.
  std::error_code failure;
  const uintmax_t size = std::filesystem::file_size(path, failure);  // also fails for a folder
  std::ifstream in(path, std::ios::binary);
  uintmax_t total = 0;
  bool failed = failure || !in;
  LayoutWatch source([&](char* buffer, size_t room) -> size_t {
    if (failed) return 0;
    in.read(buffer, static_cast<std::streamsize>(room));
    const size_t read = static_cast<size_t>(in.gcount());
    total += read;
    failed = read == 0 && total != size;
    return read;
  });
  const bool read = !failed && ReadLibrary(source, form, take, error);
  if (!failed) return read;
  *error = "cannot be read";
  return false;
}

bool ReadLibraryText(const std::string& text, LibraryFileForm& form, const TakeTrack& take,
                     std::string* error) {
  size_t at = 0;
  LayoutWatch source([&](char* buffer, size_t size) {
    size = std::min(size, text.size() - at);
    std::memcpy(buffer, text.data() + at, size);
    at += size;
    return size;
  });
  return ReadLibrary(source, form, take, error);
}

void WriteLibraryText(std::ostream& out, const LibraryFileForm& form,
                      const std::vector<LibraryTrack>& tracks) {
  WriteLibraryText(out, form, tracks.size(),
                   [&](size_t position) -> const LibraryTrack& { return tracks[position]; });
}

void WriteLibraryText(std::ostream& out, const LibraryFileForm& form, size_t count,
                      const std::function<const LibraryTrack&(size_t position)>& trackAt) {
  const Json& document = form.document;
  const TextLayout& layout = form.layout;
  const bool pretty = layout.indent >= 0;
  const std::string lineEnd = layout.crlf ? "\r\n" : "\n";
  const std::string newline = pretty ? lineEnd : "";
  const std::string colon = pretty ? ": " : ":";
  auto pad = [&](int level) {
    return pretty ? std::string(static_cast<size_t>(level * layout.indent), layout.indentChar)
                  : std::string();
  };
  // `value` as it stands at `level`: dumped, each of its lines after the first moved in.
  auto dump = [&](const Json& value, int level) {
    std::string text = value.dump(layout.indent, layout.indentChar);
    if (pretty) {
      const std::string indent = lineEnd + pad(level);
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        text.replace(at, 1, indent);
        at += indent.size() - 1;
      }
    }
    return text;
  };

  std::string text = "{";
  bool firstField = true;
  for (auto field = document.begin(); field != document.end(); ++field) {
    text += (firstField ? "" : ",") + newline + pad(1) + Json(field.key()).dump() + colon;
    firstField = false;
    if (field.key() != "tracks") {
      text += dump(field.value(), 1);
    } else if (count == 0) {
      text += "[]";
    } else {
      text += "[";
      for (size_t i = 0; i < count; ++i) {
        const TrackFields& fields = form.tracks[i];
        text += (i == 0 ? "" : ",") + newline + pad(2) +
                dump(TrackJson(trackAt(i), form.orders[fields.order], fields), 2);
        if (text.size() >= kChunk) {
          out << text;
          text.clear();
        }
      }
      text += newline + pad(1) + "]";
    }
  }
  text += (firstField ? "" : newline) + "}";
  if (layout.finalLineEnd) text += lineEnd;
  out << text;
}

std::string TrackLine(const LibraryTrack& track) {
  return TrackJson(track, {TrackField::kId, TrackField::kFile, TrackField::kSeen}, TrackFields())
      .dump();
}

bool ReadTrackLine(const std::string& line, LibraryTrack* track) {
  try {
    Json object = Json::parse(line);
    if (!object.is_object()) return false;
    std::vector<TrackField> order;
    TrackFields fields;
    *track = ReadTrack(object, 0, order, fields);
    return true;
  } catch (const NotALibrary&) {
    return false;
  } catch (const Json::exception&) {
    return false;
  }
}

std::optional<int32_t> AsInt32(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      return static_cast<int32_t>(n);
  } else if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(n);
  }
  return std::nullopt;
}
