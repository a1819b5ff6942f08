/*
 * Checks the image paths a library names against the player folder, and reads, saves and stores
 * image bytes, adding what it reads and writes to `traffic_` when one is given. Store names a new
 * image by the hash of its content, reusing a file that already holds the same bytes. When
 * `writeNothing_` is set, Store keeps the bytes in `unwritten_` instead of writing them, and Read
 * and SaveFile look there first. `savedFrom_` notes which library path each saved file came from,
 * so Store and LinkedAt can recognise an image handed back.
 */
#include "library/image_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/whole_file.h"

namespace fs = std::filesystem;

const char kArtworkFolder[] = "Artwork";

namespace {

const size_t kSignatureSize = 14;  // enough for every image signature known here

}  // namespace

ImageStore::ImageStore(std::string folder, ImageTraffic* traffic)
    : folder_(std::move(folder)), traffic_(traffic) {
  std::error_code failure;
  // On failure `root_` stays empty, and Problem then reports every path as outside the player
  // folder.
  root_ = fs::canonical(folder_, failure).string();
}

std::optional<std::string> ImageStore::Problem(const std::string& path) const {
  const std::string file = File(path);
  if (!StaysInside(path)) return "not inside " + std::string(kPlayerFolder);
  std::error_code failure;
  // Where the file really is: a link is followed to its end; a file that is no link is where
  // its folder really is (each folder looked up once: a library names thousands of images).
  const fs::file_status own = fs::symlink_status(file, failure);
  // `own` is kept apart from `status` because whether the file is a link decides below how its
  // real place is found.
  const fs::file_status status = fs::is_symlink(own) ? fs::status(file, failure) : own;
  if (!fs::exists(status)) return "missing";
  if (!fs::is_regular_file(status)) return "not a file";
  fs::path real;
  if (fs::is_symlink(own)) {
    real = fs::canonical(file, failure);
  } else {
    const fs::path name = fs::path(file).filename();
    const std::string parent = fs::path(file).parent_path().string();
    auto known = realFolders_.find(parent);
    // A folder whose lookup fails is cached too, so it is not looked up again; its paths still
    // come out as outside.
    if (known == realFolders_.end())
      known = realFolders_.emplace(parent, fs::canonical(parent, failure).string()).first;
    real = fs::path(known->second) / name;
  }
  const fs::path root = root_;
  // Compared element by element, not as text: with root /p/Player, /p/Player/Artwork/a.jpg is
  // inside, but /p/PlayerX/a.jpg differs at "PlayerX" and is outside.
  if (failure || root.empty() ||
      std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end())
    return "outside " + std::string(kPlayerFolder);
  if (!IsImage(FileStart(file, kSignatureSize))) return "not an image (JPEG, PNG, GIF, WebP or BMP)";
  return std::nullopt;
}

std::string ImageStore::File(const std::string& path) const {
  // Absolute paths pass through unchanged; Problem has already turned them away through
  // StaysInside.
  if (fs::path(path).is_absolute()) return path;
  std::string relative = path;
  // Backslashes become slashes so that Windows-style library paths join correctly on any host.
  for (char& c : relative)
    if (c == '\\') c = '/';
  return (fs::path(folder_) / relative).string();
}

std::optional<std::string> ImageStore::Read(const std::string& path) {
  if (const auto kept = unwritten_.find(path); kept != unwritten_.end()) return kept->second;
  std::optional<std::string> bytes = ReadFile(File(path));
  if (bytes && traffic_) traffic_->bytesRead += bytes->size();
  return bytes;
}

bool ImageStore::Save(const std::string& bytes, const std::string& file, int* error) {
  // Cleared first, so a failed save leaves no stale origin for this file.
  savedFrom_.erase(file);
  if (!WriteNewFile(file, bytes, error)) return false;
  if (traffic_) traffic_->bytesWritten += bytes.size();
  return true;
}

bool ImageStore::SaveFile(const std::string& path, const std::string& file, int* error) {
  savedFrom_.erase(file);
  if (const auto kept = unwritten_.find(path); kept != unwritten_.end()) {
    if (!Save(kept->second, file, error)) return false;
  } else if (const std::optional<uint64_t> copied = LinkOrCopyFile(File(path), file, error)) {
    if (traffic_) traffic_->bytesWritten += *copied;
  } else {
    return false;
  }
  // Recorded only after the file was written, whether it was linked, copied or saved from
  // unwritten bytes.
  savedFrom_[file] = path;
  return true;
}

std::optional<std::string> ImageStore::LinkedAt(const std::string& from) const {
  const auto saved = savedFrom_.find(from);
  std::error_code failure;
  // The origin counts only while the saved file is still the same file as its source, as a hard
  // link is; a copy, or a file replaced since, gives nothing.
  if (saved == savedFrom_.end() || !fs::equivalent(from, File(saved->second), failure))
    return std::nullopt;
  return saved->second;
}

std::optional<std::string> ImageStore::Store(const std::string& bytes, const std::string& mime,
                                             const std::string& from) {
  // The image the player saved and was given back last: a run adds its image many times.
  if (!lastStoredSaved_.empty() && bytes == lastStoredSavedBytes_) return lastStoredSaved_;
  // An image the player saved, back again (the run's image): no copy is made.
  if (const auto saved = savedFrom_.find(from);
      !from.empty() && saved != savedFrom_.end() && Read(saved->second) == bytes) {
    lastStoredSaved_ = saved->second;
    lastStoredSavedBytes_ = bytes;
    return lastStoredSaved_;
  }
  // Stored under a name made from its content, so adding the same image again reuses it.
  const std::string stem = std::string(kArtworkFolder) + "/" + ContentHash(bytes);
  std::error_code failure;
  if (!writeNothing_) fs::create_directories(fs::path(folder_) / kArtworkFolder, failure);
  // With n = 1 the name is "Artwork/<hash>" plus the extension; then "Artwork/<hash>-2", "-3" and
  // so on, until a name holds the same bytes or is free.
  for (int n = 1;; ++n) {
    const std::string path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ImageExtension(mime);
    const std::optional<std::string> existing = Read(path);
    if (existing == bytes) return path;
    // A name whose file exists but cannot be read is skipped, not overwritten.
    if (existing || fs::exists(File(path), failure)) continue;
    if (writeNothing_) {
      unwritten_[path] = bytes;
      return path;
    }
    std::string ignored;
    if (!WriteAtomically(File(path), [&](std::ostream& out) { out << bytes; }, &ignored))
      return std::nullopt;
    if (traffic_) traffic_->bytesWritten += bytes.size();
    return path;
  }
}

std::shared_ptr<const EmbeddedPicture> ImageStore::Hold(EmbeddedPicture picture) {
  // Pictures are bucketed by hash, so equal pictures share one held object.
  std::vector<std::shared_ptr<const EmbeddedPicture>>& held = pictures_[picture.hash];
  for (const auto& known : held)
    if (*known == picture) return known;
  held.push_back(std::make_shared<const EmbeddedPicture>(std::move(picture)));
  return held.back();
}

// Rejects empty paths, rooted paths, drive-letter paths and any ".." element. "Artwork/../x"
// fails, but "a..b/c" passes, since only an element that is exactly ".." counts.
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

