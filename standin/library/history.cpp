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

// What makes a file no record of a run, thrown from the parser's callback to stop it.
struct NotARun {};

// Reads the record of a run in `text` (a file's bytes, read a block at a time): its number and
// when into `head`, each file to `file` and each track to `track` as soon as its entry closes,
// counted in `head`. False when it is no record of a run, or cannot be read.
bool ReadRunRecord(std::istream& text, RunSummary* head,
                   const std::function<void(HistoryFile&&)>& file,
                   const std::function<void(HistoryTrack&&)>& track) {
  std::string list;  // the top-level key being read
  auto entry = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::key && depth == 1) list = parsed.get<std::string>();
    if (event != Event::object_end || depth != 2) return true;
    if (list == "files") {
      HistoryFile read;
      if (!parsed.is_object() || !parsed.value("file", Json()).is_string() ||
          !ReadPictures(parsed.value("before", Json()), &read.before) ||
          !ReadPictures(parsed.value("after", Json()), &read.after))
        throw NotARun{};
      read.file = parsed["file"].get<std::string>();
      ++head->files;
      if (file) file(std::move(read));
      return false;
    }
    if (list == "tracks") {
      HistoryTrack read;
      if (!parsed.is_object() || !parsed.value("id", Json()).is_number_integer() ||
          !ReadPaths(parsed.value("before", Json()), &read.before) ||
          !ReadPaths(parsed.value("after", Json()), &read.after))
        throw NotARun{};
      read.id = parsed["id"].get<int32_t>();
      ++head->tracks;
      if (track) track(std::move(read));
      return false;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, entry);
  } catch (const NotARun&) {
    return false;
  } catch (const Json::exception&) {
    return false;
  }
  // Each entry handed over leaves its list: one left there was no entry.
  const auto onlyEntries = [&](const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_array() && found->empty();
  };
  if (!value.is_object() || !value.value("number", Json()).is_number_unsigned() ||
      !value.value("when", Json()).is_string() || !onlyEntries("files") || !onlyEntries("tracks"))
    return false;
  head->number = value["number"].get<uint64_t>();
  head->when = value["when"].get<std::string>();
  return true;
}

// The same from the file at host path `path`.
bool ReadRunFile(const std::string& path, RunSummary* head,
                 const std::function<void(HistoryFile&&)>& file,
                 const std::function<void(HistoryTrack&&)>& track) {
  std::ifstream in(path, std::ios::binary);
  return in && ReadRunRecord(in, head, file, track);
}

// The record of a run is written in three parts: its number and when; a line for each file it
// wrote, as they come; and a line for each track of the library's own it changed.
void WriteRunStart(std::ostream& out, const RunSummary& head) {
  out << "{\"number\": " << head.number << ", \"when\": " << Json(head.when).dump()
      << ",\n \"files\": [";
}

void WriteRunFile(std::ostream& out, const HistoryFile& file, bool first) {
  out << (first ? "\n  " : ",\n  ")
      << Json({{"file", file.file},
               {"before", PicturesJson(file.before)},
               {"after", PicturesJson(file.after)}})
             .dump();
}

void WriteRunEnd(std::ostream& out, const std::vector<HistoryTrack>& tracks) {
  out << "],\n \"tracks\": [";
  const char* separator = "\n  ";
  for (const HistoryTrack& track : tracks) {
    out << separator
        << Json({{"id", track.id}, {"before", track.before}, {"after", track.after}}).dump();
    separator = ",\n  ";
  }
  out << "]}\n";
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

bool History::Record(HistoryRun& run, std::string* error, const NextHistoryFile& more) {
  std::error_code failure;
  fs::create_directories(fs::path(folder_) / "runs", failure);
  std::vector<RunSummary> runs = Runs();
  run.number = runs.empty() ? 1 : runs.front().number + 1;
  run.when = Now();
  RemoveRun(run.number);  // what a run of that number, since gone, may have left
  RunSummary head{run.number, run.when, 0, run.tracks.size()};
  size_t given = 0;
  std::map<std::string, uint64_t> pictures;  // the run's, noted as they are written
  uint64_t bytes = 0;
  const auto next = [&](HistoryFile* file) {
    if (given < run.files.size()) {
      *file = run.files[given++];
    } else if (!more || !more(file)) {
      return false;
    }
    ++head.files;
    for (const EmbeddedPicture& picture : file->before)
      if (pictures.emplace(PictureFile(picture), picture.size).second) bytes += picture.size;
    return true;
  };
  const auto write = [&](std::ostream& out) {
    WriteRunStart(out, head);
    for (HistoryFile file; next(&file); file = HistoryFile()) WriteRunFile(out, file, head.files == 1);
    WriteRunEnd(out, run.tracks);
  };
  if (!WriteAtomically(RunFile(run.number), write, error)) return false;
  if (head.files == 0 && head.tracks == 0) {
    RemoveRun(run.number);
    return true;
  }
  // The newest runs the history keeps: at most so many, their pictures within so many bytes.
  runs.insert(runs.begin(), head);
  size_t kept = 1;
  for (; kept < runs.size() && kept < kHistoryRuns; ++kept) {
    std::map<std::string, uint64_t> needed;
    NeededPictures(runs[kept].number, needed);
    for (const auto& [file, size] : needed)
      if (pictures.emplace(file, size).second) bytes += size;
    if (kept > 0 && bytes > kHistoryBytes) break;
  }
  if (kept == runs.size()) return true;
  for (size_t i = kept; i < runs.size(); ++i) RemoveRun(runs[i].number);
  runs.resize(kept);
  DropUnneededPictures(runs);
  return true;
}

bool History::Forget(uint64_t number, const std::vector<std::string>& files,
                     std::string* error) {
  const std::set<std::string> forgotten(files.begin(), files.end());
  // Read twice, a file at a time: for its number and when, then to be written again without
  // them as it is read (its tracks, few, are written after its files).
  RunSummary head;
  if (!ReadRunFile(RunFile(number), &head, nullptr, nullptr)) {
    *error = "the record of run " + std::to_string(number) + " cannot be read";
    return false;
  }
  size_t left = 0;
  std::vector<HistoryTrack> tracks;
  const bool written = WriteAtomically(
      RunFile(number),
      [&](std::ostream& out) {
        WriteRunStart(out, head);
        RunSummary again;
        const bool read = ReadRunFile(
            RunFile(number), &again,
            [&](HistoryFile&& file) {
              if (!forgotten.count(file.file)) WriteRunFile(out, file, left++ == 0);
            },
            [&](HistoryTrack&& track) { tracks.push_back(std::move(track)); });
        WriteRunEnd(out, tracks);
        if (!read) out.setstate(std::ios::badbit);  // not a record cut short
      },
      error);
  if (!written) return false;
  if (left == 0 && tracks.empty()) Drop(number);
  return true;
}

std::vector<RunSummary> History::Runs() const {
  std::vector<RunSummary> runs;
  std::error_code failure;
  for (auto entry = fs::directory_iterator(fs::path(folder_) / "runs", failure);
       !failure && entry != fs::directory_iterator(); entry.increment(failure)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name[0] == '.' || entry->path().extension() != ".json") continue;
    RunSummary run;
    if (ReadRunFile(entry->path().string(), &run, nullptr, nullptr)) runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(),
            [](const RunSummary& a, const RunSummary& b) { return a.number > b.number; });
  return runs;
}

bool History::ReadRun(uint64_t number, const std::function<void(HistoryFile&&)>& file,
                      const std::function<void(HistoryTrack&&)>& track) const {
  RunSummary head;
  return ReadRunFile(RunFile(number), &head, file, track);
}

std::optional<HistoryRun> History::Run(uint64_t number) const {
  HistoryRun run;
  RunSummary head;
  if (!ReadRunFile(
          RunFile(number), &head, [&](HistoryFile&& file) { run.files.push_back(std::move(file)); },
          [&](HistoryTrack&& track) { run.tracks.push_back(std::move(track)); }))
    return std::nullopt;
  run.number = head.number;
  run.when = head.when;
  return run;
}

bool History::NeededPictures(uint64_t number, std::map<std::string, uint64_t>& files) const {
  const bool read = ReadRun(
      number,
      [&](HistoryFile&& file) {
        for (const EmbeddedPicture& picture : file.before)
          files.emplace(PictureFile(picture), picture.size);
      },
      nullptr);
  // The pieces its recipes take (a picture file's name ends in its size).
  for (std::string& file : RecipePictureFiles(number)) {
    const uint64_t size = std::strtoull(file.c_str() + file.rfind('-') + 1, nullptr, 10);
    files.emplace(std::move(file), size);
  }
  return read;
}

void History::Drop(uint64_t number) {
  RemoveRun(number);
  DropUnneededPictures(Runs());
}

void History::DropUnneededPictures(const std::vector<RunSummary>& runs) {
  std::map<std::string, uint64_t> needed;
  for (const RunSummary& run : runs) NeededPictures(run.number, needed);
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
