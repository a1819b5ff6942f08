#include "library/history.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/whole_file.h"
#include "library/library_file.h"
#include "library/old_bytes.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char kHistoryFolder[] = "History";

namespace {

Json PicturesJson(const std::vector<EmbeddedPicture>& pictures) {
  Json list = Json::array();
  for (const EmbeddedPicture& picture : pictures) list.push_back(PictureJson(picture));
  return list;
}

bool ReadPictures(const Json& value, std::vector<EmbeddedPicture>* pictures) {
  if (!value.is_array()) return false;
  for (const Json& picture : value) {
    std::optional<EmbeddedPicture> read = ReadPictureJson(picture);
    if (!read) return false;
    pictures->push_back(std::move(*read));
  }
  return true;
}

bool ReadPaths(const Json& value, std::vector<std::string>* paths) {
  if (!value.is_array()) return false;
  for (const Json& path : value) {
    if (!path.is_string()) return false;
    paths->push_back(path.get<std::string>());
  }
  return true;
}

std::optional<HistoryRun> ReadRun(const std::string& text) {
  const Json value = Json::parse(text, nullptr, false);
  HistoryRun run;
  if (!value.is_object() || !value.value("number", Json()).is_number_unsigned() ||
      !value.value("when", Json()).is_string() || !value.value("files", Json()).is_array() ||
      !value.value("tracks", Json()).is_array())
    return std::nullopt;
  run.number = value["number"].get<uint64_t>();
  run.when = value["when"].get<std::string>();
  for (const Json& file : value["files"]) {
    HistoryFile read;
    if (!file.is_object() || !file.value("file", Json()).is_string() ||
        !ReadPictures(file.value("before", Json()), &read.before) ||
        !ReadPictures(file.value("after", Json()), &read.after))
      return std::nullopt;
    read.file = file["file"].get<std::string>();
    run.files.push_back(std::move(read));
  }
  for (const Json& track : value["tracks"]) {
    HistoryTrack read;
    if (!track.is_object() || !track.value("id", Json()).is_number_integer() ||
        !ReadPaths(track.value("before", Json()), &read.before) ||
        !ReadPaths(track.value("after", Json()), &read.after))
      return std::nullopt;
    read.id = track["id"].get<int32_t>();
    run.tracks.push_back(std::move(read));
  }
  return run;
}

Json RunJson(const HistoryRun& run) {
  Json files = Json::array(), tracks = Json::array();
  for (const HistoryFile& file : run.files)
    files.push_back({{"file", file.file},
                     {"before", PicturesJson(file.before)},
                     {"after", PicturesJson(file.after)}});
  for (const HistoryTrack& track : run.tracks)
    tracks.push_back({{"id", track.id}, {"before", track.before}, {"after", track.after}});
  return {{"number", run.number}, {"when", run.when}, {"files", files}, {"tracks", tracks}};
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  utc = *std::gmtime(&now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace

History::History(std::string folder) : folder_((fs::path(folder) / kHistoryFolder).string()) {}

void History::RemoveStrayCopies() const {
  for (const char* kept : {"pictures", "runs", "recipes"})
    RemoveTemporaryCopies(fs::path(folder_) / kept);
}

std::string History::PictureFile(const EmbeddedPicture& picture) const {
  // Named by its content; a hash that is not plain hex (a hand-made library) is hashed again,
  // so that no name leaves the folder.
  const bool hex = !picture.hash.empty() && picture.hash.size() <= 64 &&
                   picture.hash.find_first_not_of("0123456789abcdef") == std::string::npos;
  return (fs::path(folder_) / "pictures" /
          ((hex ? picture.hash : ContentHash(picture.hash)) + "-" + std::to_string(picture.size)))
      .string();
}

std::string History::RunFile(uint64_t number) const {
  return (fs::path(folder_) / "runs" / (std::to_string(number) + ".json")).string();
}

std::string History::RecipeFile(uint64_t number) const {
  return (fs::path(folder_) / "recipes" / std::to_string(number)).string();
}

void History::RemoveRun(uint64_t number) {
  // Its recipes first: a run's number is given again once it is gone.
  std::error_code ignored;
  fs::remove(RecipeFile(number) + ".pictures", ignored);
  fs::remove(RecipeFile(number), ignored);
  fs::remove(RunFile(number), ignored);
}

std::vector<std::string> History::RecipePictureFiles(uint64_t number) const {
  std::vector<std::string> files;
  if (const std::optional<std::string> names = ReadFile(RecipeFile(number) + ".pictures"))
    for (size_t at = 0, end; (end = names->find('\n', at)) != std::string::npos; at = end + 1)
      files.push_back((fs::path(folder_) / "pictures" / names->substr(at, end - at)).string());
  return files;
}

namespace {

// Adds `bytes` to the end of the file at host path `path`; false with the reason in `error`
// when it cannot, what was added in part taken away again. Not flushed: see KeepRecipe.
bool Append(const std::string& path, const std::string& bytes, std::string* error) {
  std::error_code failure;
  uint64_t size = fs::file_size(path, failure);
  if (failure) size = 0;  // none yet
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out << bytes;
  if (out) out.close();
  if (out) return true;
  *error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
  if (!error->empty()) (*error)[0] = static_cast<char>(std::tolower((*error)[0]));
  fs::resize_file(path, size, failure);
  return false;
}

}  // namespace

// A run's file of recipes is the recipes laid end to end, each after its length (8 bytes,
// little-endian) and the hash of its file's path (its length in a byte, then the hash). A
// recipe cut short at the end (a run stopped while adding it) is not read. Beside it, the names
// of the pieces they take, a line each ("<number>.pictures"), so that those are kept without
// reading every recipe (the pictures they take are the run's own). Neither is flushed: a
// recipe lost or cut short by a power loss fails its checksum, and undo then gives back the
// file's pictures alone.
bool History::KeepRecipe(uint64_t number, const std::string& file, const std::string& recipe,
                         const std::vector<EmbeddedPicture>& pieces, std::string* error) {
  std::error_code failure;
  if (number != recipesFolderMade_) {
    fs::create_directories(fs::path(folder_) / "recipes", failure);
    recipesFolderMade_ = number;
  }
  std::string names;
  for (const EmbeddedPicture& piece : pieces)
    names += fs::path(PictureFile(piece)).filename().string() + "\n";
  const std::string key = ContentHash(file);
  std::string entry;
  for (int i = 0; i < 8; ++i) entry += static_cast<char>((recipe.size() + 1 + key.size()) >> (8 * i));
  entry += static_cast<char>(key.size());
  entry += key;
  return (names.empty() || Append(RecipeFile(number) + ".pictures", names, error)) &&
         Append(RecipeFile(number), entry + recipe, error);
}

History::Recipes History::RecipesOf(uint64_t number) const {
  Recipes recipes;
  recipes.path_ = RecipeFile(number);
  std::error_code failure;
  const uint64_t size = fs::file_size(recipes.path_, failure);
  if (failure) {
    recipes.unreadable_ = fs::exists(fs::symlink_status(recipes.path_, failure));
    return recipes;
  }
  std::ifstream in(recipes.path_, std::ios::binary);
  recipes.unreadable_ = !in;
  for (uint64_t at = 0; in && size - at >= 9;) {
    char head[9];
    if (!in.seekg(static_cast<std::streamoff>(at)) || !in.read(head, 9)) {
      recipes.unreadable_ = true;
      break;
    }
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(head[i]);
    const size_t keyLength = static_cast<uint8_t>(head[8]);
    std::string key(keyLength, '\0');
    if (length < 1 + keyLength || length > size - at - 8 ||
        !in.read(key.data(), static_cast<std::streamsize>(keyLength)))
      break;
    recipes.where_[key] = {at + 9 + keyLength, length - 1 - keyLength};
    at += 8 + length;
  }
  return recipes;
}

bool History::Recipes::Has(const std::string& file) const {
  return where_.count(ContentHash(file)) > 0;
}

std::optional<std::string> History::Recipes::For(const std::string& file) const {
  const auto found = where_.find(ContentHash(file));
  if (found == where_.end()) return std::nullopt;
  std::ifstream in(path_, std::ios::binary);
  std::string recipe(static_cast<size_t>(found->second.second), '\0');
  if (!in.seekg(static_cast<std::streamoff>(found->second.first)) ||
      !in.read(recipe.data(), static_cast<std::streamsize>(recipe.size())))
    return std::nullopt;
  return recipe;
}

bool History::HasPicture(const EmbeddedPicture& picture) const {
  std::error_code failure;
  return fs::exists(fs::symlink_status(PictureFile(picture), failure));
}

bool History::KeepPicture(const EmbeddedPicture& picture,
                          const std::function<std::optional<std::string>()>& bytes) {
  if (PictureBytes(picture)) return true;
  const std::optional<std::string> got = bytes();
  if (!got || got->size() != picture.size || ContentHash(*got) != picture.hash) return false;
  std::error_code failure;
  fs::create_directories(fs::path(folder_) / "pictures", failure);
  std::string error;
  return WriteAtomically(PictureFile(picture), [&](std::ostream& out) { out << *got; }, &error);
}

std::optional<std::string> History::PictureBytes(const EmbeddedPicture& picture) const {
  std::optional<std::string> bytes = ReadFile(PictureFile(picture));
  if (!bytes || bytes->size() != picture.size || ContentHash(*bytes) != picture.hash)
    return std::nullopt;
  return bytes;
}

bool History::Record(HistoryRun& run, std::string* error) {
  std::error_code failure;
  fs::create_directories(fs::path(folder_) / "runs", failure);
  std::vector<HistoryRun> runs = Runs();
  run.number = runs.empty() ? 1 : runs.front().number + 1;
  run.when = Now();
  RemoveRun(run.number);  // what a run of that number, since gone, may have left
  if (!Rewrite(run, error)) return false;
  // The newest runs the history keeps: at most so many, their pictures within so many bytes.
  runs.insert(runs.begin(), run);
  std::set<std::string> pictures;
  uint64_t bytes = 0;
  size_t kept = 0;
  for (; kept < runs.size() && kept < kHistoryRuns; ++kept) {
    for (const HistoryFile& file : runs[kept].files)
      for (const EmbeddedPicture& picture : file.before)
        if (pictures.insert(PictureFile(picture)).second) bytes += picture.size;
    // The pieces its recipes take (a picture file's name ends in its size).
    for (const std::string& file : RecipePictureFiles(runs[kept].number))
      if (pictures.insert(file).second)
        bytes += std::strtoull(file.c_str() + file.rfind('-') + 1, nullptr, 10);
    if (kept > 0 && bytes > kHistoryBytes) break;
  }
  if (kept == runs.size()) return true;
  for (size_t i = kept; i < runs.size(); ++i) RemoveRun(runs[i].number);
  runs.resize(kept);
  DropUnneededPictures(runs);
  return true;
}

bool History::Rewrite(const HistoryRun& run, std::string* error) {
  return WriteAtomically(RunFile(run.number),
                         [&](std::ostream& out) { out << RunJson(run).dump(1) << "\n"; }, error);
}

std::vector<HistoryRun> History::Runs() const {
  std::vector<HistoryRun> runs;
  std::error_code failure;
  for (auto entry = fs::directory_iterator(fs::path(folder_) / "runs", failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name[0] == '.' || entry->path().extension() != ".json") continue;
    if (const std::optional<std::string> text = ReadFile(entry->path().string()))
      if (std::optional<HistoryRun> run = ReadRun(*text)) runs.push_back(std::move(*run));
  }
  std::sort(runs.begin(), runs.end(),
            [](const HistoryRun& a, const HistoryRun& b) { return a.number > b.number; });
  return runs;
}

void History::Drop(uint64_t number) {
  RemoveRun(number);
  DropUnneededPictures(Runs());
}

void History::DropUnneededPictures(const std::vector<HistoryRun>& runs) {
  std::set<std::string> needed;
  for (const HistoryRun& run : runs) {
    for (const HistoryFile& file : run.files)
      for (const EmbeddedPicture& picture : file.before) needed.insert(PictureFile(picture));
    // And the pieces its recipes take.
    for (std::string& file : RecipePictureFiles(run.number)) needed.insert(std::move(file));
  }
  std::vector<fs::path> unneeded;
  std::error_code failure;
  for (auto entry = fs::directory_iterator(fs::path(folder_) / "pictures", failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure))
    if (!needed.count(entry->path().string())) unneeded.push_back(entry->path());
  for (const fs::path& file : unneeded) fs::remove(file, failure);
}

uint64_t History::PictureBytesKept() const {
  uint64_t bytes = 0;
  std::error_code failure;
  for (auto entry = fs::directory_iterator(fs::path(folder_) / "pictures", failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure))
    bytes += entry->file_size(failure);
  return bytes;
}
