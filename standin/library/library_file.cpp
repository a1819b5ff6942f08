#include "library/library_file.h"

#include <algorithm>
#include <limits>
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

// What a track's "seen" records of its audio file; nothing when it is not such a record, in
// which case the file is read again.
std::optional<FileRecord> ReadRecord(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FileRecord record;
  const auto number = [&](const char* key, auto* out) {
    const auto field = value.find(key);
    if (field == value.end() || !field->is_number_integer()) return false;
    *out = field->get<std::remove_pointer_t<decltype(out)>>();
    return true;
  };
  const auto pictures = value.find("pictures");
  if (!number("size", &record.stamp.size) || !number("modified", &record.stamp.modified) ||
      !number("inode", &record.stamp.inode) || !number("number", &record.tags.number) ||
      !number("disc", &record.tags.disc) || pictures == value.end() || !pictures->is_array() ||
      !ReadText(value.value("title", Json()), &record.tags.title) ||
      !ReadText(value.value("album", Json()), &record.tags.album) ||
      !ReadText(value.value("artist", Json()), &record.tags.artist))
    return std::nullopt;
  // A record made before the player read album artists has neither.
  const auto albumArtist = value.find("albumArtist");
  const auto compilation = value.find("compilation");
  record.complete = albumArtist != value.end() && compilation != value.end() &&
                    compilation->is_boolean() && ReadText(*albumArtist, &record.tags.albumArtist);
  record.tags.compilation = record.complete && compilation->get<bool>();
  for (const Json& picture : *pictures) {
    std::optional<EmbeddedPicture> described = ReadPictureJson(picture);
    if (!described) return std::nullopt;
    record.pictures.push_back(std::move(*described));
  }
  return record;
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

Json FileRecordJson(const FileRecord& record) {
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
  Json pictures = Json::array();
  for (const EmbeddedPicture& picture : record.pictures) pictures.push_back(PictureJson(picture));
  return {{"size", record.stamp.size},       {"modified", record.stamp.modified},
          {"inode", record.stamp.inode},     {"title", text(record.tags.title)},
          {"album", text(record.tags.album)}, {"artist", text(record.tags.artist)},
          {"albumArtist", text(record.tags.albumArtist)},
          {"compilation", record.tags.compilation},
          {"number", record.tags.number},    {"disc", record.tags.disc},
          {"pictures", std::move(pictures)}};
}

namespace {

std::string Where(size_t position) {
  return "track " + std::to_string(position + 1) + " of the list";
}

// The track at `position` of the list from its JSON `object`, whose values it takes, and how
// the object lays it out into `fields`.
LibraryTrack ReadTrack(Json& object, size_t position, TrackFields& fields) {
  LibraryTrack track;
  bool hasId = false;
  for (auto field = object.begin(); field != object.end(); ++field) {
    Json& value = field.value();
    const TrackField kind = FieldOf(field.key());
    fields.order.push_back(kind);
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
        std::optional<std::string>& text = kind == TrackField::kName     ? track.name
                                           : kind == TrackField::kAlbum  ? track.album
                                           : kind == TrackField::kArtist ? track.artist
                                                                         : track.albumArtist;
        if (value.is_string())
          text = std::move(value.get_ref<std::string&>());
        else if (!value.is_null())
          throw NotALibrary{Where(position) + " has a \"" + NameOf(kind) +
                            "\" that is neither a string nor null"};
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
        track.seen = ReadRecord(value);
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
  if (track.file && std::any_of(fields.order.begin(), fields.order.end(), fromTheFile))
    throw NotALibrary{Where(position) +
                      " has a \"file\" and fields of its own; the file gives them"};
  return track;
}

// The track's fields as JSON, in the order `fields` has them.
Json TrackJson(const LibraryTrack& track, const TrackFields& fields) {
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
  Json object = Json::object();
  auto other = fields.others.is_object() ? fields.others.begin() : Json::const_iterator();
  for (const TrackField field : fields.order) {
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
        if (track.file && track.seen) object["seen"] = FileRecordJson(*track.seen);
        break;
      case TrackField::kOther:
        object[other.key()] = other.value();
        ++other;
        break;
    }
  }
  // A track in an audio file keeps its items there, and library.json what the player knows of
  // the file.
  if (track.file && track.seen && !object.contains("seen")) object["seen"] = FileRecordJson(*track.seen);
  // A track that came without the field and has been given items: they are written too.
  if (!track.file && !track.artwork.empty() && !object.contains("artwork")) {
    Json& paths = object["artwork"] = Json::array();
    for (const ArtworkItem& item : track.artwork) paths.push_back(item.path);
  }
  return object;
}

// The layout of JSON `text`: on one line when it has no line end but at its very end, else
// indented as its first indented line is.
TextLayout LayoutOf(const std::string& text) {
  TextLayout layout;
  const size_t last = text.find_last_not_of(" \t\r\n");
  layout.finalLineEnd = !text.empty() && text.back() == '\n';
  const size_t newline = text.find('\n');
  if (newline == std::string::npos || last == std::string::npos || newline > last) {
    layout.indent = -1;
    return layout;
  }
  layout.crlf = newline > 0 && text[newline - 1] == '\r';
  const size_t first = newline + 1;
  layout.indentChar = text[first] == '\t' ? '\t' : ' ';
  layout.indent = static_cast<int>(text.find_first_not_of(layout.indentChar, first) - first);
  return layout;
}

}  // namespace

bool ReadLibraryText(const std::string& text, LibraryFileForm& form,
                     std::vector<LibraryTrack>& tracks, std::string* error) {
  Json& document = form.document;
  // The parser reports the depth of a container's parent when it opens or closes one, and the
  // depth of the container a key or value is in: the top-level keys are at 1, the tracks'
  // objects open and close at 2.
  std::string topKey;
  bool inTrackList = false, sawTrackList = false;
  auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth + 1 > kMaxNesting)
          throw NotALibrary{"nests lists or objects more than " + std::to_string(kMaxNesting) +
                            " deep"};
        if (inTrackList && depth == 2 && event == Event::array_start)
          throw NotALibrary{Where(tracks.size()) + " is not an object"};
        if (depth == 1 && event == Event::array_start && topKey == "tracks") {
          if (sawTrackList) throw NotALibrary{"has \"tracks\" more than once"};
          inTrackList = sawTrackList = true;
        }
        return true;
      case Event::key:
        if (depth == 1) topKey = parsed.get<std::string>();
        return true;
      case Event::value:
        if (inTrackList && depth == 2)
          throw NotALibrary{Where(tracks.size()) + " is not an object"};
        return true;
      case Event::object_end:
        if (!inTrackList || depth != 2) return true;
        form.tracks.emplace_back();
        tracks.push_back(ReadTrack(parsed, tracks.size(), form.tracks.back()));
        return false;  // the track is kept as a LibraryTrack, not in the tree
      case Event::array_end:
        if (depth == 1) inTrackList = false;
        return true;
    }
    return true;
  };
  try {
    document = Json::parse(text, track);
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
  form.layout = LayoutOf(text);
  return true;
}

void WriteLibraryText(std::ostream& out, const LibraryFileForm& form,
                      const std::vector<LibraryTrack>& tracks) {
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
    } else if (tracks.empty()) {
      text += "[]";
    } else {
      text += "[";
      for (size_t i = 0; i < tracks.size(); ++i) {
        text += (i == 0 ? "" : ",") + newline + pad(2) + dump(TrackJson(tracks[i], form.tracks[i]), 2);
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
