// The stand-in player over real audio files, through the built programs: what the pass makes of
// a music folder, read back by an independent reader (mutagen) and checked with ffmpeg.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <taglib/tbytevector.h>

#include "batch_run.h"
#include "files/image.h"
#include "files/atomic_file.h"
#include "library/audio_file.h"
#include "library/library.h"
#include "library/tag_pictures.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const fs::path kMusic = fs::path(SOURCE_DIR) / "demo" / "music";
const std::string kAudioTags = std::string(SOURCE_DIR) + "/tools/audio_tags.py";
const char* const kFormats[] = {"mp3", "flac", "m4a", "ogg", "opus", "aiff", "wav"};

ProgramRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& scratch);

// A file of the bundled music in format `extension`, to copy and retag; for a format the
// bundled music has none of (AIFF, WAV), a second of sound made once by ffmpeg.
fs::path Sample(const std::string& extension) {
  for (const auto& entry : fs::recursive_directory_iterator(kMusic))
    if (entry.path().extension() == "." + extension) return entry.path();
  // Made once a test program and removed as it ends, so no run leaves it behind.
  struct Made {
    fs::path folder = fs::temp_directory_path() /
                      ("artwork-samples-" + std::to_string(::getpid()));
    ~Made() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  };
  static const Made made;
  const fs::path file = made.folder / ("sample." + extension);
  if (!fs::exists(file)) {
    fs::create_directories(made.folder);
    const ProgramRun run = RunTool("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                       "sine=frequency=440:duration=1", "-ac", "1",
                                                       file.string()}, file);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  return file;
}

ProgramRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& scratch) {
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  return RunProgram(program, arguments, scratch, options);
}

// What mutagen reads in `file`.
Json Facts(const fs::path& file) {
  const ProgramRun run = RunTool("/usr/bin/python3", {kAudioTags, "read", file.string()}, file);
  EXPECT_EQ(run.status, 0) << file << run.err;
  return Json::parse(run.out.empty() ? "{}" : run.out);
}

// The pictures of `file` as mutagen reads them, their content hashes, in the order the player
// lists them: front covers first, the rest as they stand in the file.
std::vector<std::string> Pictures(const fs::path& file) {
  const Json facts = Facts(file);
  std::vector<std::string> pictures;
  for (const bool front : {true, false})
    for (const Json& picture : facts["pictures"])
      if ((picture["type"] == 3) == front) pictures.push_back(picture["sha256"]);
  return pictures;
}

// Makes `file` a copy of the bundled sample of its format (or of `source`), with these tags and
// `pictures` (image files, each "PATH[:TYPE[:DESCRIPTION]]").
void MakeTrack(const fs::path& file, const std::string& album, int number,
               const std::vector<std::string>& pictures, std::vector<std::string> more = {},
               const fs::path& source = {}) {
  fs::create_directories(file.parent_path());
  fs::copy_file(source.empty() ? Sample(file.extension().string().substr(1)) : source, file,
                fs::copy_options::overwrite_existing);
  std::vector<std::string> arguments = {kAudioTags, "write", file.string(), "--title",
                                        "Track " + std::to_string(number), "--album", album,
                                        "--artist", "Artist", "--track", std::to_string(number)};
  for (const std::string& picture : pictures) {
    arguments.push_back("--picture");
    arguments.push_back(picture);
  }
  arguments.insert(arguments.end(), more.begin(), more.end());
  const ProgramRun run = RunTool("/usr/bin/python3", arguments, file);
  ASSERT_EQ(run.status, 0) << run.err;
}

// What a run said on standard error but the player's closing line, which says what it wrote
// ("player: wrote ...").
std::string Complaints(const std::string& err) {
  const size_t closing = err.rfind("player: wrote ");
  return closing != std::string::npos && (closing == 0 || err[closing - 1] == '\n')
             ? err.substr(0, closing)
             : err;
}

// The SHA-256 of the file's bytes, in hex, as the audio tool gives a picture's.
std::string Sha256(const fs::path& file) {
  const ProgramRun run = RunTool("/usr/bin/sha256sum", {file.string()}, file);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, 64);
}

// The audio of the bundled MP3 sample without its ID3v2 tag: for files whose tag a test makes
// byte by byte.
std::string Mp3Audio() {
  std::string audio = ReadWholeFile(Sample("mp3")).value();
  if (audio.compare(0, 3, "ID3") == 0) {
    size_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<uint8_t>(audio[i]) & 0x7F);
    audio.erase(0, 10 + size);
  }
  return audio;
}

// A size in an ID3v2 tag, in `width` bytes: seven bits a byte when `syncsafe`, else eight.
std::string Id3Size(size_t size, int width, bool syncsafe) {
  std::string bytes(width, '\0');
  for (int i = width - 1; i >= 0; --i, size >>= syncsafe ? 7 : 8)
    bytes[i] = static_cast<char>(size & (syncsafe ? 0x7F : 0xFF));
  return bytes;
}

// A frame of an ID3v2 tag of version `major`, its size as the version counts it.
std::string Id3Frame(int major, const std::string& id, const std::string& body) {
  if (major == 2) return id + Id3Size(body.size(), 3, false) + body;
  return id + Id3Size(body.size(), 4, major == 4) + std::string(2, '\0') + body;
}

// An ID3v2 tag of version `major` with these header flags around `body` (its frames and
// padding, unsynchronised already where the flags say so), a footer after it where they ask.
std::string Id3Tag(int major, int flags, const std::string& body) {
  const std::string fields = std::string{static_cast<char>(major), '\0', static_cast<char>(flags)} +
                             Id3Size(body.size(), 4, true);
  return "ID3" + fields + body + (flags & 0x10 ? "3DI" + fields : "");
}

// `bytes` unsynchronised as ID3v2 does: a zero after each 0xFF that could start an MPEG frame.
std::string Unsynchronised(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (static_cast<uint8_t>(bytes[i]) == 0xFF &&
        (i + 1 == bytes.size() || bytes[i + 1] == 0 || static_cast<uint8_t>(bytes[i + 1]) >= 0xE0))
      out += '\0';
  }
  return out;
}

// Writes `bytes` to `file`, then asks the writer to give it the pictures it lists and a PNG
// more: checked (as preview checks) and written, each must be refused saying `reason`, the
// file left as it was. Hands back what the player read of the file: its tags, and in
// `*listed` how many pictures it listed.
AudioTags ExpectRefusedToWrite(const fs::path& file, const std::string& bytes,
                               const std::string& reason, size_t* listed = nullptr) {
  WriteWholeFile(file, bytes);
  AudioTags tags;
  std::vector<EmbeddedPicture> pictures;
  std::string error;
  EXPECT_TRUE(ReadAudioFile(file.string(), &tags, &pictures, &error)) << error;
  if (listed) *listed = pictures.size();
  const std::string png = ReadWholeFile(fs::path(SOURCE_DIR) / "fuzz/corpus/image/red.png").value();
  pictures.push_back({"image/png", kFrontCover, "", png.size(), ContentHash(png)});
  const PictureBytes bytesOf = [&](const EmbeddedPicture&) {
    return std::make_shared<const std::string>(png);
  };
  EXPECT_FALSE(CheckAudioPictures(file.string(), pictures, bytesOf, &error));
  EXPECT_EQ(error, reason);
  EXPECT_FALSE(WriteAudioPictures(file.string(), pictures, bytesOf, &error));
  EXPECT_EQ(error, reason);
  EXPECT_EQ(ReadWholeFile(file), bytes);
  return tags;
}

// A picture of one colour, `format` "jpg", "png", "gif", "webp" or "bmp", made by ffmpeg.
fs::path MakePicture(const fs::path& folder, const std::string& colour, const std::string& format) {
  fs::create_directories(folder);
  const fs::path file = folder / (colour + "." + format);
  const ProgramRun run = RunTool("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "color=c=" + colour + ":s=" + "40x30",
                                                 "-frames:v", "1", file.string()},
                             file);
  EXPECT_EQ(run.status, 0) << run.err;
  return file;
}

// The MD5 of the packets of the streams `streams` ("0:a", "0:v") of `file`, as ffmpeg copies
// them out and says it: "MD5=<hex>\n".
std::string CopiedStreams(const fs::path& file, const std::string& streams) {
  const ProgramRun run = RunTool("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map",
                                                 streams, "-c", "copy", "-f", "md5", "-"},
                             file);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The MD5 of the audio packets of `file`.
std::string AudioPackets(const fs::path& file) { return CopiedStreams(file, "0:a"); }

// The MD5 of the pictures ffmpeg finds in `file` (their bytes end to end).
std::string FfmpegPictures(const fs::path& file) { return CopiedStreams(file, "0:v"); }

// Whether ffmpeg decodes `file` from end to end without a complaint.
bool DecodesCleanly(const fs::path& file) {
  const ProgramRun run =
      RunTool("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}, file);
  return run.status == 0 && run.err.empty();
}

ProgramRun Import(const TestDrive& drive, const fs::path& music, bool force = false) {
  std::vector<std::string> arguments = {"import", music.string()};
  if (force) arguments.insert(arguments.begin() + 1, "--force");
  return RunProgram(PLAYER_LIBRARY, arguments, drive.Path("import"));
}

// Every audio file under `music`, with its modification time and content.
std::map<fs::path, std::pair<fs::file_time_type, std::string>> Snapshot(const fs::path& music) {
  std::map<fs::path, std::pair<fs::file_time_type, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(music))
    if (entry.is_regular_file())
      files[entry.path()] = {entry.last_write_time(), ReadWholeFile(entry.path()).value_or("")};
  return files;
}

// An album of four tracks in each format: no picture; two (JPEG, PNG); one; none. The pass
// gives every track the first picture of the second, trims the second to it, replaces the
// third's.
struct FiveAlbums {
  explicit FiveAlbums(const TestDrive& drive) : music(drive.Path("Music")) {
    const fs::path art = drive.Path("Pictures");
    const std::vector<std::string> colours = {"red", "green", "blue", "yellow", "cyan",
                                              "magenta", "orange", "purple", "white", "gray",
                                              "navy", "olive", "teal", "maroon", "lime"};
    size_t made = 0;
    auto next = [&](const std::string& format) {
      const std::string colour = colours[made % colours.size()];
      ++made;
      return MakePicture(art, colour, format).string();
    };
    for (const std::string format : kFormats) {
      const fs::path album = music / ("Album " + format);
      MakeTrack(album / ("1." + format), "Album " + format, 1, {});
      MakeTrack(album / ("2." + format), "Album " + format, 2,
                {next("jpg"), next("png") + ":4:back"});
      MakeTrack(album / ("3." + format), "Album " + format, 3, {next("jpg") + ":3:own"});
      MakeTrack(album / ("4." + format), "Album " + format, 4, {});
      for (int number = 1; number <= 4; ++number)
        files.push_back(album / (std::to_string(number) + "." + format));
    }
  }
  fs::path music;
  std::vector<fs::path> files;  // in list order
};

TEST(AudioFiles, EachFormatsPicturesEndAsTheModelSaysWithTagsAndAudioUnchanged) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  std::vector<ModelTrack> tracks;
  std::vector<Json> before;
  std::vector<std::string> packets;
  for (const fs::path& file : albums.files) {
    before.push_back(Facts(file));
    packets.push_back(AudioPackets(file));
    ModelTrack track;
    track.id = static_cast<int32_t>(tracks.size() + 1);
    track.album = file.parent_path().filename().string();
    track.artwork = Pictures(file);
    tracks.push_back(track);
  }
  const ProgramRun imported = Import(drive, albums.music);
  ASSERT_EQ(imported.status, 0) << imported.err;
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(Complaints(run.err), "");
  const ModelOutcome expected = ExpectedPass(tracks, 0, false);
  for (size_t i = 0; i < albums.files.size(); ++i) {
    SCOPED_TRACE(albums.files[i].string());
    const Json after = Facts(albums.files[i]);
    std::vector<std::string> pictures;
    for (const Json& picture : after["pictures"]) pictures.push_back(picture["sha256"]);
    EXPECT_EQ(pictures, expected.artwork[i]);
    EXPECT_EQ(after["tags"], before[i]["tags"]);
    EXPECT_EQ(AudioPackets(albums.files[i]), packets[i]);
    EXPECT_TRUE(DecodesCleanly(albums.files[i]));
    const std::string format = albums.files[i].extension().string();
    for (const Json& picture : after["pictures"]) {
      // The picture keeps its MIME type, wherever it came from; an added one is a front cover.
      for (const Json& had : before[1 + i / 4 * 4]["pictures"])
        if (had["sha256"] == picture["sha256"]) {
          EXPECT_EQ(picture["mime"], had["mime"]);
        }
      if (format == ".flac" || format == ".ogg" || format == ".opus") {  // these say their size
        EXPECT_EQ(picture["width"], 40);
        EXPECT_EQ(picture["height"], 30);
      }
    }
    if (format == ".mp3" || format == ".aiff" || format == ".wav") {  // ID3v2, in its own version
      EXPECT_EQ(after["version"], before[i]["version"]);
      EXPECT_EQ(after.value("id3v1", false), false);
    }
  }
}

// player-library preview over a music folder: nothing on the drive changes, and what it says
// each track ends with, and which files a run writes, is what the run then does.
TEST(AudioFiles, PreviewOfAMusicFolderIsWhatTheRunThenDoes) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  ASSERT_EQ(Import(drive, albums.music).status, 0);
  const auto before = Snapshot(drive.root);
  const ProgramRun preview = RunProgram(PLAYER_LIBRARY, {"preview"}, drive.root.string() + "-preview");
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(Snapshot(drive.root), before) << "preview wrote";
  std::set<std::string> foretold;
  const size_t list = preview.out.find("Audio files a run would write: ");
  ASSERT_NE(list, std::string::npos) << preview.out;
  std::istringstream lines(preview.out.substr(list));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) foretold.insert(line.substr(2));
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  std::set<std::string> written;
  for (const auto& [file, was] : Snapshot(albums.music))
    if (was != before.at(file)) written.insert(file.string());
  EXPECT_EQ(written, foretold);
  EXPECT_EQ(written.size(), albums.files.size()) << "every track of the five albums changes";
  const std::map<int, std::string> previewed = PreviewedArtwork(preview.out);
  EXPECT_EQ(previewed.size(), albums.files.size());
  EXPECT_EQ(ShownArtwork(RunProgram(PLAYER_LIBRARY, {"show"}, drive.root.string() + "-show").out),
            previewed);
}

// Preview and the run each close with a sum that agrees: the files written, the pictures they
// drop (kept for undo), the files not written and why (here one the user may not write). Undo
// after a run that stopped short (two files left as they were) counts the files it gave back and
// those that had their pictures already; on a terminal its progress line is wiped before it
// names a file it leaves alone.
TEST(AudioFiles, PreviewAndRunSumUpAndUndoCountsWhatItGaveBack) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  ASSERT_EQ(Import(drive, albums.music).status, 0);
  OpenToEveryone(drive);
  const fs::path readOnly = albums.files[2];
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions asUser;
  asUser.unprivileged = true;
  const ProgramRun preview =
      RunProgram(PLAYER_LIBRARY, {"preview"}, drive.root.string() + "-preview", asUser);
  EXPECT_NE(preview.out.find("Audio files a run would write: 27\n"), std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("Audio files it would not write, which keep the pictures they have: "
                             "1\n  " + readOnly.string() + ": permission denied\n"),
            std::string::npos)
      << preview.out;
  const std::string head = "\nIn all, a run would change the artwork of 7 albums (28 tracks) "
                           "and write 27 audio files, dropping ";
  const size_t sum = preview.out.find(head);
  ASSERT_NE(sum, std::string::npos) << preview.out;
  const size_t count = sum + head.size();
  const std::string dropped = preview.out.substr(count, preview.out.find(' ', count) - count);
  EXPECT_EQ(preview.out.substr(preview.out.find(" pictures from them", sum)),
            " pictures from them (kept for undo); 1 audio file it would not write.\n");

  std::map<fs::path, std::string> original;
  for (const fs::path& file : {albums.files[0], albums.files[5]}) original[file] = *ReadWholeFile(file);
  const ProgramRun run = RunBatch(drive, asUser);
  EXPECT_EQ(run.err, "player: cannot write " + readOnly.string() + ": permission denied\n"
                     "player: wrote 27 audio files; the " + dropped + " pictures they dropped are "
                     "kept for undo; 1 could not be written and keep the pictures they had; "
                     "`player-library undo` takes the run back\n");

  // As a run stopped before two of its files: they hold what they held.
  for (const auto& [file, bytes] : original) WriteWholeFile(file, bytes);
  const fs::path changed = albums.files[9];
  MakeTrack(changed, "Album ogg", 2, {MakePicture(drive.Path("Pictures"), "cyan", "jpg").string()});
  RunOptions terminal;
  terminal.environment = {"DRIVE_C=" + drive.root.string()};
  terminal.timeout = std::chrono::seconds(60);
  const ProgramRun undo = RunProgram(
      "/usr/bin/script", {"-qec", std::string(PLAYER_LIBRARY) + " undo", "/dev/null"},
      drive.Path("script"), terminal);
  EXPECT_NE(undo.out.find(": gave 24 audio files the artwork they had before; 2 had it already; "
                          "1 left alone, named above\r\n"),
            std::string::npos)
      << undo.out;
  const size_t message = undo.out.find("player-library: left alone: " + changed.string());
  ASSERT_NE(message, std::string::npos) << undo.out;
  const size_t lineStart = undo.out.find_last_of("\r\n", message - 1);
  ASSERT_NE(lineStart, std::string::npos);
  EXPECT_EQ(lineStart, message - 1) << "the message follows the progress line: " << undo.out;
  EXPECT_NE(undo.out.find("undoing 0 of "), std::string::npos) << undo.out;
}

// Every player-library command that writes (undo, current, import) first removes the copies a
// stopped run, undo or import left of its own making: beside an audio file the library keeps,
// of library.json, and any in the folders the player alone writes (its stored images, the
// history's pictures and runs). What only looks like one stays.
TEST(AudioFiles, CommandsThatWriteRemoveTheStrayCopiesOfTheirOwnMaking) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "1.mp3", "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  MakeTrack(music / "2.mp3", "A", 2, {MakePicture(drive.Path("Pictures"), "blue", "png").string()});
  ASSERT_EQ(Import(drive, music).status, 0);
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> strays = {
      "Player/History/pictures/.abc.png.tmp-" + hex, "Player/History/runs/.2.json.tmp-" + hex,
      "Player/Artwork/.x.png.tmp-" + hex, "Player/.library.json.tmp-" + hex,
      "Music/.2.mp3.tmp-" + hex};
  const std::vector<std::string> lookAlikes = {"Player/.notes.txt.tmp-" + hex,
                                               "Music/.2.mp3.tmp-notes", "Music/.3.mp3.tmp-" + hex,
                                               "Player/Artwork/.x.png.tmp-" + hex + "0"};
  const std::vector<std::vector<std::string>> commands = {
      {"undo"}, {"current", "1"}, {"import", "--force", music.string()}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    ASSERT_EQ(Complaints(RunBatch(drive).err), "");
    for (const std::string& file : strays) drive.Write(file, "left by a stopped writer");
    for (const std::string& file : lookAlikes) drive.Write(file, "the user's");
    const ProgramRun run = RunProgram(PLAYER_LIBRARY, command, drive.root.string() + "-command");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& file : strays) EXPECT_FALSE(fs::exists(drive.Path(file))) << file;
    for (const std::string& file : lookAlikes) EXPECT_EQ(drive.Read(file), "the user's") << file;
  }
}

// A file undo cannot read now (here one the user may not read for a while) is named and tried
// again by the next undo, which keeps the run for it; it is not taken for a file changed since.
TEST(AudioFiles, UndoTriesAgainAFileItCannotReadNow) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "1.mp3", "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  MakeTrack(music / "2.mp3", "A", 2, {MakePicture(drive.Path("Pictures"), "blue", "png").string()});
  const std::vector<std::string> blue = Pictures(music / "2.mp3");
  ASSERT_EQ(Import(drive, music).status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  OpenToEveryone(drive);
  fs::permissions(music / "2.mp3", fs::perms::none);
  RunOptions asUser;
  asUser.unprivileged = true;
  const ProgramRun first = RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo", asUser);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "player-library: cannot read " + (music / "2.mp3").string() + ": not readable\n");
  EXPECT_NE(first.out.find(": gave nothing back; 1 could not be read or written, named above: "
                           "undo again to try again\n"),
            std::string::npos)
      << first.out;
  fs::permissions(music / "2.mp3", fs::perms::all);
  const ProgramRun again = RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo", asUser);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(": gave 1 audio file the artwork it had before\n"), std::string::npos)
      << again.out;
  EXPECT_EQ(Pictures(music / "2.mp3"), blue);
}

// Undo: two runs, two undos. Each undo gives every file the pictures it had before that run,
// byte for byte, except a file changed since (here a picture added to one by another program),
// which is named and left as it is; no picture added since is lost.
TEST(AudioFiles, UndoGivesBackWhatTheLastRunChangedAndLeavesWhatChangedSince) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  ASSERT_EQ(Import(drive, albums.music).status, 0);
  std::map<fs::path, std::vector<std::string>> before, afterFirst, beforeSecond;
  for (const fs::path& file : albums.files) before[file] = Pictures(file);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  for (const fs::path& file : albums.files) afterFirst[file] = Pictures(file);
  const fs::path changed = albums.music / "Album mp3" / "2.mp3";
  const std::string cyan = MakePicture(drive.Path("Pictures"), "cyan", "jpg").string();
  MakeTrack(changed, "Album mp3", 2, {cyan});
  ASSERT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root.string() + "-current").status, 0);
  for (const fs::path& file : albums.files) beforeSecond[file] = Pictures(file);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  // The album's first track has its picture from the first run; the changed file takes it.
  EXPECT_EQ(Pictures(changed), afterFirst[albums.music / "Album mp3" / "1.mp3"]);
  const ProgramRun history = RunProgram(PLAYER_LIBRARY, {"history"}, drive.root.string() + "-history");
  EXPECT_NE(history.out.find("2 runs kept"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("run 2  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find(" 1 audio file\n"), std::string::npos) << history.out;

  const auto undo = [&] { return RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo"); };
  const ProgramRun second = undo();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  for (const fs::path& file : albums.files) EXPECT_EQ(Pictures(file), beforeSecond[file]) << file;
  const ProgramRun first = undo();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "player-library: left alone: " + changed.string() +
                           ": its pictures changed since that run\n");
  for (const fs::path& file : albums.files)
    EXPECT_EQ(Pictures(file), file == changed ? beforeSecond[file] : before[file]) << file;
  EXPECT_EQ(undo().out, "No run to undo.\n");
  // The player reads the files undo wrote again, and a run tidies them as the first did.
  ASSERT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root.string() + "-current").status, 0);
  MakeTrack(changed, "Album mp3", 2, {});
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  for (const fs::path& file : albums.files) {
    if (file.parent_path() != changed.parent_path()) {
      EXPECT_EQ(Pictures(file), afterFirst[file]) << file;
    }
  }
}

// Only pictures change: files with the tags taggers and players leave (ID3v2 frames that tag
// libraries render anew or drop, in versions 2.2, 2.3 and 2.4; Vorbis comment fields of keys in
// any case and empty ones; a FLAC cue sheet after the comment; MP4 freeform atoms), pictures
// among them, keep every frame, block, field and atom other than the pictures byte for byte
// and in its order, their tag's version, and their audio.
TEST(AudioFiles, OnlyPicturesChangeEveryOtherByteOfTheTagsStays) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  const fs::path red = MakePicture(drive.Path("images"), "red", "jpg");
  const fs::path blue = MakePicture(drive.Path("images"), "blue", "png");
  const fs::path green = MakePicture(drive.Path("images"), "green", "jpg");
  // For MP4, 1: the media data after the tags, so that its chunk offsets move with them.
  const struct {
    const char* format;
    int id3;
  } cases[] = {{"mp3", 2}, {"mp3", 3}, {"mp3", 4}, {"flac", 0}, {"m4a", 0}, {"m4a", 1},
               {"ogg", 0}, {"opus", 0}, {"aiff", 3}, {"wav", 4}};
  const fs::path tagsFirst = drive.Path("images/tags-first.m4a");
  ASSERT_EQ(RunTool("/usr/bin/ffmpeg", {"-v", "error", "-i", Sample("m4a").string(), "-map", "0:a",
                                        "-c", "copy", "-movflags", "+faststart", tagsFirst.string()},
                    tagsFirst).status, 0);
  std::vector<fs::path> files;
  for (const auto& c : cases) {
    const std::string album = std::string(c.format) + " " + std::to_string(c.id3);
    for (int number : {1, 2}) {
      const fs::path file = music / album / (std::to_string(number) + "." + c.format);
      const std::vector<std::string> pictures =
          number == 1 ? std::vector<std::string>{red.string(), blue.string() + ":4:back"}
                      : std::vector<std::string>{green.string()};
      MakeTrack(file, album, number, pictures, {},
                c.format == std::string("m4a") && c.id3 == 1 ? tagsFirst : fs::path());
      const ProgramRun enriched = RunTool("/usr/bin/python3", {kAudioTags, "enrich", file.string(),
                                          "--id3", std::to_string(c.id3 ? c.id3 : 3)}, file);
      ASSERT_EQ(enriched.status, 0) << enriched.err;
      // An old-style picture field and the field naming its type, which go when the file is
      // written: its picture is dropped.
      if (c.format == std::string("ogg") && number == 1) {
        ASSERT_EQ(RunTool("/usr/bin/python3", {kAudioTags, "add-coverart", file.string(),
                                               green.string()}, file).status, 0);
      }
      files.push_back(file);
    }
  }
  const auto layout = [](const fs::path& file) {
    const ProgramRun run = RunTool("/usr/bin/python3", {kAudioTags, "layout", file.string()}, file);
    EXPECT_EQ(run.status, 0) << run.err;
    return Json::parse(run.out.empty() ? "{}" : run.out);
  };
  std::vector<Json> before;
  std::vector<std::string> packets;
  for (const fs::path& file : files) {
    before.push_back(layout(file));
    packets.push_back(AudioPackets(file));
  }
  ASSERT_EQ(Import(drive, music).status, 0);
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(Complaints(run.err), "");
  size_t coverart = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(Pictures(files[i]), std::vector<std::string>{Sha256(red)});
    Json after = layout(files[i]);
    if (before[i].contains("coverart")) {
      // The field that names the old picture's type goes with it.
      EXPECT_FALSE(after.contains("coverart"));
      EXPECT_FALSE(after.contains("coverartmime"));
      before[i].erase("coverart");
      before[i].erase("coverartmime");
      ++coverart;
    }
    EXPECT_EQ(after, before[i]);
    EXPECT_EQ(AudioPackets(files[i]), packets[i]);
    EXPECT_TRUE(DecodesCleanly(files[i]));
  }
  EXPECT_EQ(coverart, 1u);
}

// ID3v2 tags in the forms writers leave them: a version 2.3 tag unsynchronised as a whole, a 2.4
// tag with a footer, with an extended header, with frame sizes counted in eight-bit bytes (as
// iTunes wrote them; its new picture frame counts so too, or mutagen reads padding into it);
// each takes its new picture where the old one stood, every other frame as it stood. A 2.3 tag
// whose extended header holds a checksum of the frames, and a 2.2 tag asked to take a WebP
// picture, are refused, the file left as it was.
TEST(AudioFiles, Id3TagsInEveryFormKeepTheirFramesOrAreLeftAsTheyWere) {
  TestDrive drive;
  const std::string audio = Mp3Audio();
  const auto resynchronised = [](const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
      out += bytes[i];
      if (static_cast<uint8_t>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
  };
  const std::string jpeg = ReadWholeFile(MakePicture(drive.Path("images"), "red", "jpg")).value();
  const std::string webp = ReadWholeFile(MakePicture(drive.Path("images"), "red", "webp")).value();
  using namespace std::string_literals;
  const std::string title = "\0A title\0"s, odd = "odd\0\xFF\xE0\xFF\x00\xFF"s + std::string(200, 'x');
  const struct {
    const char* what;
    int major, flags;
    std::string extended;
    std::vector<std::string> frames;  // as they stand in the tag, before unsynchronisation
    const std::string* picture;
    const char* refusal;  // empty: written
    bool plainSizes = false;  // the new picture's frame counts its size in eight bits a byte
  } cases[] = {
      {"2.3 unsynchronised", 3, 0x80, "",
       {Id3Frame(3, "TIT2", title), Id3Frame(3, "APIC", "\0image/png\0\x03\0\x89PNG"s),
        Id3Frame(3, "PRIV", odd)}, &jpeg, ""},
      {"2.4 with a footer", 4, 0x10, "", {Id3Frame(4, "TIT2", title), Id3Frame(4, "PRIV", odd)}, &jpeg, ""},
      {"2.4 with an extended header", 4, 0x40, "\0\0\0\x06\x01\0"s,
       {Id3Frame(4, "PRIV", odd), Id3Frame(4, "TIT2", title)}, &jpeg, ""},
      {"2.4 with a plain frame size", 4, 0, "",
       {"PRIV" + Id3Size(odd.size(), 4, false) + std::string(2, '\0') + odd, Id3Frame(4, "TIT2", title)},
       &jpeg, "", true},
      {"2.3 with a checksum", 3, 0x40, "\0\0\0\x0A\x80\0\0\0\0\0\x12\x34\x56\x78"s,
       {Id3Frame(3, "TIT2", title)}, &jpeg, "checksum"},
      {"2.2 asked to take WebP", 2, 0, "", {Id3Frame(2, "TT2", title)}, &webp, "image/webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = c.extended;
    for (const std::string& f : c.frames) body += f;
    if (c.flags & 0x80) body = Unsynchronised(body);
    body += std::string(c.flags & 0x10 ? 0 : 1024, '\0');  // padding: room for the picture
    const std::string before = Id3Tag(c.major, c.flags, body) + audio;
    const fs::path file = drive.Path(std::string(c.what) + ".mp3");
    WriteWholeFile(file, before);
    const std::string& picture = *c.picture;
    const std::vector<EmbeddedPicture> pictures = {
        {ImageMime(picture), kFrontCover, "", picture.size(), ContentHash(picture)}};
    std::string error;
    const auto bytesOf = [&](const EmbeddedPicture&) {
      return std::make_shared<const std::string>(picture);
    };
    const bool written = WriteAudioPictures(file.string(), pictures, bytesOf, &error);
    const std::string after = ReadWholeFile(file).value();
    if (*c.refusal) {
      EXPECT_FALSE(written);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(written) << error;
    AudioTags tags;
    std::vector<EmbeddedPicture> read;
    ASSERT_TRUE(ReadAudioFile(file.string(), &tags, &read, &error)) << error;
    EXPECT_EQ(read, pictures);
    // Another reader finds the picture whole: a frame size in the tag's own way of counting.
    EXPECT_EQ(Pictures(file), std::vector<std::string>{Sha256(drive.Path("images/red.jpg"))});
    EXPECT_EQ(tags.title, "A title");
    EXPECT_EQ(after.substr(3, 3), before.substr(3, 3)) << "version and flags";
    EXPECT_EQ(after.compare(after.size() - audio.size(), audio.size(), audio), 0) << "audio";
    std::string kept = c.extended;
    for (const std::string& f : c.frames)
      if (f.compare(0, 4, "APIC") != 0) kept += f;
    // The frames kept, in their order, with the picture where the first picture stood.
    std::string tag = after.substr(10, after.size() - audio.size() - 10);
    if (c.flags & 0x80) {
      EXPECT_EQ(Unsynchronised(resynchronised(tag)), tag);
      tag = resynchronised(tag);
    }
    const size_t pictureAt = tag.find("APIC");
    ASSERT_NE(pictureAt, std::string::npos);
    size_t pictureSize = 0;
    for (int i = 4; i < 8; ++i)
      pictureSize = (pictureSize << (c.major == 4 && !c.plainSizes ? 7 : 8)) |
                    static_cast<uint8_t>(tag[pictureAt + i]);
    tag.erase(pictureAt, 10 + pictureSize);
    EXPECT_EQ(tag.substr(0, kept.size()), kept);
    if (c.flags & 0x10) {
      EXPECT_EQ(tag.substr(tag.size() - 10, 3), "3DI");
    }
  }
}

// Albums that once lost their own pictures: two CJK titles that narrowed alike, an album
// without art before one with art, an album named U+4E0A (once a line feed in the table), a
// title with an escape sequence, pictures in GIF and WebP, and a front cover after a back
// cover. Every album ends with its own picture, or none, and the table carries no control byte.
TEST(AudioFiles, EveryAlbumKeepsItsOwnPictureAndTheTableNoControlByte) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  const fs::path art = drive.Path("Pictures");
  const std::string red = MakePicture(art, "red", "jpg").string();
  const std::string blue = MakePicture(art, "blue", "png").string();
  const std::string green = MakePicture(art, "green", "jpg").string();
  const std::string yellow = MakePicture(art, "yellow", "gif").string();
  const std::string cyan = MakePicture(art, "cyan", "png").string();
  const std::string magenta = MakePicture(art, "magenta", "webp").string();
  const std::string escape = "\u4E0A\x1b]0;pwned\x07\x1b[2J";
  const struct {
    const char* folder;
    std::string album;
    std::vector<std::string> first, second;  // the pictures of its two tracks
    std::string expected;                    // the picture both end with; "" for none
  } albums[] = {
      {"1/1.mp3", "\u4E00\u671F\u4E00\u4F1A", {red}, {}, red},
      {"2/1.flac", "\u4E00\u756A\u661F", {blue}, {green}, blue},
      {"3/1.ogg", "Unfinished", {}, {}, ""},
      {"4/1.opus", "\u4E0A", {yellow}, {}, yellow},
      {"5/1.mp3", "\u4F0A", {}, {cyan + ":4:back", magenta}, magenta},
  };
  std::vector<std::pair<fs::path, std::string>> files;  // each file and its expected picture
  for (const auto& album : albums) {
    const fs::path first = music / album.folder;
    const fs::path second = first.parent_path() / ("2" + first.extension().string());
    MakeTrack(first, album.album, 1, album.first, {"--title", escape});
    MakeTrack(second, album.album, 2, album.second);
    files.emplace_back(first, album.expected);
    files.emplace_back(second, album.expected);
  }
  // An M4A file holds no WebP cover: the album's M4A track keeps none, and nothing is said.
  MakeTrack(music / "6" / "1.flac", "Mixed", 1, {magenta});
  MakeTrack(music / "6" / "2.m4a", "Mixed", 2, {});
  files.emplace_back(music / "6" / "1.flac", magenta);
  drive.Write("Music/7/junk\x1b[31m.mp3", "not audio");
  const ProgramRun imported = Import(drive, music);
  ASSERT_EQ(imported.status, 0);
  EXPECT_NE(imported.err.find("/7/junk\\x1b[31m.mp3: not a valid .mp3 file"), std::string::npos)
      << imported.err;
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(Complaints(run.err), "");
  const ProgramRun shown = RunProgram(PLAYER_LIBRARY, {"show"}, drive.Path("show"));
  EXPECT_NE(shown.out.find("\u4E0A\\x1b]0;pwned\\x07\\x1b[2J"), std::string::npos) << shown.out;
  for (const std::string& text : {imported.err, shown.out})
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "an escape byte, raw";
  EXPECT_EQ(Pictures(music / "6" / "2.m4a"), std::vector<std::string>{});
  for (const auto& [file, picture] : files) {
    SCOPED_TRACE(file.string());
    const std::vector<std::string> expected =
        picture.empty() ? std::vector<std::string>{} : std::vector<std::string>{Sha256(picture)};
    EXPECT_EQ(Pictures(file), expected);
  }
  const std::string summary = drive.Read("Image/ArtworkSummary.txt").value_or("");
  for (const auto& [text, lines] : {std::pair(run.out, 3 + 12), std::pair(summary, 1 + 12)}) {
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE((byte < 0x20 && c != '\n') || (byte >= 0x7F && byte <= 0x9F))
          << "control byte " << static_cast<int>(byte);
    }
  }
  EXPECT_NE(summary.find("1   ??]0;pwned??[2J"), std::string::npos) << summary;
}

// An album is what the player shows as one, in every format: two albums of one name by two
// album artists (ID3v2 TPE2, Vorbis ALBUMARTIST, MP4 aART), a compilation of two artists (TCMP,
// COMPILATION, cpil), then two tracks without an album. Each album keeps its own picture, the
// compilation's goes to both its tracks, and a track without an album keeps its own or none.
// Also an MP3 of iTunes's early days, its ID3v2.2 tag made here byte by byte (TP2, TCP). A
// library whose records of the files predate album artists has its files read again.
TEST(AudioFiles, AlbumArtistsAndCompilationsTellAlbumsApartInEveryFormat) {
  TestDrive drive;
  const fs::path music = drive.Path("Music"), art = drive.Path("Pictures");
  const std::string alpha = MakePicture(art, "red", "jpg").string();
  const std::string alpine = MakePicture(art, "green", "png").string();
  const std::string hits = MakePicture(art, "blue", "jpg").string();
  const std::string memo = MakePicture(art, "yellow", "jpg").string();
  // Per format, in list order: album, artist, album artist, compilation, pictures, and the
  // picture each ends with.
  const struct {
    std::string album, artist, albumArtist, compilation, picture, ends;
  } tracks[] = {
      {"Greatest Hits", "Alpha Band", "Alpha Band", "", alpha, alpha},
      {"Greatest Hits", "Alpine Duo", "Alpine Duo", "", "", alpine},
      {"Greatest Hits", "Alpine Duo feat. X", "Alpine Duo", "", alpine, alpine},
      {"Hits", "Ann", "", "1", "", hits},
      {"Hits", "Bob", "", "1", hits, hits},
      {"", "Me", "", "", memo, memo},
      {"", "Me", "", "", "", ""},
  };
  std::vector<std::pair<fs::path, std::string>> expected;
  for (const std::string format : kFormats) {
    for (size_t i = 0; i < std::size(tracks); ++i) {
      const auto& t = tracks[i];
      const fs::path file = music / format / (std::to_string(i + 1) + "." + format);
      std::vector<std::string> more = {"--artist", t.artist};
      if (!t.albumArtist.empty()) more.insert(more.end(), {"--album-artist", t.albumArtist});
      if (!t.compilation.empty()) more.insert(more.end(), {"--compilation", t.compilation});
      MakeTrack(file, t.album, static_cast<int>(i + 1),
                t.picture.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.picture},
                more);
      expected.emplace_back(file, t.ends.empty() ? "" : Sha256(t.ends));
    }
  }
  // An ID3v2.2 tag without pictures: TT2, TAL, TP1, TRK and TCP (a compilation), then padding.
  const std::string audio = Mp3Audio();
  std::string frames;
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"TT2", "Old"}, {"TAL", "Hits"}, {"TP1", "Cy"}, {"TRK", "1"}, {"TCP", "1"}}) {
    const size_t size = text.size() + 1;
    frames += id + std::string{'\0', '\0', static_cast<char>(size)} + '\0' + text;
  }
  frames += std::string(100, '\0');
  drive.Write("Music/zz-old/1.mp3", Id3Tag(2, 0, frames) + audio);
  MakeTrack(music / "zz-old" / "2.mp3", "Hits", 2, {hits}, {"--artist", "Dee", "--compilation", "1"});
  expected.emplace_back(music / "zz-old" / "1.mp3", Sha256(hits));
  expected.emplace_back(music / "zz-old" / "2.mp3", Sha256(hits));

  ASSERT_EQ(Import(drive, music).status, 0);
  // Records made before album artists were read: the player reads the files again.
  Json library = Json::parse(*drive.Read("Player/library.json"));
  ASSERT_EQ(library["tracks"][0]["seen"]["albumArtist"], "Alpha Band");
  ASSERT_EQ(library["tracks"][3]["seen"]["compilation"], true);
  for (Json& track : library["tracks"]) {
    track["seen"].erase("albumArtist");
    track["seen"].erase("compilation");
  }
  drive.Write("Player/library.json", library.dump(2));

  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(Complaints(run.err), "");
  for (const auto& [file, picture] : expected) {
    EXPECT_EQ(Pictures(file), picture.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{picture})
        << file;
  }
  library = Json::parse(*drive.Read("Player/library.json"));
  EXPECT_EQ(library["tracks"][0]["seen"]["albumArtist"], "Alpha Band");
  EXPECT_EQ(library["tracks"].back()["seen"]["compilation"], true);
  const Json old = Facts(music / "zz-old" / "1.mp3");
  EXPECT_EQ(old["version"], "2.2") << old;
}

TEST(AudioFiles, ASecondRunOverATidiedFolderWritesNoFile) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  ASSERT_EQ(Import(drive, albums.music).status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  const auto tidied = Snapshot(albums.music);
  // From the first track again: every track is handled, and gets the picture it has.
  ASSERT_EQ(Import(drive, albums.music, true).status, 0);
  const ProgramRun again = RunBatch(drive);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 3 + 4 * std::size(kFormats));
  EXPECT_EQ(Snapshot(albums.music), tidied);
}

// Files that cannot be used (missing, not audio, a format the player does not keep, a folder, a
// cover a save would drop) leave their tracks without artwork, each named once; the others
// are tidied and the library written back.
TEST(AudioFiles, AFileThatCannotBeUsedIsNamedAndTheRestTidied) {
  TestDrive drive;
  drive.Write("Music/junk.mp3", "not audio");
  drive.Write("Music/sound.wma", "WMA");
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  MakeTrack(drive.Path("Music/unknown-cover.m4a"), "A", 3, {red}, {"--mp4-cover-format", "0"});
  MakeTrack(drive.Path("Music/1.mp3"), "A", 1, {red});
  MakeTrack(drive.Path("Music/2.flac"), "A", 2, {});
  MakeTrack(drive.Path("Music/secret.mp3"), "A", 4, {red});
  // Found by fuzzing: atoms longer than the file, and an offset table that claims 16 million
  // entries in a 20-byte atom, over which TagLib's save would loop for minutes.
  fs::copy_file(fs::path(SOURCE_DIR) / "fuzz/corpus/audio_file/mp4-offset-table-past-its-atom",
                drive.Path("Music/offsets.m4a"));
  // MP3s as other programs leave them, made here byte by byte: bytes before the ID3v2 tag
  // (which TagLib, and other readers, find after them), and a second tag after the first. A
  // tag written in front would hide the first one's texts; the second's pictures would stay.
  const std::string mp3 = *ReadWholeFile(drive.Path("Music/1.mp3"));
  const std::string album = std::string("TALB\x00\x00\x00\x02\x00\x00\x00", 11) + "A";
  drive.Write("Music/junk-first.mp3", std::string(64, '\0') + mp3);
  drive.Write("Music/two-tags.mp3", Id3Tag(3, 0, album) + mp3);
  // Files other players play, named for what they are: an M4A whose audio is FLAC (its sample
  // description says so), which TagLib cannot read; an RF64 WAV, whose sizes are 64-bit; two
  // more that TagLib cannot read.
  std::string flacInMp4 = *ReadWholeFile(drive.Path("Music/unknown-cover.m4a"));
  ASSERT_EQ(flacInMp4.compare(flacInMp4.find("stsd") + 16, 4, "mp4a"), 0);
  flacInMp4.replace(flacInMp4.find("stsd") + 16, 4, "fLaC");
  drive.Write("Music/flac-in-mp4.m4a", flacInMp4);
  std::string rf64 = *ReadWholeFile(Sample("wav"));
  drive.Write("Music/big.wav", rf64.replace(0, 4, "RF64"));
  // A WAV written to a pipe, its sizes never filled in; an Ogg file of two streams.
  std::string piped = *ReadWholeFile(Sample("wav"));
  piped.replace(4, 4, "\xFF\xFF\xFF\xFF");
  piped.replace(piped.find("data") + 4, 4, "\xFF\xFF\xFF\xFF");
  drive.Write("Music/piped.wav", piped);
  ASSERT_EQ(RunTool("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-f",
                                        "lavfi", "-i", "sine=d=1:f=880", "-map", "0", "-map", "1",
                                        drive.Path("Music/two.ogg").string()},
                    drive.Path("Music")).status, 0);
  const struct {
    const char* file;
    const char* says;
  } unusable[] = {
      {"Music/none.mp3", "is missing"},
      {"Music/secret.mp3", "is not readable"},
      {"Music/junk.mp3", "is not a valid .mp3 file"},
      {"Music/sound.wma", "is not an MP3, FLAC, M4A, Ogg, Opus, AIFF or WAV file"},
      {"Music", "is not a file"},
      {"Music/unknown-cover.m4a", "is a file with a cover of an unknown kind"},
      {"Music/offsets.m4a", "is a file whose atoms run past its end"},
      {"Music/junk-first.mp3", "is a file whose ID3v2 tag does not stand at its start"},
      {"Music/two-tags.mp3", "is a file with a second ID3v2 tag after its first"},
      {"Music/flac-in-mp4.m4a",
       "is an MP4 file with FLAC audio, whose tags the player's tag library cannot read"},
      {"Music/big.wav",
       "is an RF64 WAV file (one of over 4 GB), whose sizes the player cannot write"},
      {"Music/piped.wav",
       "is a WAV file whose chunk sizes its writer never filled in (as one written to a pipe), "
       "whose tags the player's tag library cannot read"},
      {"Music/two.ogg",
       "is an Ogg file of more than one stream (audio with video, say), whose tags the "
       "player's tag library cannot read"},
  };
  std::string tracks = R"({"id": 1, "file": "../Music/1.mp3"}, {"id": 2, "file": "../Music/2.flac"})";
  int id = 3;
  for (const auto& c : unusable)
    tracks += R"(, {"id": )" + std::to_string(id++) + R"(, "file": ")" + drive.Path(c.file).string() + "\"}";
  drive.Write("Player/library.json", R"({"current": 1, "tracks": [)" + tracks + "]}");
  // Run as a user who may not read the secret file.
  OpenToEveryone(drive);
  fs::permissions(drive.Path("Music/secret.mp3"), fs::perms::none);
  const auto before = Snapshot(drive.Path("Music"));
  RunOptions options;
  options.unprivileged = true;
  const ProgramRun run = RunBatch(drive, options);
  EXPECT_NE(run.out.find("Processing database"), std::string::npos) << run.out;
  const std::string complaints = Complaints(run.err);
  EXPECT_EQ(std::count(complaints.begin(), complaints.end(), '\n'), std::size(unusable)) << run.err;
  for (const auto& c : unusable) {
    EXPECT_NE(run.err.find("audio file " + drive.Path(c.file).string() + " " + c.says),
              std::string::npos) << c.file << "\n" << run.err;
    if (fs::is_regular_file(drive.Path(c.file))) {
      EXPECT_EQ(ReadWholeFile(drive.Path(c.file)), before.at(drive.Path(c.file)).second) << c.file;
    }
  }
  // The usable tracks of album A are tidied: the second takes the first's picture.
  EXPECT_EQ(Pictures(drive.Path("Music/2.flac")), Pictures(drive.Path("Music/1.mp3")));
  EXPECT_EQ(Pictures(drive.Path("Music/2.flac")).size(), 1u);
  EXPECT_EQ(Json::parse(drive.Read("Player/library.json").value_or("{}")).value("current", 0),
            static_cast<int>(2 + std::size(unusable)));
  const ProgramRun shown = RunProgram(PLAYER_LIBRARY, {"show"}, drive.Path("show"));
  EXPECT_NE(shown.out.find("(audio file missing)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("(audio file not a file)"), std::string::npos) << shown.out;

  drive.Write("Player/library.json", R"({"tracks": [{"id": 1, "file": "x.mp3", "album": "A"}]})");
  EXPECT_NE(RunBatch(drive).err.find("has a \"file\" and fields of its own"), std::string::npos);
}

// A picture of `megabytes` MB (a JPEG's signature, then noise seeded by `seed`).
fs::path MakeLargePicture(const TestDrive& drive, int seed, double megabytes) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes.resize(static_cast<size_t>(megabytes * 1048576));
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  const std::string name = "Pictures/large-" + std::to_string(seed) + ".jpg";
  drive.Write(name, bytes);
  return drive.Path(name);
}

// `albums` albums of three MP3 and FLAC tracks, the first of each with its own picture of
// `megabytes` MB, imported; the picture bytes in all.
void MakeLargeAlbums(const TestDrive& drive, int albums, double megabytes) {
  for (int album = 0; album < albums; ++album) {
    const std::string picture = MakeLargePicture(drive, album, megabytes).string();
    for (int number = 1; number <= 3; ++number)
      MakeTrack(drive.Path("Music/" + std::to_string(album) + "/" + std::to_string(number) +
                           (number == 2 ? ".flac" : ".mp3")),
                "Album " + std::to_string(album), number,
                number == 1 ? std::vector<std::string>{picture} : std::vector<std::string>{});
  }
  ASSERT_EQ(Import(drive, drive.Path("Music")).status, 0);
}

ProgramRun Show(const TestDrive& drive) {
  return RunProgram(PLAYER_LIBRARY, {"show"}, drive.Path("show"));
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// The player reads a picture's bytes only when a call needs them, and holds a few at a time:
// its peak memory is the same for three albums of 4 MB pictures as for nine. After an import
// and after a run, `show` reads no picture; a file changed behind its back is read again.
TEST(AudioFiles, PicturesAreReadOnlyWhenNeededAndHeldFewAtATime) {
  const long kPicture = 4 * 1024;  // KB
  long peak[2] = {};
  for (const int albums : {3, 9}) {
    SCOPED_TRACE(std::to_string(albums) + " albums");
    TestDrive drive;
    MakeLargeAlbums(drive, albums, 4);
    EXPECT_LT(Show(drive).readKilobytes, 512) << "show read pictures after the import";
    const ProgramRun run = RunBatch(drive);
    ASSERT_EQ(Complaints(run.err), "");
    peak[albums == 9] = run.peakKilobytes;
    EXPECT_EQ(Pictures(drive.Path("Music/0/3.mp3")), Pictures(drive.Path("Music/0/1.mp3")));
    EXPECT_LT(Show(drive).readKilobytes, 512) << "show read pictures after the run";
  }
  // Nine albums' pictures held would be six pictures more; the allocator's reuse of freed
  // memory varies by about one, and so does what the threads that make and put the files in
  // place hold at the same moment. (Not under AddressSanitizer, whose allocator holds freed
  // memory back and keeps its own books beside it: there the peak says nothing of the
  // player's.)
  if (!kUnderAddressSanitizer) {
    EXPECT_LT(peak[1], peak[0] + 3 * kPicture) << "three albums: " << peak[0] << " KB";
  }

  // Changed behind the player's back: each is read again, and shown as it is now.
  TestDrive drive;
  MakeLargeAlbums(drive, 1, 0.5);
  const std::string other = MakeLargePicture(drive, 7, 0.5).string();
  const fs::path file = drive.Path("Music/0/1.mp3");
  const struct {
    const char* what;
    std::function<void()> change;
    bool shownAnew;
  } cases[] = {
      {"touched", [&] { fs::last_write_time(file, fs::file_time_type::clock::now()); }, false},
      {"a new picture of the same size", [&] { MakeTrack(file, "Album 0", 1, {other}); }, true},
      {"replaced by a file of the same size and time",
       [&] {
         const fs::path copy = drive.Path("copy.mp3");
         fs::copy_file(file, copy);
         std::string bytes = ReadWholeFile(copy).value();
         const size_t picture = bytes.find("\xFF\xD8\xFF\xE0");
         ASSERT_NE(picture, std::string::npos);
         bytes[picture + 100] = static_cast<char>(bytes[picture + 100] ^ 1);
         WriteWholeFile(copy, bytes);
         fs::last_write_time(copy, fs::last_write_time(file));
         fs::rename(copy, file);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun before = Show(drive);
    c.change();
    const ProgramRun after = Show(drive);
    EXPECT_GE(after.readKilobytes, 512) << "not read again";
    EXPECT_EQ(after.out != before.out, c.shownAnew) << after.out;
  }
}

// Runs player-library with `arguments` on `drive` (with none, artwork-batch) from a small
// process of its own, and gives its peak resident memory (KB), with what it said on standard
// error in `*err`: a process forked from this one, however soon it runs another program, counts
// this one's memory in its peak.
long PeakOfSpawned(const TestDrive& drive, const std::vector<std::string>& arguments,
                   std::string* err) {
  const std::string measured = drive.Path("measured").string();
  std::vector<std::string> spawn = {"--spawn", drive.root.string(), measured};
  spawn.insert(spawn.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  const ProgramRun run = RunProgram(ARTWORK_BENCHMARK, spawn, drive.Path("spawn"), options);
  EXPECT_EQ(run.status, 0) << run.err;
  *err = run.err;
  long peak = 0;
  std::ifstream(measured) >> peak;
  return peak;
}

// `files` MP3 files in albums of ten under Music, the first track of each with a picture of
// its own, made by one call of the audio tool, and imported (its peak in `*importPeak`, KB).
void MakeManyTracks(const TestDrive& drive, int files, long* importPeak) {
  Json plan = Json::array();
  for (int file = 0; file < files; ++file) {
    const int album = file / 10, number = file % 10 + 1;
    const std::string folder = "Music/" + std::to_string(album);
    fs::create_directories(drive.Path(folder));
    if (number == 1) drive.Write(folder + ".jpg", "\xFF\xD8\xFF\xE0 cover " + std::to_string(album));
    plan.push_back({{"copy", Sample("mp3").string()},
                    {"file", drive.Path(folder + "/" + std::to_string(number) + ".mp3").string()},
                    {"album", "Album " + std::to_string(album)},
                    {"track", number},
                    {"pictures", number == 1 ? Json::array({drive.Path(folder + ".jpg").string()})
                                             : Json::array()}});
  }
  drive.Write("plan.json", plan.dump());
  const ProgramRun made = RunTool("/usr/bin/python3",
                                  {kAudioTags, "write-many", drive.Path("plan.json").string()},
                                  drive.Path("plan"));
  ASSERT_EQ(made.status, 0) << made.err;
  std::string err;
  *importPeak = PeakOfSpawned(drive, {"import", drive.Path("Music").string()}, &err);
}

// What the player holds does not grow with the library the way its files do: `show`,
// `current` and `history` hold a track at a time, import what orders the files, and a run
// (batch and player) holds each track's record once and writes the history's record of it as
// it goes. Ten times the files: the same peak for the commands that only read; for import
// less than 1 KB more a file (it took 4.5 KB), for a run less than 1.5 KB (it took 2.4 KB while
// it held the library's text, each record twice and the history's record whole).
TEST(AudioFiles, MemoryStaysFlatInTheNumberOfFiles) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "its allocator's peak says nothing of the player's";
  const char* const kReading[] = {"show", "current", "history"};
  long reading[3][2] = {}, imported[2] = {}, run[2] = {};
  const int kFiles[2] = {500, 5000};
  for (const int i : {0, 1}) {
    TestDrive drive;
    MakeManyTracks(drive, kFiles[i], &imported[i]);
    std::string err;
    run[i] = PeakOfSpawned(drive, {}, &err);
    ASSERT_EQ(Complaints(err), "");
    for (size_t c = 0; c < 3; ++c) reading[c][i] = PeakOfSpawned(drive, {kReading[c]}, &err);
  }
  const int more = kFiles[1] - kFiles[0];
  for (size_t c = 0; c < 3; ++c)
    EXPECT_LT(reading[c][1], reading[c][0] + 1024)
        << kReading[c] << " of " << kFiles[0] << " files: " << reading[c][0] << " KB";
  EXPECT_LT(imported[1], imported[0] + more)
      << "an import of " << kFiles[0] << " files: " << imported[0] << " KB";
  EXPECT_LT(run[1], run[0] + more * 3 / 2)
      << "a run over " << kFiles[0] << " files: " << run[0] << " KB";
}

// A run writes its files' new bytes beside them in groups of 16 files or 16 MB, and puts a
// group in place once the next is written (while the group after is made), flushing each copy
// before it renames it over its file: no file takes a name before its bytes are on disk.
TEST(AudioFiles, WritesCopiesAGroupAtATimeAndFlushesEachBeforeItsRename) {
  const struct {
    const char* what;
    std::function<void(const TestDrive&)> make;
    size_t firstRename;  // copies made before the first rename
    size_t written;
  } cases[] = {
      {"36 small files: groups of 16",
       [](const TestDrive& drive) {
         long importPeak = 0;
         MakeManyTracks(drive, 40, &importPeak);
       },
       32, 36},
      {"8 files of 6 MB: groups of 3",
       [](const TestDrive& drive) { MakeLargeAlbums(drive, 4, 6); }, 6, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    c.make(drive);
    const std::string log = drive.Path("syscalls").string();
    RunOptions options;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot work traced
    options.timeout = std::chrono::seconds(60);
    const ProgramRun run = RunProgram(
        "/usr/bin/strace", {"-f", "-qq", "-e", "trace=openat,fsync,rename", "-o", log, ARTWORK_BATCH},
        drive.root, options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> made;              // the copies, in the order they were made
    std::set<std::string> flushed;              // copies flushed so far
    std::map<std::string, std::string> opened;  // descriptor -> the copy it reads
    size_t renamed = 0;
    std::istringstream in(drive.Read("syscalls").value_or(""));
    std::map<std::string, std::string> unfinished;  // by thread: a call another cut in two
    for (std::string line; std::getline(in, line);) {
      const std::string thread = line.substr(0, line.find(' '));
      if (const size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
        unfinished[thread] = line.substr(0, cut);
        continue;
      }
      if (const size_t resumed = line.find(" resumed>"); resumed != std::string::npos) {
        line = unfinished[thread] + line.substr(resumed + 9);
        unfinished.erase(thread);
      }
      const size_t quote = line.find('"');
      const std::string path = quote == std::string::npos
                                   ? ""
                                   : line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      const bool copy =
          path.find("/Music/") != std::string::npos && path.find(".tmp-") != std::string::npos;
      const std::string result = line.substr(line.rfind("= ") + 2);
      const bool opening = line.find("openat(") != std::string::npos;
      if (copy && opening && line.find("O_EXCL") != std::string::npos) {
        made.push_back(path);
      } else if (copy && opening && line.find("O_RDONLY") != std::string::npos) {
        opened[result] = path;
      } else if (line.find("fsync(") != std::string::npos && result == "0") {
        const size_t open = line.find('(');
        const std::string descriptor = line.substr(open + 1, line.find(')') - open - 1);
        if (opened.count(descriptor)) flushed.insert(opened[descriptor]);
      } else if (copy && line.find("rename(") != std::string::npos) {
        if (renamed++ == 0) {
          // Two groups at least; the third is being made as the first is put in place.
          EXPECT_GE(made.size(), c.firstRename) << "copies made before the first rename";
          EXPECT_LE(made.size(), c.firstRename * 3 / 2 + 1) << "copies made before the first rename";
        }
        EXPECT_TRUE(flushed.count(path)) << path << " renamed before it was flushed";
      }
    }
    EXPECT_EQ(renamed, c.written);
    EXPECT_EQ(made.size(), c.written);
  }
}

// A picture that the files of a group alone hold and all drop is read before they are replaced,
// when a file written later takes it: tracks 1 and 2 drop the red picture, track 40, written
// two groups later, takes it; every other track takes the blue one.
TEST(AudioFiles, APictureAGroupDropsIsKeptForTheFilesAfterIt) {
  TestDrive drive;
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  const std::string blue = MakePicture(drive.Path("Pictures"), "blue", "jpg").string();
  Json plan = Json::array();
  for (int number = 1; number <= 40; ++number)
    plan.push_back({{"copy", Sample("mp3").string()},
                    {"file", drive.Path("Music/" + std::to_string(100 + number) + ".mp3").string()},
                    {"album", "A"},
                    {"track", number},
                    {"pictures", number <= 2 ? Json::array({red}) : Json::array()}});
  fs::create_directories(drive.Path("Music"));
  drive.Write("plan.json", plan.dump());
  const ProgramRun made = RunTool(
      "/usr/bin/python3", {kAudioTags, "write-many", drive.Path("plan.json").string()},
      drive.Path("plan"));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Import(drive, drive.Path("Music")).status, 0);
  drive.Write("Player/red.jpg", *ReadWholeFile(red));
  drive.Write("Player/blue.jpg", *ReadWholeFile(blue));
  std::string error;
  std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
  ASSERT_TRUE(library) << error;
  for (int32_t id = 1; id <= 40; ++id) {
    const LibraryTrack* track = library->Find(id);
    ASSERT_TRUE(track);
    const int number = std::stoi(fs::path(*track->file).stem().string()) - 100;
    if (number <= 2) {
      ASSERT_TRUE(library->DeleteItem(id, track->artwork.at(0).serial));
    }
    if (number >= 3) {
      const std::string picture = number == 40 ? "Player/red.jpg" : "Player/blue.jpg";
      ASSERT_TRUE(library->AddImage(id, drive.Path(picture).string(), false));
    }
  }
  std::vector<UnwrittenFile> unwritten;
  size_t written = 0;
  ASSERT_TRUE(library->Save(&error, &unwritten, &written)) << error;
  EXPECT_TRUE(unwritten.empty()) << unwritten.front().file << ": " << unwritten.front().reason;
  EXPECT_EQ(written, 40u);
  const std::vector<std::string> redOnly = Pictures(drive.Path("Music/140.mp3"));
  EXPECT_EQ(redOnly.size(), 1u);
  EXPECT_TRUE(Pictures(drive.Path("Music/101.mp3")).empty());
  EXPECT_NE(Pictures(drive.Path("Music/139.mp3")), redOnly);
}

// A file made on a thread of its own is handed the pictures it is to take and does not hold;
// one that no longer holds what the library read in it (changed since, behind its back) is made
// again where any picture can be had: track 2 keeps the red picture its file no longer holds
// and takes the blue one.
TEST(AudioFiles, AFileChangedSinceItWasReadStillTakesItsPictures) {
  TestDrive drive;
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  const std::string blue = MakePicture(drive.Path("Pictures"), "blue", "jpg").string();
  fs::create_directories(drive.Path("Music"));
  for (int number = 1; number <= 3; ++number)
    MakeTrack(drive.Path("Music/" + std::to_string(number) + ".mp3"), "A", number,
              number <= 2 ? std::vector<std::string>{red} : std::vector<std::string>{});
  ASSERT_EQ(Import(drive, drive.Path("Music")).status, 0);
  drive.Write("Player/blue.jpg", *ReadWholeFile(blue));
  std::string error;
  std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
  ASSERT_TRUE(library) << error;
  const LibraryTrack* second = library->Find(2);
  ASSERT_TRUE(second && second->file && second->artwork.size() == 1u);
  ASSERT_TRUE(library->AddImage(2, drive.Path("Player/blue.jpg").string(), false));
  fs::copy_file(drive.Path("Music/3.mp3"), drive.Path("Music/2.mp3"),
                fs::copy_options::overwrite_existing);
  std::vector<UnwrittenFile> unwritten;
  size_t written = 0;
  ASSERT_TRUE(library->Save(&error, &unwritten, &written)) << error;
  EXPECT_TRUE(unwritten.empty()) << unwritten.front().file << ": " << unwritten.front().reason;
  EXPECT_EQ(written, 1u);
  const std::vector<std::string> pictures = Pictures(drive.Path("Music/2.mp3"));
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0], Pictures(drive.Path("Music/1.mp3")).at(0));
}

// The image the player saved from an embedded picture, added back to another track, is that
// picture while the file still holds its bytes (compared, not read into memory again); changed
// since, even keeping its size, the file's own bytes are added.
TEST(AudioFiles, AnImageSavedFromAFileIsAddedBackAsWhatTheFileNowHolds) {
  TestDrive drive;
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  fs::create_directories(drive.Path("Music"));
  for (int number = 1; number <= 3; ++number)
    MakeTrack(drive.Path("Music/" + std::to_string(number) + ".mp3"), "A", number,
              number == 1 ? std::vector<std::string>{red} : std::vector<std::string>{});
  ASSERT_EQ(Import(drive, drive.Path("Music")).status, 0);
  std::string error;
  std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
  ASSERT_TRUE(library) << error;
  const std::string saved = drive.Path("saved.jpg").string();
  ASSERT_TRUE(library->SaveImage(1, library->Find(1)->artwork.at(0).serial, saved));
  const std::string bytes = *ReadWholeFile(saved);
  ASSERT_EQ(bytes, *ReadWholeFile(red));
  ASSERT_TRUE(library->AddImage(2, saved, false));
  EXPECT_EQ(library->Find(2)->artwork.at(0).picture->hash, ContentHash(bytes));
  std::string changed = bytes;
  changed[changed.size() / 2] ^= 1;
  drive.Write("saved.jpg", changed);
  ASSERT_TRUE(library->AddImage(3, saved, false));
  EXPECT_EQ(library->Find(3)->artwork.at(0).picture->hash, ContentHash(changed));
  std::vector<UnwrittenFile> unwritten;
  ASSERT_TRUE(library->Save(&error, &unwritten)) << error;
  EXPECT_TRUE(unwritten.empty());
  const std::vector<std::string> first = Pictures(drive.Path("Music/1.mp3"));
  EXPECT_EQ(Pictures(drive.Path("Music/2.mp3")), first);
  const std::vector<std::string> third = Pictures(drive.Path("Music/3.mp3"));
  EXPECT_EQ(third.size(), 1u);
  EXPECT_NE(third, first);
}

// Every file is written or named: as a user who may not write 22 read-only files of an album,
// the others are written (one with a 250-byte name), the first 20 of those are named in full,
// one a line, then a count of the rest and of what was written; library.json is written.
TEST(AudioFiles, EveryFileIsWrittenOrNamed) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "01.mp3", "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  MakeTrack(drive.Path("plain.mp3"), "A", 2, {});
  std::string longName = "02 ";
  while (longName.size() + 2 + 4 <= 250) longName += "\xC3\xA9";  // é
  longName += ".mp3";
  ASSERT_LE(longName.size(), 250u);
  std::vector<fs::path> readOnly;
  fs::copy_file(drive.Path("plain.mp3"), music / longName);
  for (int n = 3; n <= 25; ++n) {
    const fs::path file = music / ((n < 10 ? "0" : "") + std::to_string(n) + ".mp3");
    fs::copy_file(drive.Path("plain.mp3"), file);
    if (n < 25) readOnly.push_back(file);
  }
  ASSERT_EQ(Import(drive, music).status, 0);
  OpenToEveryone(drive);
  for (const fs::path& file : readOnly) fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.unprivileged = true;
  const ProgramRun run = RunBatch(drive, options);
  const std::vector<std::string> picture = Pictures(music / "01.mp3");
  EXPECT_EQ(Pictures(music / longName), picture);
  EXPECT_EQ(Pictures(music / "25.mp3"), picture);
  for (const fs::path& file : readOnly) EXPECT_EQ(Pictures(file), std::vector<std::string>()) << file;
  std::string expected;
  for (size_t i = 0; i < 20; ++i)
    expected += "player: cannot write " + readOnly[i].string() + ": permission denied\n";
  expected += "player: and 2 more audio files could not be written\n"
              "player: wrote 2 audio files; 22 could not be written and keep the pictures they "
              "had; `player-library undo` takes the run back\n";
  EXPECT_EQ(run.err, expected);
  EXPECT_EQ(Json::parse(drive.Read("Player/library.json").value_or("{}")).value("current", 0), 25);
  for (const auto& entry : fs::directory_iterator(music))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a copy left: " << entry.path();
}

// A full file system: the files that fit are written, the one that does not is named with the
// reason, keeps its old content and leaves no copy. The music is on a small file system of its
// own, mounted in a mount namespace of the test's.
// A file whose old pictures cannot be kept for undo (the history's picture folder cannot be
// made) is not written, and is named so; a file that drops no picture is written all the same.
TEST(AudioFiles, AFileWhoseOldPicturesCannotBeKeptForUndoIsNotWritten) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  MakeTrack(music / "1.mp3", "A", 1, {red});
  MakeTrack(music / "2.mp3", "A", 2, {MakePicture(drive.Path("Pictures"), "blue", "png").string()});
  MakeTrack(music / "3.mp3", "A", 3, {});
  ASSERT_EQ(Import(drive, music).status, 0);
  const std::vector<std::string> blue = Pictures(music / "2.mp3");
  drive.Write("Player/History/pictures", "not a folder");
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.err, "player: cannot write " + (music / "2.mp3").string() +
                         ": its pictures cannot be kept in C:\\Player\\History to be undone\n"
                         "player: wrote 1 audio file; 1 could not be written and keep the "
                         "pictures they had; `player-library undo` takes the run back\n");
  EXPECT_EQ(Pictures(music / "2.mp3"), blue);
  EXPECT_EQ(Pictures(music / "3.mp3"), Pictures(music / "1.mp3"));
}

TEST(AudioFiles, AFullFileSystemIsOneReasonAmongOthers) {
  TestDrive drive;
  const fs::path source = drive.Path("Source");
  MakeTrack(source / "1.mp3", "A", 1, {MakeLargePicture(drive, 1, 1).string()});
  for (int n = 2; n <= 4; ++n) MakeTrack(source / (std::to_string(n) + ".mp3"), "A", n, {});
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(source)) total += entry.file_size();
  // Room for the files and two rewrites of a small file taking the 1 MB picture: the third fails.
  const uintmax_t size = total + 2300 * 1024;
  const fs::path small = drive.Path("Small"), after = drive.Path("After");
  fs::create_directories(small);
  const std::string script =
      "mount -t tmpfs -o size=" + std::to_string(size) + " none '" + small.string() + "' && " +
      "cp -a '" + source.string() + "' '" + small.string() + "/Music' && DRIVE_C='" +
      drive.root.string() + "' '" + PLAYER_LIBRARY + "' import '" + small.string() +
      "/Music' >/dev/null && cd '" + drive.root.string() + "' && DRIVE_C='" + drive.root.string() +
      "' '" + ARTWORK_BATCH + "' >/dev/null; cp -a '" + small.string() + "/Music' '" +
      after.string() + "'";
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  const ProgramRun run =
      RunProgram("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script}, drive.Path("run"), options);
  if (!fs::exists(after)) GTEST_SKIP() << "no small file system could be mounted: " << run.err;
  const std::vector<std::string> picture = Pictures(after / "1.mp3");
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(Pictures(after / "2.mp3"), picture);
  EXPECT_EQ(Pictures(after / "3.mp3"), picture);
  EXPECT_EQ(ReadWholeFile(after / "4.mp3"), ReadWholeFile(source / "4.mp3"));
  EXPECT_EQ(run.err, "player: cannot write " + (small / "Music" / "4.mp3").string() +
                         ": cannot write a copy beside it: No space left on device\n"
                         "player: wrote 2 audio files; 1 could not be written and keep the "
                         "pictures they had; `player-library undo` takes the run back\n");
  for (const auto& entry : fs::directory_iterator(after))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a copy left: " << entry.path();
}

// On a terminal, import's reading and the player's writing back each show how far they have
// come on one line of standard error, redrawn and wiped at the end; elsewhere (every other
// test) nothing of it.
TEST(AudioFiles, ProgressShowsOnATerminal) {
  TestDrive drive;
  const FiveAlbums albums(drive);
  RunOptions options;
  options.environment = {"DRIVE_C=" + drive.root.string()};
  options.timeout = std::chrono::seconds(60);
  const auto onTerminal = [&](const std::string& command) {
    return RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, drive.Path("script"),
                      options);
  };
  const ProgramRun import =
      onTerminal(std::string(PLAYER_LIBRARY) + " import '" + albums.music.string() + "'");
  const std::string files = std::to_string(albums.files.size());
  EXPECT_NE(import.out.find("\rreading 0 of " + files + " files, 0 of "), std::string::npos)
      << import.out;
  EXPECT_NE(import.out.find("Took " + files + " audio files"), std::string::npos) << import.out;
  const ProgramRun run = onTerminal("cd '" + drive.root.string() + "' && " + ARTWORK_BATCH);
  EXPECT_NE(run.out.find("\rwriting 0 of "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Track 4"), std::string::npos) << run.out;
  // Wiped before the closing line: the last thing on the line is blank.
  const size_t closing = run.out.find("player: wrote ");
  ASSERT_NE(closing, std::string::npos) << run.out;
  const size_t wiped = run.out.rfind("\r", closing);
  ASSERT_NE(wiped, std::string::npos);
  const size_t drawn = run.out.rfind("\r", wiped - 1);
  EXPECT_EQ(run.out.substr(drawn + 1, wiped - drawn - 1).find_first_not_of(' '), std::string::npos);
}

// A file that TagLib would save damaged is not written, and the refusal says how it would be
// damaged. Files found by fuzzing: an M4A that TagLib saved with atoms past its end, an Opus file whose
// second page runs past the file's end, which TagLib's page layout wrote out of bounds for, an
// M4A whose item list holds an atom longer than itself, an M4A that TagLib saved without its
// track.
TEST(AudioFiles, AFileThatSavingWouldDamageIsLeftAsItWas) {
  const struct {
    const char* input;
    const char* file;
    const char* error;
  } cases[] = {{"m4a-saved-with-atoms-past-the-end", "odd.m4a",
                "saving it would leave a file whose atoms run past its end"},
               {"opus-page-past-the-end", "odd.opus", "it is a file whose Ogg pages are damaged"},
               {"m4a-item-list-past-its-atom", "odd.m4a", "it is a file whose MP4 atoms are damaged"},
               {"m4a-saved-without-its-track", "odd.m4a",
                "saving it would leave a file that no longer reads as a valid .m4a file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TestDrive drive;
    ExpectRefusedToWrite(drive.Path(c.file),
                         *ReadWholeFile(fs::path(SOURCE_DIR) / "fuzz/corpus/audio_file" / c.input),
                         c.error);
  }
}

// MP4 files whose other bytes would go wrong if either writer gave them new pictures, made
// here atom by atom from a tagged M4A: a fragmented one (a movie fragment after the movie,
// whose offsets and seek index would not move with the tags), and one whose meta atom is
// QuickTime's, without version and flags (which TagLib would lay out anew). Each is refused
// with its reason, as preview foretells, and left as it was.
TEST(AudioFiles, AnMp4WhoseOtherBytesWouldGoWrongIsLeftAsItWas) {
  TestDrive drive;
  const fs::path source = drive.Path("source.m4a");
  MakeTrack(source, "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  const std::string m4a = *ReadWholeFile(source);
  const auto number = [](const std::string& bytes, size_t at) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(bytes[at + i]);
    return n;
  };
  const auto setNumber = [](std::string& bytes, size_t at, uint32_t n) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(n >> (8 * (3 - i)));
  };
  // Where the atom `type` starts among those between `begin` and `end`.
  const auto find = [&](const std::string& bytes, size_t begin, size_t end, const char* type) {
    for (size_t at = begin; at + 8 <= end; at += number(bytes, at))
      if (bytes.compare(at + 4, 4, type) == 0) return at;
    ADD_FAILURE() << type << " not found";
    return end;
  };
  const std::string fragment = std::string("\0\0\0\x18moof\0\0\0\x10mfhd\0\0\0\0\0\0\0\x01", 24);
  std::string quickTime = m4a;
  const size_t moov = find(quickTime, 0, quickTime.size(), "moov");
  const size_t udta = find(quickTime, moov + 8, moov + number(quickTime, moov), "udta");
  const size_t meta = find(quickTime, udta + 8, udta + number(quickTime, udta), "meta");
  quickTime.erase(meta + 8, 4);
  for (const size_t at : {moov, udta, meta}) setNumber(quickTime, at, number(quickTime, at) - 4);
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"fragmented", m4a + fragment,
       "it is a fragmented MP4 file, whose fragments would not move with its tags"},
      {"QuickTime's meta", quickTime,
       "it is an MP4 file whose meta atom has no version and flags (QuickTime's)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExpectRefusedToWrite(drive.Path("odd.m4a"), c.bytes, c.error).album, "A");
  }
}

// Pictures no reader of the player's lists are never dropped: files made here byte by byte, an
// MP3 whose picture frame is encrypted, a FLAC whose picture block TagLib cannot parse, an M4A
// whose cover is a data atom of kind 1. Each lists no picture, and is refused, with its reason,
// rather than written without the picture it holds.
TEST(AudioFiles, APictureNoReaderListsIsNeverDropped) {
  TestDrive drive;
  const std::string mp3 = Mp3Audio();
  const auto frame23 = [](const std::string& id, char flags, const std::string& body) {
    const size_t size = body.size();
    return id + std::string{0, 0, static_cast<char>(size >> 8), static_cast<char>(size)} +
           std::string{0, flags} + body;
  };
  const std::string frames = frame23("TALB", 0, std::string("\0A", 2)) +
                             frame23("APIC", 0x40, std::string("\x01", 1) + std::string(40, 'x'));
  const std::string encrypted = Id3Tag(3, 0, frames) + mp3;
  MakeTrack(drive.Path("plain.flac"), "A", 1, {});
  std::string flac = *ReadWholeFile(drive.Path("plain.flac"));
  ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
  // After STREAMINFO (4 + 4 + 34 bytes): a picture block of 12 bytes (a front cover, then a
  // MIME type of 1,000 bytes that runs past its end).
  flac.insert(42, std::string("\x06\x00\x00\x0C\x00\x00\x00\x03\x00\x00\x03\xE8imag", 16));
  MakeTrack(drive.Path("cover.m4a"), "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  std::string m4a = *ReadWholeFile(drive.Path("cover.m4a"));
  const size_t kind = m4a.find("data", m4a.find("covr")) + 4;
  ASSERT_EQ(m4a.substr(kind, 4), std::string("\0\0\0\x0D", 4));
  m4a[kind + 3] = 1;
  const struct {
    const char* file;
    std::string bytes;
  } cases[] = {{"encrypted.mp3", encrypted}, {"unparsed.flac", flac}, {"kind1.m4a", m4a}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    size_t listed = 0;
    ExpectRefusedToWrite(drive.Path(c.file), c.bytes,
                         "it holds 1 picture the player cannot read (encrypted, damaged or of a "
                         "form it does not know), which writing would lose",
                         &listed);
    EXPECT_EQ(listed, 0u) << "the picture is listed: the case shows nothing";
  }
}

// Pictures left where other readers still find them are never left: files made here byte by
// byte, a WAV with a second ID3 chunk, a WAV whose ID3 chunk holds other bytes after its tag
// (which would go with it), a FLAC with a picture field in its comment block. Each is refused,
// with its reason, and left as it was.
TEST(AudioFiles, APictureOtherReadersFindIsNeverLeftBehind) {
  TestDrive drive;
  const auto le32 = [](size_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
  };
  // A RIFF file with `chunks` after its own, its size set again.
  const std::string wav = *ReadWholeFile(Sample("wav"));
  const auto withChunks = [&](const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string out = wav;
    for (const auto& [id, data] : chunks)
      out += id + le32(data.size()) + data + std::string(data.size() & 1, '\0');
    out.replace(4, 4, le32(out.size() - 8));
    return out;
  };
  const std::string frames = std::string("TALB\0\0\0\x02\0\0\0A", 12);
  const std::string tag = Id3Tag(3, 0, frames);
  MakeTrack(drive.Path("plain.flac"), "A", 1, {});
  std::string flac = *ReadWholeFile(drive.Path("plain.flac"));
  // The comment block: its length grows by the field, its count by one.
  size_t at = 4;
  while ((flac[at] & 0x7F) != 4) at += 4 + (static_cast<uint8_t>(flac[at + 1]) << 16 |
                                            static_cast<uint8_t>(flac[at + 2]) << 8 |
                                            static_cast<uint8_t>(flac[at + 3]));
  const size_t length = static_cast<uint8_t>(flac[at + 1]) << 16 |
                        static_cast<uint8_t>(flac[at + 2]) << 8 | static_cast<uint8_t>(flac[at + 3]);
  const size_t vendor = static_cast<uint8_t>(flac[at + 4]) | static_cast<uint8_t>(flac[at + 5]) << 8;
  const size_t count = at + 4 + 4 + vendor;
  const std::string field = "METADATA_BLOCK_PICTURE=AAAA";
  flac.insert(at + 4 + length, le32(field.size()) + field);
  flac[count] = static_cast<char>(flac[count] + 1);
  const size_t grown = length + 4 + field.size();
  flac[at + 1] = static_cast<char>(grown >> 16);
  flac[at + 2] = static_cast<char>(grown >> 8);
  flac[at + 3] = static_cast<char>(grown);
  const struct {
    const char* file;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"two-chunks.wav", withChunks({{"ID3 ", tag}, {"id3 ", tag}}),
       "it is a file with a second ID3 chunk after its first"},
      {"bytes-after.wav", withChunks({{"ID3 ", tag + "JUNK"}}),
       "it is a file whose ID3 chunk holds other bytes after its tag"},
      {"comment-picture.flac", flac,
       "it is a file with a picture in its comment block, which other readers would go on "
       "showing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ExpectRefusedToWrite(drive.Path(c.file), c.bytes, c.error).album, "A");
  }
}

// Containers as other writers leave them, made here byte by byte, take their new picture where
// every reader finds it: an AIFF whose size leaves out its last chunk's pad byte (the new chunk
// goes after the pad, and the size covers it), a WAV with bytes after its RIFF chunks (an ID3v1
// tag: the new chunk goes before them, inside the RIFF), a FLAC with an ID3v2 tag before its
// stream (kept as it stands). The audio is unchanged, and mutagen and ffmpeg find the one
// picture.
TEST(AudioFiles, AContainerOtherWritersLeftOddTakesItsPictureWhereEveryReaderFindsIt) {
  TestDrive drive;
  const fs::path red = MakePicture(drive.Path("images"), "red", "jpg");
  const std::string jpeg = *ReadWholeFile(red);
  const auto size32 = [](const std::string& bytes, bool little) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(bytes[4 + (little ? 3 - i : i)]);
    return n;
  };
  const auto put32 = [](std::string& bytes, uint32_t n, bool little) {
    for (int i = 0; i < 4; ++i) bytes[4 + (little ? i : 3 - i)] = static_cast<char>(n >> (8 * i));
  };
  std::string aiff = *ReadWholeFile(Sample("aiff"));
  ASSERT_EQ(size32(aiff, false) + 8, aiff.size());
  aiff += std::string("NAME\0\0\0\x05Sines", 13) + std::string(1, '\0');  // odd: a pad byte
  put32(aiff, static_cast<uint32_t>(aiff.size() - 8 - 1), false);
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  const std::string wav = *ReadWholeFile(Sample("wav")) + id3v1;
  MakeTrack(drive.Path("plain.flac"), "A", 1, {});
  const std::string id3 = Id3Tag(3, 0, std::string("TALB\0\0\0\x02\0\0\0A", 12));
  const std::string flac = id3 + *ReadWholeFile(drive.Path("plain.flac"));
  const struct {
    const char* file;
    const std::string& bytes;
    std::function<void(const std::string&)> check;  // of the bytes written
  } cases[] = {
      {"unpadded.aiff", aiff,
       [&](const std::string& after) { EXPECT_EQ(size32(after, false) + 8, after.size()); }},
      {"trailer.wav", wav,
       [&](const std::string& after) {
         EXPECT_EQ(size32(after, true) + 8 + id3v1.size(), after.size());
         EXPECT_EQ(after.substr(after.size() - id3v1.size()), id3v1);
       }},
      {"id3-first.flac", flac,
       [&](const std::string& after) { EXPECT_EQ(after.substr(0, id3.size()), id3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = drive.Path(c.file);
    WriteWholeFile(file, c.bytes);
    const std::string packets = AudioPackets(file);
    const std::vector<EmbeddedPicture> pictures = {
        {"image/jpeg", kFrontCover, "", jpeg.size(), ContentHash(jpeg)}};
    std::string error;
    const auto bytesOf = [&](const EmbeddedPicture&) {
      return std::make_shared<const std::string>(jpeg);
    };
    ASSERT_TRUE(WriteAudioPictures(file.string(), pictures, bytesOf, &error)) << error;
    c.check(*ReadWholeFile(file));
    EXPECT_EQ(Pictures(file), std::vector<std::string>{Sha256(red)});
    const ProgramRun md5 = RunTool("/usr/bin/md5sum", {red.string()}, red);
    EXPECT_EQ(FfmpegPictures(file), "MD5=" + md5.out.substr(0, 32) + "\n");
    EXPECT_EQ(AudioPackets(file), packets);
    EXPECT_TRUE(DecodesCleanly(file));
  }
}

// Undo gives back every byte. Each form of file the writer handles is the second track of an
// album behind a donor of a picture larger than its tag's room: MP3 with ID3v2.2, 2.3 and 2.4 tags (rich, padded), unsynchronised, with a
// footer, with frame sizes in eight bits, with only an ID3v1 tag (it gains an ID3v2 tag); FLAC
// with a cue sheet and two pictures; M4A with the media after the tags and before; Ogg Vorbis
// with a comment across pages and an old COVERART; Opus; AIFF and WAV with an ID3 chunk. Two
// runs write each: undo gives back, byte for byte, the file as the first run left it, undo again
// the file as it was. A file whose recipe in the history is damaged gets its pictures back, and
// is named.
TEST(AudioFiles, UndoGivesBackEveryByteOfEveryFileARunWrote) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  const fs::path images = drive.Path("images");
  const std::string blue = MakePicture(images, "blue", "png").string();
  const std::string green = MakePicture(images, "green", "jpg").string();
  const std::string large = MakeLargePicture(drive, 1, 0.2).string();
  const std::string donated = MakeLargePicture(drive, 2, 0.1).string();  // tags grow to take it
  const std::string audio = Mp3Audio();
  using namespace std::string_literals;
  // An MP3 of album `album` whose ID3v2 tag, of version `major` and `flags`, is made here.
  const auto craftedMp3 = [&](const std::string& album, int major, int flags, bool plainSizes) {
    const std::string jpeg = *ReadWholeFile(green);
    std::string frames = Id3Frame(major, "TALB", "\0"s + album) + Id3Frame(major, "TIT2", "\0Two"s) +
                         Id3Frame(major, "TPE1", "\0Artist"s) + Id3Frame(major, "TRCK", "\0" "2"s);
    const std::string picture = "\0image/jpeg\0\x03\0"s + jpeg;
    frames += plainSizes ? "APIC" + Id3Size(picture.size(), 4, false) + "\0\0"s + picture
                         : Id3Frame(major, "APIC", picture);
    if (flags & 0x80) frames = Unsynchronised(frames);
    return Id3Tag(major, flags, frames + std::string(flags & 0x10 ? 0 : 300, '\0')) + audio;
  };
  const auto id3v1 = [&](const std::string& album) {
    std::string tag = "TAG" + std::string(125, '\0');
    tag.replace(3, 3, "Two");
    tag.replace(33, 6, "Artist");
    tag[126] = 2;  // ID3v1.1: the track's number after the comment
    tag.replace(63, album.size(), album);
    return audio + tag;
  };
  const fs::path tagsFirst = drive.Path("images/tags-first.m4a");
  ASSERT_EQ(RunTool("/usr/bin/ffmpeg", {"-v", "error", "-i", Sample("m4a").string(), "-map", "0:a",
                                        "-c", "copy", "-movflags", "+faststart", tagsFirst.string()},
                    tagsFirst).status, 0);
  const struct {
    const char* name;  // the album's, a folder of the file's kind
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"2.2.mp3", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green}); }},
      {"2.3.mp3", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {}); }},
      {"2.4.mp3", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green, blue + ":4:back"}, {"--id3", "4"}); }},
      {"unsynchronised.mp3", [&](const fs::path& f) { WriteWholeFile(f, craftedMp3(f.parent_path().filename().string(), 3, 0x80, false)); }},
      {"footer.mp3", [&](const fs::path& f) { WriteWholeFile(f, craftedMp3(f.parent_path().filename().string(), 4, 0x10, false)); }},
      {"plain-sizes.mp3", [&](const fs::path& f) { WriteWholeFile(f, craftedMp3(f.parent_path().filename().string(), 4, 0, true)); }},
      {"id3v1.mp3", [&](const fs::path& f) { WriteWholeFile(f, id3v1(f.parent_path().filename().string())); }},
      {"cue.flac", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green, blue + ":4:back"}); }},
      {"tags-last.m4a", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green}); }},
      {"tags-first.m4a", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {}, {}, tagsFirst); }},
      {"pages.ogg", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {large}); }},
      {"plain.opus", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green}); }},
      {"chunk.aiff", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {green}); }},
      {"chunk.wav", [&](const fs::path& f) { MakeTrack(f, f.parent_path().filename().string(), 2, {}); }},
  };
  std::vector<fs::path> files, donors;
  for (const auto& c : cases) {
    const fs::path folder = music / c.name;
    donors.push_back(folder / "1.mp3");
    MakeTrack(donors.back(), c.name, 1, {donated});
    files.push_back(folder / (std::string("2") + fs::path(c.name).extension().string()));
    fs::create_directories(folder);
    c.make(files.back());
  }
  // Enriched as taggers leave them; the Ogg file also has an old COVERART field.
  for (const size_t i : {0, 1, 2, 7, 8, 9, 10}) {
    const std::string version = std::to_string(i < 3 ? i + 2 : 3);
    ASSERT_EQ(RunTool("/usr/bin/python3", {kAudioTags, "enrich", files[i].string(), "--id3", version},
                      files[i]).status, 0) << files[i];
  }
  ASSERT_EQ(RunTool("/usr/bin/python3", {kAudioTags, "add-coverart", files[10].string(), green},
                    files[10]).status, 0);
  std::vector<std::string> original, first;
  for (const fs::path& file : files) original.push_back(*ReadWholeFile(file));
  ASSERT_EQ(Import(drive, music).status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  for (size_t i = 0; i < files.size(); ++i) {
    first.push_back(*ReadWholeFile(files[i]));
    EXPECT_NE(first[i], original[i]) << files[i] << ": not written";
  }
  for (const fs::path& donor : donors) MakeTrack(donor, donor.parent_path().filename().string(), 1, {blue});
  ASSERT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root.string() + "-current").status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_NE(*ReadWholeFile(files[i]), first[i]) << files[i] << ": not written again";

  const auto undo = [&] { return RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo"); };
  const ProgramRun second = undo();
  EXPECT_EQ(second.err, "");
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(*ReadWholeFile(files[i]) == first[i]) << files[i] << ": not as the first run left it";
  const ProgramRun firstUndone = undo();
  EXPECT_EQ(firstUndone.err, "");
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(*ReadWholeFile(files[i]) == original[i]) << files[i] << ": not as it was";

  // A recipe damaged in the history: its file gets its pictures back, and is named.
  ASSERT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root.string() + "-current").status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  const fs::path recipes = drive.Path("Player/History/recipes/1");  // the only run kept
  std::string damaged = *ReadWholeFile(recipes);
  const size_t at = damaged.find("artwork-recipe 1\n");
  ASSERT_NE(at, std::string::npos);
  damaged[at + 30] = static_cast<char>(damaged[at + 30] ^ 1);  // in its old checksum
  WriteWholeFile(recipes, damaged);
  const ProgramRun third = undo();
  EXPECT_EQ(third.status, 0);
  size_t named = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string message = "player-library: " + files[i].string() +
                                " gets its pictures back but not its every byte: its old bytes, "
                                "made again, do not match their checksum\n";
    if (third.err == message) {
      ++named;
      const fs::path was = drive.Path("was" + files[i].extension().string());
      WriteWholeFile(was, original[i]);
      EXPECT_EQ(Pictures(files[i]), Pictures(was));
    } else {
      EXPECT_TRUE(*ReadWholeFile(files[i]) == original[i]) << files[i] << ": not as it was";
    }
  }
  EXPECT_EQ(named, 1u) << third.err;
}

TEST(AudioFiles, ImportListsAFolderAsAPlayerDoes) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "B" / "10 Ten.mp3", "B", 0, {});
  MakeTrack(music / "B" / "2 Two.flac", "B", 0, {});
  MakeTrack(music / "A" / "b.ogg", "A", 1, {}, {"--disc", "2"});
  MakeTrack(music / "A" / "c.opus", "A", 2, {}, {"--disc", "1"});
  MakeTrack(music / "A" / "a.m4a", "A", 1, {}, {"--disc", "1"});
  drive.Write("Music/A/notes.txt", "not music");
  MakeTrack(music / "A" / ".hidden.mp3", "A", 1, {});
  drive.Write("Music/A/broken.mp3", "not audio");
  drive.Write("Music/A/song.wma", "WMA");
  drive.Write("Music/A/video.m4v", "MP4 video");
  // An album folder linked from elsewhere, linked twice, and a link back up: a loop.
  MakeTrack(drive.Path("Elsewhere/C/1.wav"), "C", 1, {});
  fs::create_directory_symlink(drive.Path("Elsewhere/C"), music / "C");
  fs::create_directory_symlink(drive.Path("Elsewhere/C"), music / "D");
  fs::create_directory_symlink(music, music / "A" / "loop");
  ProgramRun run = Import(drive, music);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Took 6 audio files"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "skipped " + (music / "D").string() + ": a link to a folder taken already (" +
                drive.Path("Elsewhere/C").string() + ")\n" +
                "skipped " + (music / "A" / "loop").string() + ": a link to a folder taken already (" +
                music.string() + ")\n" +
                "skipped " + (music / "A" / "song.wma").string() +
                ": an audio format the player does not keep\n" +
                "skipped " + (music / "A" / "video.m4v").string() +
                ": an audio format the player does not keep\n" +
                "skipped " + (music / "A" / "broken.mp3").string() + ": not a valid .mp3 file\n");
  const Json library = Json::parse(*drive.Read("Player/library.json"));
  std::vector<std::string> order;
  for (const Json& track : library["tracks"])
    order.push_back(fs::path(track["file"].get<std::string>()).lexically_relative(music).string());
  EXPECT_EQ(order, (std::vector<std::string>{"A/a.m4a", "A/c.opus", "A/b.ogg", "B/2 Two.flac",
                                             "B/10 Ten.mp3", "C/1.wav"}));
  EXPECT_EQ(library["current"], library["tracks"][0]["id"]);

  run = Import(drive, music);
  EXPECT_EQ(run.status, 1) << "an existing library is kept";
  EXPECT_NE(run.err.find("already exists; --force"), std::string::npos) << run.err;
  EXPECT_EQ(Import(drive, music, true).status, 0);
}

// Tracks of both kinds in one library, pictures passing between them; an audio file reached
// through a symbolic link, which stays a link, and keeps its permissions.
TEST(AudioFiles, MixWithTracksOfTheirOwnAndKeepLinksAndPermissions) {
  TestDrive drive;
  const std::string red = MakePicture(drive.Path("Pictures"), "red", "png").string();
  MakeTrack(drive.Path("Elsewhere/real.mp3"), "A", 2, {});
  fs::create_directories(drive.Path("Music"));
  fs::create_symlink(drive.Path("Elsewhere/real.mp3"), drive.Path("Music/linked.mp3"));
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(drive.Path("Elsewhere/real.mp3"), kept);
  MakeTrack(drive.Path("Music/b.flac"), "B", 1, {red});
  drive.Write("Player/Art/x.jpg", ImageBytes("x"));
  drive.Write("Player/library.json",
              R"({"current": 1, "tracks": [
                  {"id": 1, "album": "A", "artist": "Artist", "artwork": ["Art/x.jpg"]},
                  {"id": 2, "file": ")" + drive.Path("Music/linked.mp3").string() + R"("},
                  {"id": 3, "file": "../Music/b.flac"},
                  {"id": 4, "album": "B", "artist": "Artist", "artwork": []}]})");
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(Complaints(run.err), "");
  EXPECT_TRUE(fs::is_symlink(drive.Path("Music/linked.mp3")));
  EXPECT_EQ(fs::status(drive.Path("Elsewhere/real.mp3")).permissions(), kept);
  const Json facts = Facts(drive.Path("Elsewhere/real.mp3"));
  ASSERT_EQ(facts["pictures"].size(), 1u);
  EXPECT_EQ(facts["pictures"][0]["mime"], "image/jpeg");
  EXPECT_EQ(facts["pictures"][0]["size"], ImageBytes("x").size());
  const std::map<int, std::vector<std::string>> artwork = drive.Artwork();
  ASSERT_EQ(artwork.at(4).size(), 1u);  // the FLAC's picture, stored as an image file
  const Json library = Json::parse(*drive.Read("Player/library.json"));
  const std::string stored = library["tracks"][3]["artwork"][0];
  EXPECT_EQ(ReadWholeFile(drive.Path("Player/" + stored)), ReadWholeFile(red));
  EXPECT_FALSE(library["tracks"][1].contains("artwork")) << "a file's pictures stay in the file";
}

TEST(AudioFiles, PlayerLibrarySaysHowToUseIt) {
  TestDrive drive;
  const ProgramRun help = RunProgram(PLAYER_LIBRARY, {"--help"}, drive.Path("help"));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: player-library"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ProgramRun wrong = RunProgram(PLAYER_LIBRARY, {"tidy"}, drive.Path("wrong"));
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, help.out);
}

// Larger files, so that kills land while they are written back: each ends with its old
// pictures or its new ones, and its audio whole.
TEST(AudioFiles, ARunKilledWhileWritingBackLeavesEveryFileOldOrNew) {
  TestDrive drive;
  const fs::path music = drive.Path("Music"), links = drive.Path("Links");
  const std::string picture = MakePicture(drive.Path("Pictures"), "red", "jpg").string();
  const std::string other = MakePicture(drive.Path("Pictures"), "blue", "png").string();
  // A small first track gives its picture to three larger files, each rewritten.
  MakeTrack(music / "0.m4a", "A", 0, {picture});
  std::vector<fs::path> files;
  for (const std::string format : {"flac", "mp3", "ogg"}) {
    const fs::path file = music / (std::to_string(files.size() + 1) + "." + format);
    // Forty seconds of noise at a high rate: files of a few megabytes, whose saves take long
    // enough for kills to land in them.
    const ProgramRun made = RunTool(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=40:c=white", "-ac", "2", "-ar",
         "44100", "-q:a", "0", "-b:a", "320k", file.string()},
        file);
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramRun tagged = RunTool(
        "/usr/bin/python3", {kAudioTags, "write", file.string(), "--album", "A", "--track",
                             std::to_string(files.size() + 1), "--picture", other},
        file);
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    files.push_back(file);
  }
  std::map<fs::path, std::vector<std::string>> old, tidied;
  std::map<fs::path, std::string> packets;
  for (const fs::path& file : files) {
    old[file] = Pictures(file);
    packets[file] = AudioPackets(file);
  }
  const fs::path keep = drive.Path("Keep");
  fs::copy(music, keep, fs::copy_options::recursive);
  ASSERT_EQ(Import(drive, music).status, 0);
  const std::optional<std::string> library = drive.Read("Player/library.json");
  // The music as it was; with `linked`, each file with a second name, so that it is written in
  // place through a recovery copy.
  const auto fresh = [&](bool linked) {
    fs::remove_all(music);
    fs::remove_all(links);
    fs::copy(keep, music, fs::copy_options::recursive);
    if (linked) {
      fs::create_directories(links);
      for (const fs::path& file : files) fs::create_hard_link(file, links / file.filename());
    }
    drive.Write("Player/library.json", *library);
  };

  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "written in place" : "renamed over");
    fresh(linked);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Complaints(RunBatch(drive).err), "");
    const auto whole = std::chrono::steady_clock::now() - started;
    for (const fs::path& file : files) tidied[file] = Pictures(file);

    for (const double share : {0.5, 0.7, 0.8, 0.85, 0.9, 0.95}) {
      SCOPED_TRACE("killed at " + std::to_string(share));
      fresh(linked);
      RunOptions options;
      options.killAfter = std::chrono::duration_cast<std::chrono::microseconds>(whole * share);
      RunBatch(drive, options);
      // A file written in place is old or new once the player has started again (here it
      // starts, puts back what it must, and the pass ends at its first call).
      if (linked) RunBatch(drive, {"PLAYER_FAULT=1:error"});
      for (const fs::path& file : files) {
        const std::vector<std::string> now = Pictures(file);
        EXPECT_TRUE(now == old[file] || now == tidied[file]) << file;
        EXPECT_EQ(AudioPackets(file), packets[file]) << file;
        EXPECT_TRUE(DecodesCleanly(file)) << file;
        if (linked) {
          EXPECT_TRUE(fs::equivalent(file, links / file.filename())) << file;
        }
      }
      // A copy left by the kill is hidden and named so that no player takes it for music; the
      // player's next start removes it, and leaves a user's files named almost so.
      for (const auto& entry : fs::directory_iterator(music)) {
        if (entry.path().filename().string()[0] == '.') {
          EXPECT_EQ(entry.path().extension().string().rfind(".tmp-", 0), 0u) << entry.path();
        }
      }
      const std::vector<std::string> mine = {".1.flac.tmp-0123456789ABCDEF", ".1.flac.tmp-0123",
                                             ".9.flac.tmp-0123456789abcdef", ".1.flac.tmp-x"};
      for (const std::string& name : mine) WriteWholeFile(music / name, "mine");
      RunBatch(drive);
      std::set<std::string> hidden;
      for (const auto& entry : fs::directory_iterator(music))
        if (entry.path().filename().string()[0] == '.') hidden.insert(entry.path().filename());
      EXPECT_EQ(hidden, std::set<std::string>(mine.begin(), mine.end()));
      for (const std::string& name : mine) fs::remove(music / name);
    }
  }

  // An undo killed at any moment leaves each file as the run left it or as it was before, and
  // undo again gives back the rest.
  const auto tidiedAnew = [&] {
    fresh(false);
    fs::remove_all(drive.Path("Player/History"));
    ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  };
  const auto undo = [&](const RunOptions& options) {
    return RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo", options);
  };
  tidiedAnew();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(undo({}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  for (const fs::path& file : files) EXPECT_EQ(Pictures(file), old[file]) << file;
  for (const double share : {0.3, 0.6, 0.9}) {
    SCOPED_TRACE("undo killed at " + std::to_string(share));
    tidiedAnew();
    RunOptions options;
    options.killAfter = std::chrono::duration_cast<std::chrono::microseconds>(whole * share);
    undo(options);
    for (const fs::path& file : files) {
      const std::vector<std::string> now = Pictures(file);
      EXPECT_TRUE(now == old[file] || now == tidied[file]) << file;
      EXPECT_EQ(AudioPackets(file), packets[file]) << file;
    }
    const ProgramRun again = undo({});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const fs::path& file : files) EXPECT_EQ(Pictures(file), old[file]) << file;
  }
}

// A recovery copy names its file exactly: two files whose names share their first 240 bytes,
// the write in place of the second stopped (its recovery copy beside it, the file half
// written). The next start puts the copy back into the second file only; the first keeps its
// own bytes.
TEST(AudioFiles, ARecoveryCopyGoesBackIntoItsOwnFileOnly) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  const std::string shared(240, 'n');
  const fs::path first = music / (shared + "1.mp3"), second = music / (shared + "2.mp3");
  MakeTrack(first, "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  MakeTrack(second, "A", 2, {});
  ASSERT_EQ(Import(drive, music).status, 0);
  const std::string firstBytes = *ReadWholeFile(first), secondBytes = *ReadWholeFile(second);
  EXPECT_NE(RecoveryCopyName(first.filename().string()),
            RecoveryCopyName(second.filename().string()));
  WriteWholeFile(music / RecoveryCopyName(second.filename().string()), secondBytes);
  WriteWholeFile(second, secondBytes.substr(0, secondBytes.size() / 2));  // half written
  const ProgramRun current =
      RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root.string() + "-current");
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(ReadWholeFile(first), firstBytes);
  EXPECT_EQ(ReadWholeFile(second), secondBytes);
  for (const auto& entry : fs::directory_iterator(music))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left";
}

// A copy is never more readable than its file: the new copy of a file only its owner may read
// is made for its owner alone before its first byte is written (what strace sees), and the
// file stays so; a file made new (library.json at import) gets the permissions of any new file.
TEST(AudioFiles, ANewCopyIsNeverMoreReadableThanItsFile) {
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "1.mp3", "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  MakeTrack(music / "2.mp3", "A", 2, {});
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(music / "2.mp3", ownerOnly);
  ASSERT_EQ(Import(drive, music).status, 0);
  EXPECT_EQ(fs::status(drive.Path("Player/library.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  const std::string log = drive.Path("syscalls").string();
  RunOptions options;
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  const ProgramRun run = RunProgram("/usr/bin/strace",
                                    {"-f", "-qq", "-e", "trace=openat", "-o", log, ARTWORK_BATCH},
                                    drive.root, options);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream calls(drive.Read("syscalls").value_or(""));
  std::string created;
  for (std::string line; std::getline(calls, line);)
    if (line.find("/.2.mp3.tmp-") != std::string::npos && line.find("O_CREAT") != std::string::npos) {
      created = line;
      break;
    }
  EXPECT_NE(created.find("O_EXCL"), std::string::npos) << created;
  EXPECT_NE(created.find(", 0600) = "), std::string::npos) << created;
  EXPECT_EQ(Pictures(music / "2.mp3"), Pictures(music / "1.mp3"));
  EXPECT_EQ(fs::status(music / "2.mp3").permissions(), ownerOnly);
}

// A file stays the same file: a file of another user keeps its owner, group and permissions,
// one with extended attributes keeps them, one with a second name is written in place and
// keeps both; and, for a user who cannot give a new file another's owner, another's file
// writable by all is written in place, its owner kept.
TEST(AudioFiles, AFileStaysTheSameFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user";
  TestDrive drive;
  const fs::path music = drive.Path("Music");
  MakeTrack(music / "1.mp3", "A", 1, {MakePicture(drive.Path("Pictures"), "red", "jpg").string()});
  for (int n = 2; n <= 5; ++n) MakeTrack(music / (std::to_string(n) + ".mp3"), "A", n, {});
  ASSERT_EQ(chown((music / "2.mp3").c_str(), kUnprivilegedUser, kUnprivilegedUser), 0);
  fs::permissions(music / "2.mp3",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const bool attributes =
      setxattr((music / "3.mp3").c_str(), "user.origin", "ripped", 6, 0) == 0;
  fs::create_directories(drive.Path("Links"));
  fs::create_hard_link(music / "4.mp3", drive.Path("Links/4.mp3"));
  struct stat status;
  ASSERT_EQ(stat((music / "4.mp3").c_str(), &status), 0);
  const ino_t inode = status.st_ino;
  ASSERT_EQ(Import(drive, music).status, 0);
  ASSERT_EQ(Complaints(RunBatch(drive).err), "");
  const std::vector<std::string> picture = Pictures(music / "1.mp3");
  ASSERT_EQ(stat((music / "2.mp3").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kUnprivilegedUser);
  EXPECT_EQ(status.st_gid, kUnprivilegedUser);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Pictures(music / "2.mp3"), picture);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr((music / "3.mp3").c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "ripped");
  }
  EXPECT_EQ(Pictures(music / "3.mp3"), picture);
  ASSERT_EQ(stat((music / "4.mp3").c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, inode);
  EXPECT_EQ(status.st_nlink, 2u);
  EXPECT_EQ(Pictures(drive.Path("Links/4.mp3")), picture);

  // As another user: root's file 5, writable by all, cannot be given to a new file.
  MakeTrack(music / "5.mp3", "A", 5, {});
  ASSERT_EQ(Import(drive, music, true).status, 0);
  OpenToEveryone(drive);
  ASSERT_EQ(chown((music / "5.mp3").c_str(), 0, 0), 0);
  RunOptions options;
  options.unprivileged = true;
  EXPECT_EQ(Complaints(RunBatch(drive, options).err), "");
  ASSERT_EQ(stat((music / "5.mp3").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(Pictures(music / "5.mp3"), picture);
  for (const auto& entry : fs::directory_iterator(music))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a copy left: " << entry.path();
}

// An Ogg page made byte by byte: flags, granule position, serial 7, number, lacing values and
// data, and its checksum summed here a bit at a time.
std::string OggPageBytes(int flags, uint64_t granule, uint32_t sequence,
                         const std::string& lacing, const std::string& data) {
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(flags);
  for (int i = 0; i < 8; ++i) page += static_cast<char>(granule >> (8 * i));
  for (const uint32_t field : {7u, sequence, 0u})
    for (int i = 0; i < 4; ++i) page += static_cast<char>(field >> (8 * i));
  page += static_cast<char>(lacing.size());
  page += lacing + data;
  uint32_t crc = 0;
  for (const char byte : page) {
    crc ^= static_cast<uint32_t>(static_cast<uint8_t>(byte)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<char>(crc >> (8 * i));
  return page;
}

// `packets` laid out in pages of at most `segments` lacing values each, a packet running on
// into the next page where it does not fit; the first packet alone on the first page when
// `firstAlone`. A page's granule position is 100 times the number of the last packet that ends
// on it, or -1 where none does.
std::string OggStream(const std::vector<std::string>& packets, size_t segments, bool firstAlone) {
  std::string lacing, data, stream;
  std::vector<size_t> ends;  // lacing index -> packet number, for the granule
  uint64_t granule = ~uint64_t{0};
  uint32_t sequence = 0;
  bool continued = false;
  const auto flush = [&] {
    stream += OggPageBytes((continued ? 1 : 0) | (sequence == 0 ? 2 : 0), granule, sequence,
                           lacing, data);
    ++sequence;
    continued = !lacing.empty() && static_cast<uint8_t>(lacing.back()) == 255;
    lacing.clear();
    data.clear();
    granule = ~uint64_t{0};
  };
  for (size_t p = 0; p < packets.size(); ++p) {
    size_t at = 0;
    for (bool done = false; !done;) {
      const size_t part = std::min<size_t>(255, packets[p].size() - at);
      lacing += static_cast<char>(part);
      data += packets[p].substr(at, part);
      at += part;
      done = part < 255;
      if (done) granule = 100 * p;
      if (lacing.size() == segments) flush();
    }
    if (p == 0 && firstAlone && !lacing.empty()) flush();
  }
  if (!lacing.empty()) flush();
  // The end of the stream marked on its last page.
  const size_t last = stream.rfind("OggS");
  std::string tail = stream.substr(last);
  const std::string lastLacing = tail.substr(27, static_cast<uint8_t>(tail[26]));
  uint64_t lastGranule = 0;
  for (int i = 7; i >= 0; --i) lastGranule = lastGranule << 8 | static_cast<uint8_t>(tail[6 + i]);
  uint32_t lastSequence = 0;
  for (int i = 3; i >= 0; --i) lastSequence = lastSequence << 8 | static_cast<uint8_t>(tail[18 + i]);
  return stream.substr(0, last) + OggPageBytes(static_cast<uint8_t>(tail[5]) | 4, lastGranule,
                                               lastSequence, lastLacing,
                                               tail.substr(27 + lastLacing.size()));
}

// A packet of an Ogg stream is put in place of another whatever pages the two span: the pages
// that held it laid out anew, with the packets that shared them; every other packet, page
// granule and byte before it as it was; pages after numbered on and summed again. Streams made
// byte by byte: the comment packet sharing pages with the packets around it and running on
// into the next, on pages of a few segments or of 255.
// A picture's comment field is the base64 of its FLAC block, made without joining the block's
// head and the picture's bytes: every length of the head and the bytes, counted in threes, reads
// back whole (checked against TagLib's own decoding).
TEST(OggPages, APictureFieldIsItsBlockInBase64WhateverItsLength) {
  const std::string packet = std::string("\x03vorbis", 7) + std::string("\x01\0\0\0v", 5) +
                             std::string(4, '\0') + "\x01";
  for (const std::string description : {"", "a", "ab"})
    for (size_t size : {0, 1, 2, 3, 4, 5, 300}) {
      SCOPED_TRACE("a description of " + std::to_string(description.size()) + ", " +
                   std::to_string(size) + " bytes");
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
      std::string error;
      const std::optional<std::string> made =
          WithXiphPictures(packet, {{bytes, "image/png", 3, description}}, &error);
      ASSERT_TRUE(made) << error;
      const std::string key = "METADATA_BLOCK_PICTURE=";
      const size_t at = made->find(key);
      ASSERT_NE(at, std::string::npos);
      const size_t length = static_cast<uint8_t>((*made)[at - 4]) |
                            static_cast<uint8_t>((*made)[at - 3]) << 8;
      const std::string text = made->substr(at + key.size(), length - key.size());
      const TagLib::ByteVector block =
          TagLib::ByteVector::fromBase64(TagLib::ByteVector(text.data(), text.size()));
      const std::string decoded(block.data(), block.size());
      ASSERT_EQ(decoded.size(), 32 + 9 + description.size() + size);
      EXPECT_EQ(decoded.substr(8, 9), "image/png");
      EXPECT_EQ(decoded.substr(21, description.size()), description);
      EXPECT_EQ(decoded.substr(decoded.size() - size), bytes);
    }
}

// An Ogg file's pictures are read without TagLib only where they are in their plainest form,
// and then read as TagLib reads them; in any other form (however TagLib reads it) they are left
// to TagLib. Comments crafted field by field into a real Ogg Vorbis file.
TEST(OggPages, PlainPicturesReadAsTheTagLibraryReadsThemOrAreLeftToIt) {
  const auto number = [](uint32_t value, bool little) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[little ? i : 3 - i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  const auto base64 = [](const std::string& bytes) {
    const TagLib::ByteVector text =
        TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())).toBase64();
    return std::string(text.data(), text.size());
  };
  // A FLAC picture block: its type, MIME type, description and bytes, with `extra` after them.
  const auto block = [&](uint32_t type, const std::string& mime, const std::string& description,
                         const std::string& bytes, const std::string& extra = "") {
    return number(type, false) + number(static_cast<uint32_t>(mime.size()), false) + mime +
           number(static_cast<uint32_t>(description.size()), false) + description +
           std::string(16, '\0') + number(static_cast<uint32_t>(bytes.size()), false) + bytes +
           extra;
  };
  const std::string png = ReadWholeFile(fs::path(SOURCE_DIR) / "fuzz/corpus/image/red.png").value();
  const std::string picture =
      "METADATA_BLOCK_PICTURE=" + base64(block(3, "image/png", "front", png));
  std::string padded = png;  // a picture whose block's base64 ends in padding
  while (block(3, "image/png", "", padded).size() % 3 == 0) padded += 'x';
  const std::string unpadded = base64(block(3, "image/png", "", padded));
  const struct {
    const char* what;
    std::vector<std::string> fields;
    bool plain;
  } cases[] = {
      {"no picture", {"TITLE=t"}, true},
      {"a picture among other fields", {"TITLE=t", picture, "ALBUM=a"}, true},
      {"two pictures",
       {picture, "METADATA_BLOCK_PICTURE=" + base64(block(0, "image/jpeg", "", "\xFF\xD8\xFF"))},
       true},
      {"a key in lower case", {"metadata_block_picture=" + picture.substr(23)}, true},
      {"an old COVERART field", {"COVERART=" + base64(png), "COVERARTMIME=image/png"}, false},
      {"base64 without its padding",
       {"METADATA_BLOCK_PICTURE=" + unpadded.substr(0, unpadded.find_last_not_of('=') + 1)},
       false},
      {"base64 with bits past its bytes", {picture.substr(0, picture.size() - 2) + "B="}, false},
      {"base64 cut by a line break", {picture.substr(0, 40) + "\n" + picture.substr(40)}, false},
      {"a description not in ASCII",
       {"METADATA_BLOCK_PICTURE=" + base64(block(3, "image/png", "caf\xC3\xA9", png))}, false},
      {"bytes past the picture's",
       {"METADATA_BLOCK_PICTURE=" + base64(block(3, "image/png", "", png, "more"))}, false},
      {"a type past the known ones",
       {"METADATA_BLOCK_PICTURE=" + base64(block(21, "image/png", "", png))}, false},
  };
  TestDrive drive;
  const std::string sample = ReadWholeFile(Sample("ogg")).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string comment = std::string("\x03vorbis", 7) + number(6, true) + "vendor" +
                          number(static_cast<uint32_t>(c.fields.size()), true);
    for (const std::string& field : c.fields)
      comment += number(static_cast<uint32_t>(field.size()), true) + field;
    comment += '\x01';
    const std::optional<std::string> file = WithOggPacket(sample, 1, comment);
    ASSERT_TRUE(file);
    const fs::path path = drive.Path("crafted.ogg");
    WriteWholeFile(path, *file);
    AudioTags tags;
    std::vector<EmbeddedPicture> byTagLib;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(path.string(), &tags, &byTagLib, &error)) << error;
    // Each picture is read out of the file as TagLib lists it, by either reading.
    for (const EmbeddedPicture& listed : byTagLib) {
      const std::optional<std::string> out = ReadAudioPicture(path.string(), listed);
      ASSERT_TRUE(out);
      EXPECT_EQ(ContentHash(*out), listed.hash);
    }
    std::vector<std::string> bytes;
    const std::optional<std::vector<FilePicture>> plain = PlainOggPictures(*file, &bytes);
    ASSERT_EQ(plain.has_value(), c.plain);
    // Read and laid out anew where it stands on pages of one segment each (255 bytes), most
    // fields and some fields' lengths across pages, the comment is read and written as it is in
    // one piece.
    const std::string paged =
        OggStream({OggPacket(sample, 0).value(), comment, OggPacket(sample, 2).value()}, 1, true);
    std::vector<std::string> pagedBytes;
    EXPECT_EQ(PlainOggPictures(paged, &pagedBytes).has_value(), c.plain);
    EXPECT_EQ(pagedBytes, bytes);
    size_t removed = 0, pagedRemoved = 0;
    std::vector<std::string> units;
    const std::optional<std::string> laid =
        WithOggPictures(paged, {}, &error, &pagedRemoved, &units);
    ASSERT_TRUE(laid) << error;
    std::vector<std::pair<size_t, size_t>> taken;
    EXPECT_EQ(OggPacket(*laid, 1), WithXiphPictures(comment, {}, &error, &removed, &taken));
    EXPECT_EQ(pagedRemoved, removed);
    ASSERT_EQ(units.size(), taken.size());
    for (size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(units[i], comment.substr(taken[i].first, taken[i].second));
    if (!plain) continue;
    std::vector<EmbeddedPicture> read;
    for (const FilePicture& each : *plain)
      read.push_back({each.mime, each.type, each.description, each.bytes.size(),
                      ContentHash(each.bytes)});
    EXPECT_EQ(read, byTagLib);
    for (size_t i = 0; i < bytes.size(); ++i) {
      size_t seen = 0;
      EXPECT_EQ(PlainOggPicture(*file, [&](const FilePicture&) { return seen++ == i; }), bytes[i]);
    }
  }
}

// A file made keeps its audio when its codec's header and the end of its stream are as they
// were, its pages whole.
TEST(OggPages, AudioIsKeptWhenItsHeaderAndItsEndAreAsTheyWere) {
  const std::vector<std::string> packets = {std::string(30, 'h'), std::string(700, 'c'),
                                            std::string(900, 'a'), std::string(40, 'b')};
  const std::string stream = OggStream(packets, 3, true);
  const std::string commented = WithOggPacket(stream, 1, std::string(5000, 'x')).value();
  EXPECT_TRUE(OggAudioKept(stream, commented));
  EXPECT_FALSE(OggAudioKept(stream, WithOggPacket(stream, 0, std::string(30, 'H')).value()))
      << "another header";
  // The last page with another granule position, summed anew.
  const size_t last = commented.rfind("OggS");
  const std::string lacing =
      commented.substr(last + 27, static_cast<uint8_t>(commented[last + 26]));
  uint32_t sequence = 0;
  for (int i = 3; i >= 0; --i)
    sequence = sequence << 8 | static_cast<uint8_t>(commented[last + 18 + i]);
  const std::string ended =
      commented.substr(0, last) + OggPageBytes(static_cast<uint8_t>(commented[last + 5]), 301,
                                               sequence, lacing,
                                               commented.substr(last + 27 + lacing.size()));
  EXPECT_TRUE(OggPagesProblem(ended) == std::nullopt);
  EXPECT_FALSE(OggAudioKept(stream, ended)) << "another end";
  EXPECT_FALSE(OggAudioKept(stream, commented.substr(0, commented.size() - 1))) << "cut short";
}

TEST(OggPages, APacketIsReplacedWhateverPagesItAndItsNeighboursSpan) {
  const auto bytes = [](size_t size, char fill) {
    std::string made(size, fill);
    for (size_t i = 0; i < size; i += 7) made[i] = static_cast<char>(i);
    return made;
  };
  const std::vector<std::string> packets = {bytes(30, 'a'),  bytes(700, 'b'), bytes(600, 'c'),
                                            bytes(40, 'd'),  bytes(255, 'e'), bytes(0, 'f'),
                                            bytes(900, 'g')};
  const struct {
    size_t segments;
    bool firstAlone;
    size_t newSize;
  } cases[] = {
      {3, true, 5000}, {3, true, 10}, {3, true, 510}, {3, true, 700}, {3, false, 70000},
      {255, false, 1}, {255, true, 200000}, {2, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segments) + " segments a page, a packet of " +
                 std::to_string(c.newSize));
    const std::string stream = OggStream(packets, c.segments, c.firstAlone);
    ASSERT_EQ(OggPagesProblem(stream), std::nullopt);
    const std::string comment = bytes(c.newSize, 'x');
    const std::optional<std::string> made = WithOggPacket(stream, 1, comment);
    ASSERT_TRUE(made);
    EXPECT_EQ(OggPagesProblem(*made), std::nullopt);
    for (size_t p = 0; p < packets.size(); ++p)
      EXPECT_EQ(OggPacket(*made, p), p == 1 ? comment : packets[p]) << "packet " << p;
    EXPECT_EQ(OggPacket(*made, packets.size()), std::nullopt);
    // In part, from anywhere in it, across pages.
    for (const size_t from : {size_t{0}, std::min<size_t>(1, c.newSize), c.newSize / 2, c.newSize})
      for (const size_t length : {size_t{0}, size_t{1}, size_t{300}, c.newSize})
        EXPECT_EQ(OggPacket(*made, 1, from, length), comment.substr(from, length))
            << from << " " << length;
    EXPECT_EQ(OggPacket(*made, 1, c.newSize + 1, 1), std::nullopt);
    // Page by page: the granule where no packet ends is -1; the last page ends the stream, with
    // the granule it had.
    const auto granules = [](const std::string& file) {
      std::vector<uint64_t> found;
      size_t at = 0;
      int lastFlags = 0;
      for (; at < file.size();) {
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | static_cast<uint8_t>(file[at + 6 + i]);
        const size_t count = static_cast<uint8_t>(file[at + 26]);
        size_t length = 27 + count;
        bool ends = false;
        for (size_t i = 0; i < count; ++i) {
          length += static_cast<uint8_t>(file[at + 27 + i]);
          ends = ends || static_cast<uint8_t>(file[at + 27 + i]) < 255;
        }
        EXPECT_EQ(granule == ~uint64_t{0}, !ends) << "the page at " << at;
        if (ends) found.push_back(granule);
        lastFlags = static_cast<uint8_t>(file[at + 5]);
        at += length;
      }
      EXPECT_TRUE(lastFlags & 4) << "the last page does not end the stream";
      return found;
    };
    const std::vector<uint64_t> before = granules(stream), after = granules(*made);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), before.back());
    // The first page, alone with the first packet, stays byte for byte.
    if (c.firstAlone) {
      EXPECT_EQ(made->substr(0, 27 + 1 + 30), stream.substr(0, 27 + 1 + 30));
    }
  }
  // A damaged stream, or one without such a packet, gives nothing.
  const std::string stream = OggStream(packets, 3, true);
  EXPECT_EQ(WithOggPacket(stream, packets.size(), "x"), std::nullopt);
  EXPECT_EQ(WithOggPacket(stream.substr(0, stream.size() - 1), 1, "x"), std::nullopt);
}

}  // namespace
