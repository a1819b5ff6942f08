// artwork-benchmark: times artwork-batch on synthetic libraries of growing size, and checks that
// every run came out as the rules of the pass say.
//
//   artwork-benchmark [--image-size BYTES] [TRACKS ...]     (default: 1000 10000 100000)
//   artwork-benchmark [--image-size BYTES] --make DRIVE TRACKS
//                          only writes such a library into DRIVE/Player, for a run by hand
//   artwork-benchmark --audio [--cover-size BYTES] [FILES]  (default: 20480 and 1000)
//                          the same over a folder of real audio files instead (see AudioRun)
//   artwork-benchmark --audio [--cover-size BYTES] --make DRIVE [FILES]
//                          only makes those files in DRIVE/Music and imports them, for a run by hand
//
// Each library has albums of 1 to 20 tracks: art on the first track, art further on, several
// images on a track, or none at all; by one artist, by an album artist, or a compilation, now
// and then of the same name as the album before; every image its own file of BYTES bytes (default 20480).
// The batch runs as a user runs it, its console going to a file, on a scratch drive in
// $TMPDIR, which is removed afterwards; three times, each from the library's first state, and
// the median run is shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "pass_model.h"

namespace fs = std::filesystem;

namespace {

// Writes a library of `count` tracks into the player folder of `drive`, its images of
// `imageSize` bytes each; hands back its tracks.
std::vector<ModelTrack> MakeLibrary(const fs::path& drive, size_t count, size_t imageSize) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::vector<ModelTrack> tracks;
  auto image = [](size_t album, int item) {
    return std::to_string(album) + "-" + std::to_string(item);
  };
  for (size_t album = 0; tracks.size() < count; ++album) {
    const size_t length = std::min<size_t>(1 + random() % 20, count - tracks.size());
    const unsigned kind = random() % 100;  // which mix this album has
    const size_t artAt = kind < 35 ? 0 : kind < 65 ? random() % length : kind < 80 ? 0 : length;
    const int items = kind >= 65 && kind < 80 ? 2 + random() % 2 : 1;
    // Who the album is by: a compilation of many artists (a tenth), an album artist over
    // tracks by others (a fifth), the name of the album before by another album artist (a
    // tenth), else one artist.
    const unsigned by = random() % 10;
    for (size_t i = 0; i < length; ++i) {
      ModelTrack track;
      track.id = static_cast<int32_t>(tracks.size() + 1);
      track.number = static_cast<int32_t>(i + 1);
      track.name = "Track " + std::to_string(track.id);
      track.album = "Album " + std::to_string(by == 3 && album > 0 ? album - 1 : album);
      track.artist = "Artist " + std::to_string((by < 3 ? album + i : album) % 97);
      track.compilation = by == 0;
      if (by == 1 || by == 2 || by == 3) track.albumArtist = "Band " + std::to_string(album);
      if (i == artAt)
        for (int item = 1; item <= items; ++item) track.artwork.push_back(image(album, item));
      else if (kind >= 65 && kind < 80 && i == artAt + 1)  // a later track with its own images
        for (int item = 10; item < 12; ++item) track.artwork.push_back(image(album, item));
      tracks.push_back(std::move(track));
    }
  }
  LibraryLayout layout;
  layout.indent = 1;
  layout.imageSize = imageSize;
  WriteLibrary(drive, tracks, 1, layout);
  return tracks;
}

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
  long writtenKilobytes = 0;
  long readKilobytes = 0;
  std::map<std::string, uint64_t> stats;
};

// Runs artwork-batch on `drive`, its console into a file on the drive, or, given `arguments`,
// player-library with them; ends the benchmark when it fails. It is started from a fresh,
// small process (this program again, with --spawn): a process forked from this one would count
// this one's memory in its peak.
Run Measure(const char* self, const fs::path& drive, const std::vector<std::string>& arguments = {}) {
  const fs::path measured = drive / "measured";
  RunOptions options;
  options.timeout = std::chrono::seconds(3600);
  std::vector<std::string> spawn = {"--spawn", drive.string(), measured.string()};
  spawn.insert(spawn.end(), arguments.begin(), arguments.end());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun spawned = RunProgram(self, spawn, drive / "spawn", options);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (spawned.status != 0) {
    std::cerr << "artwork-benchmark: "
              << (arguments.empty() ? "artwork-batch" : "player-library " + arguments[0])
              << " failed\n" << spawned.err;
    std::exit(1);
  }
  std::ifstream(measured) >> run.peakKilobytes >> run.writtenKilobytes >> run.readKilobytes;
  std::ifstream in(drive / "stats");
  std::string name;
  for (uint64_t value; in >> name >> value;) run.stats[name] = value;
  return run;
}

// The --spawn side of Measure: runs artwork-batch, or player-library with `arguments`, on
// `drive` and writes its peak resident memory, what it wrote to disk and what it read (KB) to
// `measured`; exits with its status.
int Spawn(const fs::path& drive, const char* measured, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.environment = {"DRIVE_C=" + drive.string(), "PLAYER_STATS=" + (drive / "stats").string()};
  options.timeout = std::chrono::seconds(3600);
  const ProgramRun run = arguments.empty()
                             ? RunProgram(ARTWORK_BATCH, {}, drive / "console", options)
                             : RunProgram(PLAYER_LIBRARY, arguments, drive / "player-library", options);
  std::ofstream(measured) << run.peakKilobytes << " " << run.writtenKilobytes << " "
                          << run.readKilobytes << "\n";
  std::cerr << run.err;
  return run.status;
}

// How many tracks of the library on `drive` hold other images than the model says.
size_t Mismatches(const fs::path& drive, const std::vector<ModelTrack>& tracks) {
  const ModelOutcome expected = ExpectedPass(tracks, 0, false);
  const std::map<int, std::vector<std::string>> labels = ReadArtworkLabels(drive);
  size_t mismatches = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto found = labels.find(tracks[i].id);
    mismatches += found == labels.end() || found->second != expected.artwork[i];
  }
  return mismatches;
}

std::string Fixed(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// How many image files `folder` holds, at any depth.
uintmax_t CountImages(const fs::path& folder) {
  uintmax_t images = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    images += entry.is_regular_file() && entry.path().extension() != ".json" &&
              entry.path().extension() != ".lock";
  return images;
}

// Runs `program` with `arguments` or ends the benchmark with its errors.
void MustRun(const std::string& program, const std::vector<std::string>& arguments,
             const fs::path& scratch) {
  RunOptions options;
  options.timeout = std::chrono::seconds(600);
  const ProgramRun run = RunProgram(program, arguments, scratch, options);
  if (run.status != 0) {
    std::cerr << "artwork-benchmark: " << program << " failed\n" << run.err;
    std::exit(1);
  }
}

// Each file under `folder` by its identity: its inode (new when the file was replaced) and size.
std::map<fs::path, std::pair<ino_t, off_t>> Identities(const fs::path& folder) {
  std::map<fs::path, std::pair<ino_t, off_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info;
    if (entry.is_regular_file() && stat(entry.path().c_str(), &info) == 0)
      files[entry.path()] = {info.st_ino, info.st_size};
  }
  return files;
}

// Seconds to copy `files` once, each flushed to disk: the least a save through a copy costs.
double CopyFloor(const std::vector<fs::path>& files) {
  const auto started = std::chrono::steady_clock::now();
  for (const fs::path& file : files) {
    const fs::path copy = file.string() + ".floor";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    const int descriptor = open(copy.c_str(), O_RDONLY);
    fsync(descriptor);
    close(descriptor);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const fs::path& file : files) fs::remove(file.string() + ".floor");
  return seconds;
}

// A cover of `size` bytes: a JPEG's signature, then noise seeded by `seed`. The player reads
// only its signature; every picture of the benchmark is its own.
std::string Cover(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes.resize(std::max<size_t>(size, 4));
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// The picture bytes that the library on `drive` records in its audio files.
uint64_t RecordedPictureBytes(const fs::path& drive) {
  const auto library = nlohmann::json::parse(*ReadWholeFile(drive / "Player" / "library.json"));
  uint64_t bytes = 0;
  for (const auto& track : library["tracks"])
    if (track.contains("seen"))
      for (const auto& picture : track["seen"]["pictures"]) bytes += picture["size"].get<uint64_t>();
  return bytes;
}

// --audio: `count` real audio files (the five formats in turn, an album of ten tracks a
// format), one cover of `coverSize` bytes for each album that has art (on its first track,
// further on, or with a second picture; a fifth of the albums have none); imported, tidied
// once (after a preview), `show`n, its current track and history listed, tidied again from the
// first track without a new import, imported afresh and tidied again, and the first run undone.
// With `makeOnly`, the files are made and imported into that drive, and nothing is run.
int AudioRun(const char* self, size_t count, size_t coverSize,
             const std::optional<fs::path>& makeOnly) {
  std::string pattern = (fs::temp_directory_path() / "artwork-benchmark-XXXXXX").string();
  if (makeOnly)
    pattern = makeOnly->string();
  else if (!mkdtemp(pattern.data())) {
    std::perror("artwork-benchmark: mkdtemp");
    return 1;
  }
  const fs::path drive = pattern, music = drive / "Music", art = drive / "Pictures";
  fs::create_directories(art);
  const std::vector<std::string> formats = {"mp3", "flac", "m4a", "ogg", "opus"};
  for (const std::string& format : formats)
    MustRun("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=2", "-ac", "1",
                                (drive / ("base." + format)).string()}, drive / "ffmpeg");
  const size_t albums = (count + 9) / 10;
  std::mt19937 random(static_cast<unsigned>(count));
  nlohmann::json plan = nlohmann::json::array();
  for (size_t album = 0; album < albums; ++album) {
    const std::string format = formats[album % formats.size()];
    const size_t length = std::min<size_t>(10, count - album * 10);
    const unsigned kind = random() % 100;
    const size_t artAt = kind < 35 ? 0 : kind < 65 ? random() % length : kind < 80 ? 0 : length;
    const fs::path picture = art / (std::to_string(album * 2 + 1) + ".jpg");
    const fs::path second = art / (std::to_string(album * 2 + 2) + ".jpg");
    if (artAt < length) WriteWholeFile(picture, Cover(coverSize, static_cast<unsigned>(album * 2 + 1)));
    if (artAt < length && kind >= 65 && kind < 80)
      WriteWholeFile(second, Cover(coverSize, static_cast<unsigned>(album * 2 + 2)));
    for (size_t track = 0; track < length; ++track) {
      nlohmann::json pictures = nlohmann::json::array();
      if (track == artAt) pictures.push_back(picture.string());
      if (track == artAt && kind >= 65 && kind < 80) pictures.push_back(second.string());
      const fs::path folder = music / ("Album " + std::to_string(album));
      fs::create_directories(folder);
      plan.push_back({{"copy", (drive / ("base." + format)).string()},
                      {"file", (folder / (std::to_string(track + 1) + "." + format)).string()},
                      {"album", "Album " + std::to_string(album)},
                      {"track", track + 1},
                      {"pictures", pictures}});
    }
  }
  WriteWholeFile(drive / "plan.json", plan.dump());
  MustRun("/usr/bin/python3", {AUDIO_TAGS, "write-many", (drive / "plan.json").string()},
          drive / "python");
  fs::remove_all(art);
  uintmax_t folderBytes = 0;
  for (const auto& [file, identity] : Identities(music)) folderBytes += identity.second;
  std::printf("%d audio files, %.1f MB in all, covers of %zu KB\n", static_cast<int>(count),
              folderBytes / 1048576.0, coverSize / 1024);
  std::printf("%-22s %8s %8s %13s %12s %12s %9s %11s\n", "step", "wall s", "peak MB",
              "files written", "MB of those", "MB written", "floor s", "pictures MB");
  // Runs the batch, or player-library with `arguments`, and prints its row: its time and peak;
  // the audio files it wrote, their size, what it wrote to disk and the time to copy those
  // files; the picture bytes the library records; for a command that writes no audio file,
  // what it read.
  const auto step = [&](const char* name, const std::vector<std::string>& arguments = {}) {
    sync();
    const auto before = Identities(music);
    const Run run = Measure(self, drive, arguments);
    std::vector<fs::path> written;
    uintmax_t writtenBytes = 0;
    for (const auto& [file, identity] : Identities(music)) {
      const auto was = before.find(file);
      if (was == before.end() || was->second.first != identity.first) {
        written.push_back(file);
        writtenBytes += identity.second;
      }
    }
    std::printf("%-22s %8.2f %8.1f", name, run.seconds, run.peakKilobytes / 1024.0);
    if (written.empty() && !arguments.empty())
      std::printf(" %13s %12s %12.2f %9s %11.1f  read %.2f MB\n", "-", "-",
                  run.writtenKilobytes / 1024.0, "-", RecordedPictureBytes(drive) / 1048576.0,
                  run.readKilobytes / 1024.0);
    else
      std::printf(" %13zu %12.2f %12.2f %9.3f %11.1f\n", written.size(),
                  writtenBytes / 1048576.0, run.writtenKilobytes / 1024.0, CopyFloor(written),
                  RecordedPictureBytes(drive) / 1048576.0);
    std::fflush(stdout);
  };
  step("import", {"import", "--force", music.string()});
  if (makeOnly) return 0;
  step("preview", {"preview"});
  step("first run");
  step("show", {"show"});
  step("current", {"current"});
  step("history", {"history"});
  step("current 1", {"current", "1"});  // from the first track again
  step("second run, same lib");
  step("import again", {"import", "--force", music.string()});
  step("second run, new lib");
  step("undo", {"undo"});  // the first run taken back: every file it wrote written again
  fs::remove_all(drive);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--spawn") == 0)
    return Spawn(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (argc >= 2 && std::strcmp(argv[1], "--audio") == 0) {
    size_t cover = 20480;
    std::optional<fs::path> makeOnly;
    int at = 2;
    for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
      if (std::strcmp(argv[at], "--cover-size") == 0)
        cover = std::stoul(argv[at + 1]);
      else if (std::strcmp(argv[at], "--make") == 0)
        makeOnly = argv[at + 1];
    }
    return AudioRun(argv[0], argc > at ? std::stoul(argv[at]) : 1000, cover, makeOnly);
  }
  size_t imageSize = 20480;
  std::vector<size_t> sizes;
  std::optional<fs::path> makeOnly;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image-size") == 0 && i + 1 < argc)
      imageSize = std::stoul(argv[++i]);
    else if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc)
      makeOnly = argv[++i];
    else if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
      sizes.push_back(std::stoul(argv[i]));
    else {
      std::cerr << "usage: artwork-benchmark [--image-size BYTES] [TRACKS ...]\n"
                   "       artwork-benchmark [--image-size BYTES] --make DRIVE TRACKS\n"
                   "       artwork-benchmark --audio [--cover-size BYTES] [--make DRIVE] [FILES]\n";
      return 2;
    }
  }
  if (makeOnly) {
    MakeLibrary(*makeOnly, sizes.empty() ? 1000 : sizes[0], imageSize);
    return 0;
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};

  std::printf("%8s %8s %13s %10s %9s %8s %9s %10s %10s %9s %8s %8s %10s %9s\n", "tracks",
              "wall s", "range", "tracks/s", "us/track", "peak MB", "lib MB", "calls/trk",
              "img MB rd", "img MB wr", "images", "wrong", "2nd calls", "2nd s");
  for (size_t count : sizes) {
    std::string pattern = (fs::temp_directory_path() / "artwork-benchmark-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("artwork-benchmark: mkdtemp");
      return 1;
    }
    const fs::path drive = pattern;
    const std::vector<ModelTrack> tracks = MakeLibrary(drive, count, imageSize);
    const uintmax_t libraryBytes = fs::file_size(drive / "Player" / "library.json");
    // Three runs on the same library, each from its first state; the median run is shown.
    const std::string original = ReadWholeFile(drive / "Player" / "library.json").value_or("");
    std::vector<Run> runs;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::ofstream(drive / "Player" / "library.json", std::ios::binary) << original;
      fs::remove_all(drive / "Image");
      fs::remove_all(drive / "Player" / "History");  // the runs before are not this one's
      sync();  // the library's files on disk first, so that writing them back does not slow the run
      runs.push_back(Measure(argv[0], drive));
      if (Mismatches(drive, tracks)) break;
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run run = runs[runs.size() / 2];
    const std::string range = Fixed(runs.front().seconds) + "-" + Fixed(runs.back().seconds);
    const uintmax_t images = CountImages(drive / "Player");
    size_t wrong = Mismatches(drive, tracks);
    // A second run over the tidied library, from the first track again: nothing to change.
    {
      const fs::path file = drive / "Player" / "library.json";
      nlohmann::ordered_json library = nlohmann::ordered_json::parse(*ReadWholeFile(file));
      library["current"] = tracks.front().id;
      std::ofstream(file, std::ios::binary) << library.dump(1);
    }
    Run second = Measure(argv[0], drive);
    wrong = std::max(wrong, Mismatches(drive, tracks));
    const double megabyte = 1024.0 * 1024.0;
    std::printf(
        "%8zu %8.3f %13s %10.0f %9.2f %8.1f %9.1f %10.2f %10.1f %9.1f %8ju %8zu %10.2f %9.3f\n",
        count, run.seconds, range.c_str(), count / run.seconds, run.seconds * 1e6 / count,
        run.peakKilobytes / 1024.0, libraryBytes / megabyte,
        static_cast<double>(run.stats["calls"]) / count, run.stats["image-bytes-read"] / megabyte,
        run.stats["image-bytes-written"] / megabyte, images, wrong,
        static_cast<double>(second.stats["calls"]) / count, second.seconds);
    std::fflush(stdout);
    fs::remove_all(drive);
    if (wrong) {
      std::cerr << "artwork-benchmark: " << wrong << " track(s) did not end as the rules say\n";
      return 1;
    }
  }
  return 0;
}
