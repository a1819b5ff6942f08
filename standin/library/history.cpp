#include "library/history.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "files/atomic_file.h"
#include "files/image.h"
#include "files/whole_file.h"
#include "library/library_file.h"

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
  for (const char* kept : {"pictures", "runs"}) RemoveTemporaryCopies(fs::path(folder_) / kept);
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
    if (kept > 0 && bytes > kHistoryBytes) break;
  }
  if (kept == runs.size()) return true;
  for (size_t i = kept; i < runs.size(); ++i) fs::remove(RunFile(runs[i].number), failure);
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
  std::error_code failure;
  fs::remove(RunFile(number), failure);
  DropUnneededPictures(Runs());
}

void History::DropUnneededPictures(const std::vector<HistoryRun>& runs) {
  std::set<std::string> needed;
  for (const HistoryRun& run : runs)
    for (const HistoryFile& file : run.files)
      for (const EmbeddedPicture& picture : file.before) needed.insert(PictureFile(picture));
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
