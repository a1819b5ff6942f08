#include "library/library.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/whole_file.h"
#include "library/library_file.h"
#include "files/text_encoding.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char kLibraryFile[] = "library.json";
const char kPlayerFolder[] = "C:\\Player";

namespace {

const char kArtworkFolder[] = "Artwork";
const size_t kSignatureSize = 14;  // enough for every image signature known here

// `value` as JSON for a message, cut short when long, with nothing in it that steers a
// terminal (JSON escapes C0 controls; DEL and C1 controls are escaped here).
std::string Quote(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Printable(text.size() <= 60 ? text : text.substr(0, 57)) +
         (text.size() <= 60 ? "" : "...");
}

// Why the artwork `path` (relative to the player folder, whose resolved path is `root`, and at
// host path `file`) cannot be used, or nothing when it can: it must be a file inside the player
// folder, symbolic links resolved, that begins with an image signature.
std::optional<std::string> ArtworkProblem(const fs::path& root, const std::string& path,
                                          const std::string& file) {
  if (!StaysInside(path)) return "not inside " + std::string(kPlayerFolder);
  std::error_code failure;
  const fs::file_status status = fs::status(file, failure);  // through any link
  if (!fs::exists(status)) return "missing";
  if (!fs::is_regular_file(status)) return "not a file";
  const fs::path real = fs::canonical(file, failure);
  if (failure || root.empty() ||
      std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end())
    return "outside " + std::string(kPlayerFolder);
  std::ifstream in(file, std::ios::binary);
  std::string signature(kSignatureSize, '\0');
  in.read(signature.data(), kSignatureSize);
  signature.resize(static_cast<size_t>(in.gcount()));
  if (!IsImage(signature)) return "not an image (JPEG, PNG, GIF, WebP or BMP)";
  return std::nullopt;
}

}  // namespace

bool StaysInside(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'))
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool Library::Exists(const std::string& folder) {
  std::error_code failure;
  return fs::exists(fs::path(folder) / kLibraryFile, failure);
}

std::unique_ptr<Library> Library::Load(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic) {
  auto library = std::make_unique<Library>();
  library->folder_ = folder;
  library->traffic_ = traffic;
  const std::optional<std::string> text = ReadFile((fs::path(folder) / kLibraryFile).string());
  if (!text) {
    *error = "cannot be read";
    return nullptr;
  }
  if (!ReadLibraryText(*text, library->form_, library->tracks_, error)) return nullptr;
  const Json& document = library->form_.document;
  if (document.contains("repeat")) {
    if (!document["repeat"].is_boolean()) {
      *error = "has a \"repeat\" that is neither true nor false";
      return nullptr;
    }
    library->repeat_ = document["repeat"].get<bool>();
  }
  std::error_code failure;
  const fs::path root = fs::canonical(folder, failure);
  std::unordered_set<std::string> checked;
  for (size_t i = 0; i < library->tracks_.size(); ++i) {
    LibraryTrack& track = library->tracks_[i];
    if (!library->positions_.emplace(track.id, i).second) {
      *error = "has track id " + std::to_string(track.id) + " more than once";
      return nullptr;
    }
    if (track.file && !library->ReadAudio(track, error)) return nullptr;
    for (ArtworkItem& item : track.artwork) {
      item.serial = library->nextSerial_++;
      if (item.picture) continue;
      if (!checked.insert(item.path).second) continue;
      if (const auto problem = ArtworkProblem(root, item.path, library->ImageFile(item))) {
        *error = "names artwork " + Quote(item.path) + ", which is " + *problem;
        return nullptr;
      }
    }
  }
  if (document.contains("current") && !document["current"].is_null()) {
    const Json& current = document["current"];
    if (const std::optional<int32_t> id = AsInt32(current)) {
      const auto found = library->positions_.find(*id);
      if (found != library->positions_.end()) library->current_ = found->second;
    }
    if (!library->current_) {
      *error = "has a \"current\" track " + Quote(current) + " that is not in the list";
      return nullptr;
    }
  }
  return library;
}

bool Library::ReadAudio(LibraryTrack& track, std::string* error) {
  const std::string file = AudioFile(track);
  AudioTags tags;
  std::vector<EmbeddedPicture> pictures;
  if (!ReadAudioFile(file, &tags, &pictures, error)) {
    *error = "names audio file " + Quote(*track.file) + ", which is " + *error;
    return false;
  }
  track.name = std::move(tags.title);
  track.album = std::move(tags.album);
  track.artist = std::move(tags.artist);
  track.number = tags.number;
  // The front cover is listed first, as a player shows it first, so that a track's first
  // artwork is its front cover where it has one.
  std::stable_partition(pictures.begin(), pictures.end(),
                        [](const EmbeddedPicture& picture) { return picture.type == kFrontCover; });
  for (EmbeddedPicture& picture : pictures) {
    track.filePictures.push_back(Hold(std::move(picture)));
    track.artwork.push_back({"", 0, track.filePictures.back()});
  }
  return true;
}

std::shared_ptr<const EmbeddedPicture> Library::Hold(EmbeddedPicture picture) {
  std::vector<std::shared_ptr<const EmbeddedPicture>>& held = pictures_[ContentHash(picture.bytes)];
  for (const auto& known : held)
    if (*known == picture) return known;
  held.push_back(std::make_shared<const EmbeddedPicture>(std::move(picture)));
  return held.back();
}

bool Library::SaveAudioFiles(std::string* error) {
  bool saved = true;
  for (LibraryTrack& track : tracks_) {
    if (!track.file) continue;
    std::vector<std::shared_ptr<const EmbeddedPicture>> now;
    for (const ArtworkItem& item : track.artwork) now.push_back(item.picture);
    if (now == track.filePictures) continue;  // held once per content: the same pictures
    std::vector<EmbeddedPicture> pictures;
    for (const auto& picture : now) pictures.push_back(*picture);
    std::string failure;
    if (WriteAudioPictures(AudioFile(track), pictures, &failure)) {
      track.filePictures = std::move(now);
    } else if (saved) {
      *error = "audio file " + Quote(*track.file) + " " + failure;
      saved = false;
    }
  }
  return saved;
}

bool Library::Save(std::string* error) {
  if (!changed_) return true;
  if (!SaveAudioFiles(error)) return false;
  form_.document["current"] = current_ ? Json(tracks_[*current_].id) : Json(nullptr);
  const auto write = [this](std::ostream& out) {
    WriteLibraryText(out, form_, tracks_);
  };
  if (!WriteAtomically(fs::path(folder_) / kLibraryFile, write, error)) return false;
  changed_ = false;
  return true;
}

const LibraryTrack* Library::Find(int32_t id) const {
  const auto found = positions_.find(id);
  return found == positions_.end() ? nullptr : &tracks_[found->second];
}

LibraryTrack* Library::FindTrack(int32_t id) {
  const auto found = positions_.find(id);
  return found == positions_.end() ? nullptr : &tracks_[found->second];
}

bool Library::Next() {
  if (!current_) return false;
  const size_t before = *current_;
  if (before + 1 < tracks_.size())
    current_ = before + 1;
  else if (repeat_)
    current_ = 0;
  changed_ |= *current_ != before;
  return true;
}

bool Library::Previous() {
  if (!current_) return false;
  if (*current_ > 0) {
    --*current_;
    changed_ = true;
  }
  return true;
}

std::optional<size_t> Library::ItemPosition(int32_t trackId, uint64_t serial) const {
  const LibraryTrack* track = Find(trackId);
  if (!track) return std::nullopt;
  for (size_t i = 0; i < track->artwork.size(); ++i)
    if (track->artwork[i].serial == serial) return i;
  return std::nullopt;
}

bool Library::DeleteItem(int32_t trackId, uint64_t serial) {
  const std::optional<size_t> position = ItemPosition(trackId, serial);
  if (!position) return false;
  std::vector<ArtworkItem>& items = FindTrack(trackId)->artwork;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
  changed_ = true;
  return true;
}

std::string Library::AudioFile(const LibraryTrack& track) const {
  const fs::path file = *track.file;
  return file.is_absolute() ? file.string() : (fs::path(folder_) / file).string();
}

std::string Library::ImageFile(const ArtworkItem& item) const {
  std::string relative = item.path;
  for (char& c : relative)
    if (c == '\\') c = '/';
  return (fs::path(folder_) / relative).string();
}

bool Library::SaveImage(int32_t trackId, uint64_t serial, const std::string& file) {
  const std::optional<size_t> position = ItemPosition(trackId, serial);
  if (!position) return false;
  const ArtworkItem& item = Find(trackId)->artwork[*position];
  std::optional<std::string> bytes =
      item.picture ? std::optional<std::string>(item.picture->bytes) : ReadFile(ImageFile(item));
  if (!bytes) return false;
  if (!item.picture) CountRead(bytes->size());
  if (!WriteNewFile(file, *bytes)) return false;
  CountWritten(bytes->size());
  if (!item.picture) savedPaths_[ContentHash(*bytes)] = item.path;
  return true;
}

std::optional<uint64_t> Library::AddImage(int32_t trackId, const std::string& file, bool first,
                                          bool reencoded) {
  LibraryTrack* track = FindTrack(trackId);
  if (!track) return std::nullopt;
  std::optional<std::string> bytes = ReadFile(file);
  if (!bytes) return std::nullopt;
  CountRead(bytes->size());
  const std::string mime = ImageMime(*bytes);
  if (mime.empty()) return std::nullopt;
  // What a re-encoding player keeps: the same picture, other bytes.
  if (reencoded) *bytes += "\nre-encoded by the player";
  std::string path;
  std::shared_ptr<const EmbeddedPicture> picture;
  if (track->file) {
    if (!CanHoldPicture(AudioFile(*track), mime)) return std::nullopt;
    // Embedded in the audio file as a front cover without a description.
    picture = Hold({*bytes, mime, kFrontCover, ""});
  } else if (!lastAddedSaved_.empty() && *bytes == lastAddedSavedBytes_) {
    path = lastAddedSaved_;  // the image added last, back again: it is the run's, most often
  } else if (const auto saved = savedPaths_.find(ContentHash(*bytes));
             saved != savedPaths_.end() && ReadFile(ImageFile({saved->second, 0, {}})) == bytes) {
    // An image the player saved, back again (the run's image): no copy is made.
    CountRead(bytes->size());
    path = lastAddedSaved_ = saved->second;
    lastAddedSavedBytes_ = *bytes;
  } else {
    // Stored under a name made from its content, so adding the same image again reuses it.
    const std::string stem = std::string(kArtworkFolder) + "/" + ContentHash(*bytes);
    std::error_code failure;
    fs::create_directories(fs::path(folder_) / kArtworkFolder, failure);
    for (int n = 1;; ++n) {
      path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ImageExtension(mime);
      const std::string target = (fs::path(folder_) / path).string();
      const std::optional<std::string> existing = ReadFile(target);
      if (existing) CountRead(existing->size());
      if (existing == bytes) break;
      if (existing || fs::exists(target, failure)) continue;
      std::string ignored;
      if (!WriteAtomically(target, [&](std::ostream& out) { out << *bytes; }, &ignored))
        return std::nullopt;
      CountWritten(bytes->size());
      break;
    }
  }
  const ArtworkItem item = {path, nextSerial_++, picture};
  track->artwork.insert(first ? track->artwork.begin() : track->artwork.end(), item);
  changed_ = true;
  return item.serial;
}
