#include "library/library.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/text_encoding.h"
#include "files/whole_file.h"
#include "library/library_file.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char kLibraryFile[] = "library.json";
const char kPlayerFolder[] = "C:\\Player";

namespace {


// `value` as JSON for a message, cut short when long, with nothing in it that steers a
// terminal (JSON escapes C0 controls; DEL and C1 controls are escaped here).
std::string Quote(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Printable(text.size() <= 60 ? text : text.substr(0, 57)) +
         (text.size() <= 60 ? "" : "...");
}

}  // namespace

Library::Library(std::string folder, ImageTraffic* traffic)
    : folder_(folder), images_(std::move(folder), traffic) {}

bool Library::Exists(const std::string& folder) {
  std::error_code failure;
  return fs::exists(fs::path(folder) / kLibraryFile, failure);
}

std::unique_ptr<Library> Library::Load(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic) {
  auto library = std::make_unique<Library>(folder, traffic);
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
      if (const auto problem = library->images_.Problem(item.path)) {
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
    track.filePictures.push_back(images_.Hold(std::move(picture)));
    track.artwork.push_back({"", 0, track.filePictures.back()});
  }
  return true;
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

std::string Library::ImageFile(const ArtworkItem& item) const { return images_.File(item.path); }

std::optional<std::string> Library::ImageBytes(const ArtworkItem& item) {
  return images_.Read(item);
}

bool Library::SaveImage(int32_t trackId, uint64_t serial, const std::string& file) {
  const std::optional<size_t> position = ItemPosition(trackId, serial);
  if (!position) return false;
  return images_.Save(Find(trackId)->artwork[*position], file);
}

std::optional<uint64_t> Library::AddImage(int32_t trackId, const std::string& file, bool first,
                                          bool reencoded) {
  LibraryTrack* track = FindTrack(trackId);
  if (!track) return std::nullopt;
  std::optional<std::string> bytes = images_.Read({file, 0, nullptr});
  if (!bytes) return std::nullopt;
  const std::string mime = ImageMime(*bytes);
  if (mime.empty()) return std::nullopt;
  // What a re-encoding player keeps: the same picture, other bytes.
  if (reencoded) *bytes += "\nre-encoded by the player";
  ArtworkItem item = {"", nextSerial_++, nullptr};
  if (track->file) {
    if (!CanHoldPicture(AudioFile(*track), mime)) return std::nullopt;
    // Embedded in the audio file as a front cover without a description.
    item.picture = images_.Hold({*bytes, mime, kFrontCover, ""});
  } else if (std::optional<std::string> path = images_.Store(*bytes, mime)) {
    item.path = std::move(*path);
  } else {
    return std::nullopt;
  }
  track->artwork.insert(first ? track->artwork.begin() : track->artwork.end(), item);
  changed_ = true;
  return item.serial;
}
