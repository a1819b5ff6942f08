// player-library import: the library of a music folder, in the order a player lists it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "scratch.h"
#include "shared.h"
#include "files/atomic_file.h"
#include "files/progress.h"
#include "files/text_encoding.h"
#include "host_path.h"
#include "library/library_file.h"

namespace fs = std::filesystem;

namespace {

// Whether `a` comes before `b` as a person sorts names: runs of digits by their value, so
// "2 Two" comes before "10 Ten".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t endA = a.find_first_not_of("0123456789", i);
      size_t endB = b.find_first_not_of("0123456789", j);
      if (endA == std::string::npos) endA = a.size();
      if (endB == std::string::npos) endB = b.size();
      const std::string numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
      const size_t zerosA = numberA.find_first_not_of('0'), zerosB = numberB.find_first_not_of('0');
      const std::string valueA = zerosA == std::string::npos ? "" : numberA.substr(zerosA);
      const std::string valueB = zerosB == std::string::npos ? "" : numberB.substr(zerosB);
      if (valueA.size() != valueB.size()) return valueA.size() < valueB.size();
      if (valueA != valueB) return valueA < valueB;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Whether the file name `name` ends in the extension of an audio format that the player does
// not keep.
bool IsOtherAudioFileName(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* other : {".wma", ".aac", ".ape", ".wv", ".mpc", ".m4b", ".m4p", ".aifc",
                            ".dsf", ".dff", ".mka", ".ra", ".amr", ".ac3", ".dts", ".tta",
                            ".spx", ".oga", ".mp2", ".au", ".caf", ".mid", ".midi", ".m4v",
                            ".m4r", ".3gp", ".aa", ".aax", ".weba", ".webm",
                            ".mkv", ".alac", ".ogx", ".shn", ".w64", ".rf64"})
    if (extension == other) return true;
  return false;
}

}  // namespace

// Lists the audio files under `folder` in C:\Player's library, in the order a player lists
// them: by folder, then disc and track number, then file name.
int Import(const std::vector<std::string>& arguments) {
  bool force = false;
  std::string source;
  for (const std::string& argument : arguments) {
    if (argument == "--force")
      force = true;
    else if (source.empty() && argument.rfind("--", 0) != 0)
      source = argument;
    else
      return Usage();
  }
  if (source.empty()) return Usage();
  std::error_code failure;
  const fs::path music = fs::absolute(source, failure);
  if (failure || !fs::is_directory(music, failure)) {
    std::cerr << "player-library: " << Printable(source) << " is not a folder\n";
    return 1;
  }
  const fs::path folder = HostPath(kPlayerFolder);
  fs::create_directories(folder, failure);
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(folder, &lock)) return 1;
  if (Library::Exists(folder.string()) && !force) {
    std::cerr << "player-library: " << Printable((folder / kLibraryFile).string())
              << " already exists; --force to write a new one in its place\n";
    return 1;
  }
  // What a stopped run, undo or import left: a library in place has its files tidied (a file
  // written in place put back); the player folder loses the copies of its own making.
  if (Library::Exists(folder.string()))
    Library::TidyAfterStoppedRuns(folder.string());
  else
    Library::RemoveStrayCopies(folder.string());

  // The audio files found, to read (as text: a path holds each of its parts besides).
  std::vector<std::string> files;
  uintmax_t bytes = 0;
  // The files and folders passed over, and why: named where they are counted.
  std::vector<std::string> skipped;
  const auto skip = [&skipped](const fs::path& what, const std::string& why) {
    skipped.push_back("skipped " + Printable(what.string()) + ": " + why);
  };
  // Every folder under `music`, links to folders followed, each real folder once.
  std::vector<fs::path> folders = {music};
  std::set<fs::path> taken = {fs::canonical(music, failure)};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::vector<fs::directory_entry> entries;
    for (auto entry = fs::directory_iterator(folder, fs::directory_options::skip_permission_denied,
                                             failure);
         !failure && entry != fs::directory_iterator(); entry.increment(failure))
      entries.push_back(*entry);
    if (failure) {
      std::cerr << "player-library: cannot read " << Printable(folder.string()) << ": "
                << failure.message() << "\n";
      return 1;
    }
    std::sort(entries.begin(), entries.end());  // the same walk, the same words, every time
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      std::error_code ignored;
      if (name[0] == '.') continue;
      if (entry.is_directory(ignored)) {
        const fs::path real = fs::canonical(entry.path(), ignored);
        if (!taken.insert(real).second)
          skip(entry.path(), "a link to a folder taken already (" + real.string() + ")");
        else
          folders.push_back(entry.path());
        continue;
      }
      if (!entry.is_regular_file(ignored)) continue;
      if (!IsAudioFileName(name)) {
        if (IsOtherAudioFileName(name)) skip(entry.path(), "an audio format the player does not keep");
        continue;
      }
      files.push_back(entry.path().string());
      bytes += entry.file_size(ignored);
    }
  }
  // Each file read once, a line on a terminal showing how far it has come; what could not be
  // read is said once that line is gone. What the player records of each file waits aside
  // (Scratch), a line a file, while only what orders the files is held; then the library is
  // written in that order, a track at a time.
  Scratch scratch;
  // Where a file stands in the list: by folder (the place of its folder among the folders in
  // a person's order), then disc and track number, then file name; and where its record is.
  struct Place {
    size_t folder;
    int32_t disc, number;
    std::string name;
    uint64_t record;
    size_t length;
  };
  std::vector<Place> found;
  std::vector<std::string> folderNames;  // the walk lists a folder's files together
  std::vector<std::pair<fs::path, std::string>> unreadable;
  {
    Progress progress("reading", files.size(), bytes);
    for (const std::string& file : files) {
      const fs::path path = file;
      FileRecord record;
      std::string why = "missing";
      const std::optional<FileStamp> stamp = StampOf(file);
      progress.FileDone(stamp ? stamp->size : 0);
      if (!stamp || !ReadAudioFile(file, &record.tags, &record.pictures, &why)) {
        unreadable.emplace_back(path, why);
        continue;
      }
      LibraryTrack track;
      track.file = file;
      track.TakeFile(*stamp, std::move(record.tags), std::move(record.pictures));
      const std::string line = TrackLine(track);
      const std::string folder = path.parent_path().string();
      if (folderNames.empty() || folderNames.back() != folder) folderNames.push_back(folder);
      found.push_back({folderNames.size() - 1, track.seen->disc, track.number,
                       path.filename().string(), scratch.Add(line), line.size()});
    }
  }
  std::vector<std::string>().swap(files);
  for (const auto& [path, why] : unreadable) skip(path, why);
  std::vector<size_t> rank(folderNames.size());  // of each folder among them all
  {
    std::vector<size_t> order(folderNames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return NaturalLess(folderNames[a], folderNames[b]); });
    for (size_t i = 0; i < order.size(); ++i)
      rank[order[i]] = i > 0 && folderNames[order[i]] == folderNames[order[i - 1]]
                           ? rank[order[i - 1]] : i;
  }
  std::sort(found.begin(), found.end(), [&](const Place& a, const Place& b) {
    if (a.folder != b.folder) return rank[a.folder] < rank[b.folder];
    if (a.disc != b.disc) return a.disc < b.disc;
    if (a.number != b.number) return a.number < b.number;
    return NaturalLess(a.name, b.name);
  });
  using Json = nlohmann::ordered_json;
  LibraryFileForm form;
  form.document = {{"current", found.empty() ? Json() : Json(1)}, {"tracks", Json::array()}};
  const uint32_t order = form.OrderIndex({TrackField::kId, TrackField::kFile, TrackField::kSeen});
  form.tracks.assign(found.size(), {order, nullptr});
  LibraryTrack track;  // the one being written
  bool scratchRead = true;
  const auto trackAt = [&](size_t position) -> const LibraryTrack& {
    std::string line;
    scratchRead = scratchRead &&
                  scratch.Read(found[position].record, found[position].length, &line) &&
                  ReadTrackLine(line, &track);
    track.id = static_cast<int32_t>(position + 1);
    return track;
  };
  std::string error;
  const bool written = WriteAtomically(
      folder / kLibraryFile,
      [&](std::ostream& out) {
        WriteLibraryText(out, form, found.size(), trackAt);
        if (!scratchRead) out.setstate(std::ios::badbit);  // no library of wrong records
      },
      &error);
  if (!written || !scratchRead) {
    std::cerr << "player-library: "
              << (scratchRead ? error : "cannot read back the files' records set aside")
              << "\n";
    return 1;
  }
  std::cout << "Took " << Counted(found.size(), "audio file") << " from "
            << Printable(music.string()) << " into " << Printable((folder / kLibraryFile).string());
  if (!skipped.empty()) std::cout << "; skipped " << skipped.size() << ", named below";
  std::cout << "\n" << std::flush;
  for (const std::string& line : skipped) std::cerr << line << "\n";
  return 0;
}
