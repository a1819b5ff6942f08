// player-library: makes the demo library, or shows a library as a table, so a user can see which
// track carries which image before and after a run. Works on C:\Player under DRIVE_C.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "artwork_pass.h"
#include "files/atomic_file.h"
#include "host_path.h"
#include "library/history.h"
#include "library/library.h"
#include "files/image.h"
#include "files/progress.h"
#include "files/text_encoding.h"
#include "player/player_objects.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: player-library demo                   make the demo library in C:\\Player\n"
    "       player-library import [--force] FOLDER  make C:\\Player's library of the audio\n"
    "                                             files under FOLDER (--force: in place of one)\n"
    "       player-library show                   show the library in C:\\Player\n"
    "       player-library preview                show what a run would do, writing nothing\n"
    "       player-library undo                   give the files and tracks the last run changed\n"
    "                                             their artwork of before, where they still\n"
    "                                             have what it gave them; again: the run before\n"
    "       player-library history                list the runs that undo can undo\n"
    "       player-library current                show the current track, where a run starts\n"
    "       player-library current POSITION | id:ID | album:NAME\n"
    "                                             make current the track at POSITION (from 1),\n"
    "                                             the track with id ID, or the first track of\n"
    "                                             the album named NAME (in full, case too)\n"
    "       player-library --help                 this text\n"
    "C:\\ is the folder named by DRIVE_C.\n";

// Says how to use the program, on standard error, and returns the status of a wrong command.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A 16x16 PNG of one colour, its pixels stored uncompressed.
std::string SolidPng(uint8_t red, uint8_t green, uint8_t blue) {
  const int side = 16;
  std::string pixels;
  for (int y = 0; y < side; ++y) {
    pixels += '\0';  // no filter
    for (int x = 0; x < side; ++x) pixels += {static_cast<char>(red), static_cast<char>(green),
                                              static_cast<char>(blue)};
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : pixels) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const auto length = static_cast<uint16_t>(pixels.size());
  std::string zlib = "\x78\x01\x01";  // one final stored block
  zlib += {static_cast<char>(length), static_cast<char>(length >> 8),
           static_cast<char>(~length), static_cast<char>(~length >> 8)};
  zlib += pixels + BigEndian((b << 16) | a);
  const std::string header = BigEndian(side) + BigEndian(side) + std::string("\x08\x02\0\0\0", 5);
  return "\x89PNG\r\n\x1A\n" + Chunk("IHDR", header) + Chunk("IDAT", zlib) + Chunk("IEND", "");
}

struct DemoImage {
  const char* file;
  uint8_t red, green, blue;
};

const DemoImage kDemoImages[] = {
    {"morning.png", 250, 200, 80}, {"coffee-front.png", 120, 70, 30},
    {"coffee-back.png", 90, 50, 20}, {"harbour.png", 40, 90, 160},
    {"harbour-back.png", 30, 60, 120}, {"harbour-inlay.png", 200, 200, 210},
    {"fog.png", 150, 150, 150},
};

// The demo: a run whose first track has art, one where only the second has it (three items),
// a follow track with two items, a name with an accent, a name longer than 40 characters,
// two-digit numbers, and at the end an album with no art at all.
const char kDemoLibrary[] = R"({
  "current": 101,
  "tracks": [
    {"id": 101, "number": 1, "name": "Sunrise", "album": "Morning Light", "artist": "Ann Lee", "artwork": ["Artwork/morning.png"]},
    {"id": 102, "number": 2, "name": "Coffee", "album": "Morning Light", "artist": "Ann Lee", "artwork": ["Artwork/coffee-front.png", "Artwork/coffee-back.png"]},
    {"id": 103, "number": 3, "name": "Café Terrace", "album": "Morning Light", "artist": "Ann Lee", "artwork": []},
    {"id": 209, "number": 9, "name": "Low Tide", "album": "Harbour Songs", "artist": "The Quays", "artwork": []},
    {"id": 210, "number": 10, "name": "Gulls Over the Breakwater at Half Past Four", "album": "Harbour Songs", "artist": "The Quays", "artwork": ["Artwork/harbour.png", "Artwork/harbour-back.png", "Artwork/harbour-inlay.png"]},
    {"id": 211, "number": 11, "name": "Lighthouse", "album": "Harbour Songs", "artist": "The Quays", "artwork": []},
    {"id": 212, "number": 12, "name": "Fog", "album": "Harbour Songs", "artist": "The Quays", "artwork": ["Artwork/fog.png"]},
    {"id": 301, "number": 1, "name": "Sketch", "album": "Unfinished", "artist": null, "artwork": []},
    {"id": 302, "number": 2, "name": "Hum", "album": "Unfinished", "artist": null, "artwork": []}
  ]
}
)";

// Takes the lock of the library in the player folder `folder` into `*lock`, for a command that
// writes it (null where the folder can have no lock file); false, saying so, while a player
// uses the library.
bool ClaimLibrary(const fs::path& folder, std::unique_ptr<LibraryLock>* lock) {
  bool inUse = false;
  *lock = LibraryLock::Take(folder.string(), &inUse);
  if (inUse)
    std::cerr << "player-library: a player is using " << Printable(folder.string()) << "; try again later\n";
  return !inUse;
}

int MakeDemo() {
  const fs::path folder = HostPath(kPlayerFolder);
  std::error_code failure;
  fs::create_directories(folder / "Artwork", failure);
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(folder, &lock)) return 1;
  if (Library::Exists(folder.string())) {
    std::cerr << "player-library: " << Printable((folder / kLibraryFile).string())
              << " already exists; remove it or choose another DRIVE_C\n";
    return 1;
  }
  bool written = !failure;
  for (const DemoImage& image : kDemoImages) {
    std::ofstream out(folder / "Artwork" / image.file, std::ios::binary);
    out << SolidPng(image.red, image.green, image.blue);
    written = written && out.good();
  }
  std::ofstream(folder / kLibraryFile, std::ios::binary) << kDemoLibrary;
  if (!written || !Library::Exists(folder.string())) {
    std::cerr << "player-library: cannot write the demo library into " << Printable(folder.string()) << "\n";
    return 1;
  }
  std::cout << "Demo library written to " << Printable(folder.string()) << "\n";
  return 0;
}

// Width of UTF-8 `text` in characters.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// The artwork items of `track` as `show` lists them, each by its file or MIME type and the
// start of its content hash; an embedded picture by what the library knows of it, unread.
std::string ArtworkLabel(Library& library, const LibraryTrack& track) {
  if (!track.unavailable.empty()) return "(audio file " + track.unavailable + ")";
  std::string artwork;
  for (const ArtworkItem& item : track.artwork) {
    std::optional<std::string> hash;
    if (item.picture)
      hash = item.picture->hash;
    else if (const std::optional<std::string> bytes = library.ImageBytes(item))
      hash = ContentHash(*bytes);
    artwork += (artwork.empty() ? "" : ", ") +
               Printable(item.picture ? item.picture->mime : item.path) + " [" +
               (hash ? hash->substr(0, 6) : "missing") + "]";
  }
  return artwork.empty() ? "-" : artwork;
}

// The library in C:\Player, or null, saying why on standard error.
std::unique_ptr<Library> LoadLibrary() {
  const std::string folder = HostPath(kPlayerFolder);
  if (!Library::Exists(folder)) {
    std::cerr << "player-library: no library at " << Printable(folder) << "/" << kLibraryFile << "\n";
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Library> library = Library::Load(folder, &error);
  if (!library)
    std::cerr << "player-library: " << kPlayerFolder << "\\" << kLibraryFile << " " << error << "\n";
  return library;
}

int Show() {
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  std::vector<std::vector<std::string>> rows = {
      {"pos", "id", "cur", "number", "name", "album", "artist", "artwork"}};
  for (size_t i = 0; i < library->tracks().size(); ++i) {
    const LibraryTrack& track = library->tracks()[i];
    rows.push_back({std::to_string(i + 1), std::to_string(track.id),
                    library->current() == i ? "*" : "", std::to_string(track.number),
                    Printable(track.name.value_or("-")), Printable(track.album.value_or("-")),
                    Printable(track.artist.value_or("-")), ArtworkLabel(*library, track)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - Width(row[c]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
  return 0;
}

// Runs the batch's own pass over the library in memory, from its current track, and shows
// what a run would do, album run by album run: each track's artwork before and after, and the
// audio files it would write. Writes nothing: not the library, not an audio file, not an image
// of the player's; the pass's own image files go to a scratch folder, removed at the end.
int Preview() {
  // The pass's files are named within the scratch folder, made the working folder; the drive
  // stays where it was.
  if (const char* drive = std::getenv("DRIVE_C"); drive && *drive)
    setenv("DRIVE_C", fs::absolute(drive).c_str(), 1);
  // Read as show reads it, without the player's lock: taking it would make its lock file.
  std::unique_ptr<Library> loaded = LoadLibrary();
  if (!loaded) return 1;
  loaded->WriteNothing();
  const std::optional<size_t> start = loaded->current();
  std::vector<std::string> before;
  for (const LibraryTrack& track : loaded->tracks()) before.push_back(ArtworkLabel(*loaded, track));
  const std::shared_ptr<Library> library(std::move(loaded));

  std::string scratch = (fs::temp_directory_path() / "player-library-preview-XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::cerr << "player-library: cannot make a scratch folder: " << std::strerror(errno) << "\n";
    return 1;
  }
  const fs::path home = fs::current_path();
  fs::current_path(scratch);
  IiTunes* player = nullptr;
  ArtworkPassHeld held = {nullptr, nullptr, nullptr, nullptr, {nullptr, S_OK}};
  if (SUCCEEDED(CreatePlayer(library, nullptr, nullptr, IID_IiTunes, reinterpret_cast<void**>(&player)))) {
    const PassFiles files = {SysAllocString(L"ItunesAlbumImage.jpg"), "ItunesAlbumImage.jpg",
                             SysAllocString(L"ItunesAlbumCompare.jpg"), "ItunesAlbumCompare.jpg"};
    // The table the run would print is not shown: the report says more.
    std::ostringstream table, summary;
    std::streambuf* const console = std::cout.rdbuf(table.rdbuf());
    ArtworkPass(player, summary, files, held);
    std::cout.rdbuf(console);
    if (held.track) held.track->Release();
    if (held.searchArtworks) held.searchArtworks->Release();
    SysFreeString(files.imagePath);
    SysFreeString(files.comparePath);
    SysFreeString(held.runAlbum);
    SysFreeString(held.followAlbum);
    player->Release();
  }
  fs::current_path(home);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  const std::vector<LibraryTrack>& tracks = library->tracks();
  if (!start) {
    std::cout << "The player has no current track: a run would change nothing.\n";
    return 0;
  }
  std::cout << "What a run would do, from track " << *start + 1 << " of " << tracks.size()
            << " (nothing has been written):\n";
  // The tracks from the current one to the end of the list; then, where a player that goes
  // round would have the run change some, those from the top.
  std::vector<std::string> after;
  for (const LibraryTrack& track : tracks) after.push_back(ArtworkLabel(*library, track));
  size_t stop = tracks.size();
  for (size_t i = 0; i < *start; ++i)
    if (after[i] != before[i]) stop = tracks.size() + *start;
  for (size_t first = *start; first < stop;) {
    const size_t segmentEnd = first < tracks.size() ? tracks.size() : stop;
    size_t end = first + 1;
    while (end < segmentEnd && tracks[end % tracks.size()].album == tracks[first % tracks.size()].album)
      ++end;
    const LibraryTrack& track = tracks[first % tracks.size()];
    const size_t from = first % tracks.size() + 1, to = (end - 1) % tracks.size() + 1;
    std::cout << "\n" << (track.album ? "\"" + Printable(*track.album) + "\"" : "(no album)") << ", "
              << (from == to ? "track " + std::to_string(from)
                             : "tracks " + std::to_string(from) + " to " + std::to_string(to))
              << ":\n";
    for (size_t i = from - 1; i < to; ++i) {
      std::cout << "  " << i + 1 << "  id " << tracks[i].id << "  \""
                << Printable(tracks[i].name.value_or("")) << "\"\n"
                << "      before: " << before[i] << "\n"
                << "      after:  " << (after[i] == before[i] ? "(as before)" : after[i]) << "\n";
    }
    first = end;
  }
  const std::vector<std::string> files = library->ChangedAudioFiles();
  std::cout << "\nAudio files a run would write: " << files.size() << "\n";
  for (const std::string& file : files) std::cout << "  " << Printable(file) << "\n";
  if (held.failure.call) {
    std::cout << "The pass would end early: the player's " << held.failure.call
              << (FAILED(held.failure.result) ? " failed" : " gave no usable answer") << ".\n";
  }
  return 0;
}

// Lists the runs the history keeps, newest first: the one undo undoes comes first.
int ShowHistory() {
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  const History history(HostPath(kPlayerFolder));
  const std::vector<HistoryRun> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  std::cout << runs.size() << " run(s) kept, newest first (undo undoes the first); their old pictures: "
            << (history.PictureBytesKept() + 500000) / 1000000 << " MB\n";
  for (const HistoryRun& run : runs)
    std::cout << "  run " << run.number << "  " << run.when << " UTC  " << run.files.size()
              << " audio file(s), " << run.tracks.size() << " track(s) of the library's own\n";
  return 0;
}

// Undoes the newest run the history keeps: each file and track it changed gets its artwork of
// before back, where it still has what the run gave it; one changed since is named and left
// alone. The run is then dropped from the history, so that undo again undoes the one before,
// unless a file could not be written (undo again tries it again).
int Undo() {
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  History history(HostPath(kPlayerFolder));
  const std::vector<HistoryRun> runs = history.Runs();
  if (runs.empty()) {
    std::cout << "No run to undo.\n";
    return 0;
  }
  const HistoryRun& run = runs.front();
  size_t restored = 0, leftAlone = 0, failed = 0;
  const auto leave = [&](const std::string& what, const std::string& why) {
    std::cerr << "player-library: left alone: " << Printable(what) << ": " << why << "\n";
    ++leftAlone;
  };
  {
    uint64_t bytes = 0;
    for (const HistoryFile& file : run.files)
      if (const std::optional<FileStamp> stamp = StampOf(file.file)) bytes += stamp->size;
    Progress progress("undoing", run.files.size(), bytes);
    for (const HistoryFile& file : run.files) {
      const std::optional<FileStamp> stamp = StampOf(file.file);
      progress.FileDone(stamp ? stamp->size : 0);
      AudioTags tags;
      std::vector<EmbeddedPicture> now;
      std::string why = "missing";
      if (!stamp || !ReadAudioFile(file.file, &tags, &now, &why)) {
        leave(file.file, "it cannot be read (" + why + ")");
        continue;
      }
      if (now == file.before) {  // given back already, by an undo that was stopped
        ++restored;
        continue;
      }
      if (now != file.after) {
        leave(file.file, "its pictures changed since that run");
        continue;
      }
      const PictureBytes bytesOf = [&](const EmbeddedPicture& picture) {
        return history.PictureBytes(picture);
      };
      if (WriteAudioPictures(file.file, file.before, bytesOf, &why)) {
        ++restored;
      } else {
        std::cerr << "player-library: not written: " << Printable(file.file) << ": " << why << "\n";
        ++failed;
      }
    }
  }
  for (const HistoryTrack& track : run.tracks) {
    const LibraryTrack* now = library->Find(track.id);
    std::vector<std::string> paths;
    if (now)
      for (const ArtworkItem& item : now->artwork) paths.push_back(item.path);
    const std::string name = "track " + std::to_string(track.id);
    if (!now || now->file)
      leave(name, "it is no longer in the library");
    else if (paths == track.before)
      ++restored;
    else if (paths != track.after)
      leave(name, "its artwork changed since that run");
    else if (library->SetArtworkPaths(track.id, track.before))
      ++restored;
    else
      leave(name, "an image it had is gone");
  }
  library->RecordNoHistory();
  std::string error;
  if (!library->Save(&error)) {
    std::cerr << "player-library: " << error << "\n";
    return 1;
  }
  if (failed == 0) history.Drop(run.number);
  std::cout << "Undid run " << run.number << " of " << run.when << " UTC: " << restored
            << " file(s) and track(s) have their artwork of before";
  if (leftAlone) std::cout << "; " << leftAlone << " left alone (said above)";
  if (failed) std::cout << "; " << failed << " could not be written (said above): undo again to try again";
  std::cout << "\n";
  return failed ? 1 : 0;
}

// One line naming the track at `position` of `library`.
std::string TrackLine(const Library& library, size_t position) {
  const LibraryTrack& track = library.tracks()[position];
  return std::to_string(position + 1) + " of " + std::to_string(library.tracks().size()) +
         ", id " + std::to_string(track.id) + ": \"" + Printable(track.name.value_or("")) +
         "\" on \"" + Printable(track.album.value_or("")) + "\"";
}

// Shows the current track or, given `where`, makes another one current. A `where` that names
// no track is a wrong command: nothing changes.
int Current(const std::optional<std::string>& where) {
  if (!where) {
    const std::unique_ptr<Library> library = LoadLibrary();
    if (!library) return 1;
    if (library->current())
      std::cout << "Current track: " << TrackLine(*library, *library->current()) << "\n";
    else
      std::cout << "No current track\n";
    return 0;
  }
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  const std::vector<LibraryTrack>& tracks = library->tracks();
  std::optional<size_t> position;
  const auto number = [](const std::string& text) -> std::optional<long long> {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoll(text);
  };
  if (where->rfind("album:", 0) == 0) {
    const std::string album = where->substr(6);
    for (size_t i = 0; i < tracks.size() && !position; ++i)
      if (tracks[i].album == album) position = i;
    if (!position) {
      std::cerr << "player-library: no track of an album named \"" << Printable(album) << "\"\n";
      return 2;
    }
  } else if (where->rfind("id:", 0) == 0) {
    const std::string text = where->substr(3);
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<long long> id = number(negative ? text.substr(1) : text);
    for (size_t i = 0; id && i < tracks.size() && !position; ++i)
      if (tracks[i].id == (negative ? -*id : *id)) position = i;
    if (!position) {
      std::cerr << "player-library: no track with id " << Printable(text) << "\n";
      return 2;
    }
  } else {
    const std::optional<long long> at = number(*where);
    if (!at || *at < 1 || static_cast<unsigned long long>(*at) > tracks.size()) {
      std::cerr << "player-library: no track at position " << Printable(*where) << " (the list has "
                << tracks.size() << ")\n";
      return 2;
    }
    position = static_cast<size_t>(*at - 1);
  }
  library->SetCurrent(*position);
  std::string error;
  if (!library->Save(&error)) {
    std::cerr << "player-library: " << error << "\n";
    return 1;
  }
  std::cout << "Current track: " << TrackLine(*library, *position) << "\n";
  return 0;
}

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
                            ".spx", ".oga", ".mp2", ".au", ".caf", ".mid", ".midi"})
    if (extension == other) return true;
  return false;
}

// One audio file found by an import, and what the player records of it.
struct Found {
  fs::path file;
  FileRecord record;
};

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

  std::vector<Found> found;
  std::vector<fs::path> files;  // the audio files found, to read
  uintmax_t bytes = 0;
  size_t skipped = 0;
  const auto skip = [&skipped](const fs::path& what, const std::string& why) {
    std::cerr << "skipped " << Printable(what.string()) << ": " << why << "\n";
    ++skipped;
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
      files.push_back(entry.path());
      bytes += entry.file_size(ignored);
    }
  }
  // Each file read once, a line on a terminal showing how far it has come; what could not be
  // read is said once that line is gone.
  std::vector<std::pair<fs::path, std::string>> unreadable;
  {
    Progress progress("reading", files.size(), bytes);
    for (const fs::path& path : files) {
      Found file{path, {}};
      std::string why = "missing";
      const std::optional<FileStamp> stamp = StampOf(file.file.string());
      if (stamp) file.record.stamp = *stamp;
      progress.FileDone(stamp ? stamp->size : 0);
      if (!stamp ||
          !ReadAudioFile(file.file.string(), &file.record.tags, &file.record.pictures, &why)) {
        unreadable.emplace_back(path, why);
        continue;
      }
      found.push_back(std::move(file));
    }
  }
  for (const auto& [path, why] : unreadable) skip(path, why);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const std::string folderA = a.file.parent_path().string();
    const std::string folderB = b.file.parent_path().string();
    if (folderA != folderB) return NaturalLess(folderA, folderB);
    if (a.record.tags.disc != b.record.tags.disc) return a.record.tags.disc < b.record.tags.disc;
    if (a.record.tags.number != b.record.tags.number) return a.record.tags.number < b.record.tags.number;
    return NaturalLess(a.file.filename().string(), b.file.filename().string());
  });
  using Json = nlohmann::ordered_json;
  Json tracks = Json::array();
  for (size_t i = 0; i < found.size(); ++i)
    tracks.push_back({{"id", static_cast<int32_t>(i + 1)},
                      {"file", found[i].file.string()},
                      {"seen", FileRecordJson(found[i].record)}});
  const Json library = {{"current", found.empty() ? Json() : Json(1)}, {"tracks", tracks}};
  std::string error;
  if (!WriteAtomically(folder / kLibraryFile,
                       [&](std::ostream& out) { out << library.dump(2) << "\n"; }, &error)) {
    std::cerr << "player-library: " << error << "\n";
    return 1;
  }
  std::cout << "Took " << found.size() << " audio file(s) from " << Printable(music.string())
            << " into " << Printable((folder / kLibraryFile).string());
  if (skipped) std::cout << "; skipped " << skipped << " (said above)";
  std::cout << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "--help" && argc == 2) {
    std::cout << kUsage;
    return 0;
  }
  if (command == "demo" && argc == 2) return MakeDemo();
  if (command == "show" && argc == 2) return Show();
  if (command == "preview" && argc == 2) return Preview();
  if (command == "undo" && argc == 2) return Undo();
  if (command == "history" && argc == 2) return ShowHistory();
  if (command == "current" && argc <= 3)
    return Current(argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt);
  if (command == "import") return Import(std::vector<std::string>(argv + 2, argv + argc));
  return Usage();
}
