// The built program, run as a user runs it, on a scratch drive.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_run.h"
#include "files/library_lock.h"
#include "files/whole_file.h"
#include "library/image_store.h"

namespace fs = std::filesystem;

namespace {

const std::string kFailure = "Failed to initialize iTunes Error\n";
const std::string kStartup = kStartupLines;
const std::string kHeader = "    Name" + std::string(36, ' ') + "Album" + std::string(12, ' ') +
                            "Artist\n";

// Two runs: A (art found on its second track) and B (its first track has two items).
const std::vector<TrackSpec> kTwoAlbums = {
    {1, "A", {}}, {2, "A", {"x"}}, {3, "B", {"y", "z"}}, {4, "B", {}}};
const std::map<int, std::vector<std::string>> kTwoAlbumsAfter = {
    {1, {"x"}}, {2, {"x"}}, {3, {"y"}}, {4, {"y"}}};
std::string TwoAlbumsRows() {
  std::string rows;
  for (const char* row : {"1   Track 1|A", "2   Track 2|A", "3   Track 3|B", "4   Track 4|B"}) {
    const std::string text = row;
    const size_t bar = text.find('|');
    rows += text.substr(0, bar) + std::string(33, ' ') + text.substr(bar + 1) +
            std::string(10, ' ') + "Artist\n";
  }
  return rows;
}

TEST(Program, WithoutThePlayerSaysSoAndMakesNothing) {
  TestDrive drive;
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kFailure);
  EXPECT_EQ(run.err,
            "player: C:\\Player\\library.json does not exist: the player is not installed\n" +
                std::string(kNotInstalledLine));
  EXPECT_FALSE(fs::exists(drive.Path("Image")));
}

TEST(Program, AnUnreadableLibraryIsReportedAndLeftAsItIs) {
  const std::string longText(100000, 'x');
  const struct {
    const char* what;
    const char* says;  // in the one message on standard error
    std::string library;
    void (*prepare)(const TestDrive&);
  } cases[] = {
      {"an empty file", "is not valid JSON", "", nullptr},
      {"not JSON", "is not valid JSON", R"({"tracks": [)", nullptr},
      {"a list, not an object", "is not an object with a \"tracks\" list",
       R"([{"id": 1}])", nullptr},
      {"no track list", "is not an object with a \"tracks\" list", R"({"current": null})", nullptr},
      {"an id that is not a number", "track 1 of the list has no \"id\" that is a 32-bit integer",
       R"({"tracks": [{"id": "7"}]})", nullptr},
      {"an id past 32 bits", "has no \"id\" that is a 32-bit integer",
       R"({"tracks": [{"id": 2147483648}]})", nullptr},
      {"an id below 32 bits", "has no \"id\" that is a 32-bit integer",
       R"({"tracks": [{"id": -2147483649}]})", nullptr},
      {"a name that is not text", "has a \"name\" that is neither a string nor null",
       R"({"tracks": [{"id": 1, "name": 5}]})", nullptr},
      {"an album artist that is not text", "has a \"albumArtist\" that is neither a string",
       R"({"tracks": [{"id": 1, "albumArtist": ["A"]}]})", nullptr},
      {"a compilation that is not true or false",
       "has a \"compilation\" that is not true or false",
       R"({"tracks": [{"id": 1, "compilation": 1}]})", nullptr},
      {"artwork that is not a list", "has an \"artwork\" that is not a list",
       R"({"tracks": [{"id": 1, "artwork": "x.jpg"}]})", nullptr},
      {"a repeat that is not true or false", "has a \"repeat\" that is neither true nor false",
       R"({"repeat": "yes", "tracks": []})", nullptr},
      {"the same id twice", "has track id 1 more than once",
       R"({"tracks": [{"id": 1}, {"id": 1}]})", nullptr},
      {"a current track not in the list", "has a \"current\" track 2 that is not in the list",
       R"({"current": 2, "tracks": [{"id": 1}]})", nullptr},
      {"a lone surrogate", "is not valid JSON",
       R"({"tracks": [{"id": 1, "name": "\ud800"}]})", nullptr},
      {"a number past a double's range", "is not valid JSON",
       R"({"tracks": [], "x": 11e10419})", nullptr},
      {"bytes that are not UTF-8", "is not valid JSON",
       "{\"tracks\": [{\"id\": 1, \"name\": \"\xC3\x28\"}]}", nullptr},
      {"lists nested 100,000 deep", "nests lists or objects more than 64 deep",
       R"({"tracks": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       nullptr},
      {"an unterminated string of 100,000 characters", "is not valid JSON",
       R"({"tracks": [{"id": 1, "name": ")" + longText, nullptr},
      {"a missing image", "which is missing",
       R"({"tracks": [{"id": 1, "artwork": ["Art/none.jpg"]}]})", nullptr},
      {"a missing image named with control characters",
       R"(names artwork "Art/\u001b]0;x\u0007\x7f\xc2\x9b.jpg", which is missing)",
       R"({"tracks": [{"id": 1, "artwork": ["Art/\u001b]0;x\u0007\u007f\u009b.jpg"]}]})", nullptr},
      {"a file that is no image", "which is not an image (JPEG, PNG, GIF, WebP or BMP)",
       R"({"tracks": [{"id": 1, "artwork": ["library.json"]}]})", nullptr},
      {"an image path that is a folder", "which is not a file",
       R"({"tracks": [{"id": 1, "artwork": ["Art"]}]})",
       [](const TestDrive& drive) { drive.Write("Player/Art/x.jpg", ImageBytes("x")); }},
      {"an absolute image path", "which is not inside C:\\Player",
       R"({"tracks": [{"id": 1, "artwork": ["/etc/passwd"]}]})", nullptr},
      {"an image path on a drive", "which is not inside C:\\Player",
       R"({"tracks": [{"id": 1, "artwork": ["C:\\x.jpg"]}]})", nullptr},
      {"an image path that climbs out", "which is not inside C:\\Player",
       R"({"tracks": [{"id": 1, "artwork": ["Art/../../x.jpg"]}]})",
       [](const TestDrive& drive) { drive.Write("x.jpg", ImageBytes("x")); }},
      {"an image linked from outside", "which is outside C:\\Player",
       R"({"tracks": [{"id": 1, "artwork": ["Art/link.jpg"]}]})",
       [](const TestDrive& drive) {
         drive.Write("outside.jpg", ImageBytes("x"));
         fs::create_directories(drive.Path("Player/Art"));
         fs::create_symlink(drive.Path("outside.jpg"), drive.Path("Player/Art/link.jpg"));
       }},
  };
  for (const auto& c : cases) {
    TestDrive drive;
    if (c.prepare) c.prepare(drive);
    drive.Write("Player/library.json", c.library);
    const ProgramRun run = RunBatch(drive);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, kFailure) << c.what;
    EXPECT_EQ(run.err.rfind("player: C:\\Player\\library.json ", 0), 0u) << c.what << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << c.what << run.err;
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), kCannotStartLine) << c.what;
    EXPECT_LT(run.err.size(), 400u) << c.what;
    EXPECT_EQ(drive.Read("Player/library.json"), c.library) << c.what;
    EXPECT_FALSE(fs::exists(drive.Path("Image"))) << c.what;
  }
}

// Many image files are looked at on two threads; the message still names the first bad one.
TEST(Program, NamesTheFirstBadImageAmongMany) {
  TestDrive drive;
  nlohmann::json tracks = nlohmann::json::array();
  for (int id = 1; id <= 600; ++id) {
    const std::string path = "Art/" + std::to_string(id) + ".jpg";
    tracks.push_back({{"id", id}, {"artwork", {path}}});
    if (id != 302 && id != 401) drive.Write("Player/" + path, ImageBytes(path));
  }
  drive.Write("Player/library.json", nlohmann::json{{"tracks", tracks}}.dump());
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.out, kFailure);
  EXPECT_EQ(run.err,
            "player: C:\\Player\\library.json names artwork \"Art/302.jpg\", which is missing; "
            "the player cannot start\n" + std::string(kCannotStartLine));
}

// Valid data a player may hold, however odd: the run is the one the rules give.
// `count` tracks in albums of `albumSize`, the third track of each album with one image.
std::vector<ModelTrack> AlbumsOf(int32_t count, int32_t albumSize) {
  std::vector<ModelTrack> tracks;
  for (int32_t id = 1; id <= count; ++id) {
    const int32_t album = (id - 1) / albumSize;
    tracks.push_back({id, id, "Track", "Album " + std::to_string(album), "Artist",
                      id % albumSize == 3 ? std::vector<std::string>{"a" + std::to_string(album)}
                                          : std::vector<std::string>{}});
  }
  return tracks;
}

TEST(Program, HandlesLongTextsNulCharactersAndCharactersPastTheBasicPlane) {
  const std::string huge(100000, 'n');
  const std::vector<ModelTrack> tracks = {
      {1, 1, huge, huge, huge, {}},
      {2, 2, std::string("a\0b", 3), huge + "tail", "\U0001F3B5", {"x"}},
      {3, 3, "\U0001F3B5 \u00e9", "\U0001F3B5", "", {"y"}},
      {4, 4, "", "\U0001F3B5", std::nullopt, {}},
  };
  TestDrive drive;
  drive.WriteLibrary(tracks, 1);
  const ProgramRun run = RunBatch(drive);
  const ModelOutcome expected = ExpectedPass(tracks, 0, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kStartup + kHeader + expected.rows);
  const std::map<int, std::vector<std::string>> artwork = {
      {1, expected.artwork[0]}, {2, expected.artwork[1]}, {3, expected.artwork[2]},
      {4, expected.artwork[3]}};
  EXPECT_EQ(drive.Artwork(), artwork);
  EXPECT_EQ(expected.rowIds, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(Program, SettlesEveryRunAndWritesTheTableToConsoleAndFile) {
  for (const bool imageFolderPresent : {false, true}) {
    SCOPED_TRACE(imageFolderPresent ? "folder left by an earlier run" : "fresh drive");
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    if (imageFolderPresent) {
      drive.Write("Image/ArtworkSummary.txt", std::string(5000, '#'));
      drive.Write("Image/ItunesAlbumImage.jpg", ImageBytes("stale"));
      drive.Write("Image/keep.txt", "mine");
    }
    const ProgramRun run = RunBatch(drive);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");  // also where leaked objects or strings would be reported
    EXPECT_EQ(run.out, kStartup + kHeader + TwoAlbumsRows());
    EXPECT_EQ(drive.Read("Image/ArtworkSummary.txt"), kHeader + TwoAlbumsRows());
    EXPECT_FALSE(fs::exists(drive.Path("Image/ItunesAlbumImage.jpg")));
    EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
    if (imageFolderPresent) {
      EXPECT_EQ(drive.Read("Image/keep.txt"), "mine");
    }
  }
}

TEST(Program, KeepsTheLibrarysOwnFieldsAndLayoutAndRecordsTheCurrentTrack) {
  const struct {
    const char* what;
    int indent;
    char indentChar;
    const char* lineEnd;  // between lines and, when `finalLineEnd`, after the last
    bool finalLineEnd;
  } layouts[] = {{"one line", -1, ' ', "\n", false},
                 {"one line and a line end", -1, ' ', "\n", true},
                 {"no indent", 0, ' ', "\n", true},
                 {"four spaces", 4, ' ', "\n", false},
                 {"tabs", 1, '\t', "\n", true},
                 {"CR LF line ends", 2, ' ', "\r\n", true}};
  using Json = nlohmann::ordered_json;
  // `document` laid out as `layout` says.
  auto text = [](const Json& document, const auto& layout) {
    std::string text = document.dump(layout.indent, layout.indentChar);
    std::string laidOut;
    for (const char c : text)
      laidOut += c == '\n' ? std::string(layout.lineEnd) : std::string(1, c);
    return laidOut + (layout.finalLineEnd ? layout.lineEnd : "");
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    auto library = Json::parse(*drive.Read("Player/library.json"));
    library["version"] = 3;
    library["meta"] = Json::parse(R"({"a": [1, -2.5, {"b": null}], "e": {}, "f": [], "t": true})");
    library["tracks"][0]["rating"] = 5;
    library["tracks"][0]["tags"] = Json::parse(R"(["x", {"y": [1.5e300]}])");
    library["tracks"][1]["name"] = "Caf\u00e9 \"q\" \\ \n\t\u0001\u007f";
    library["tracks"][2] = Json::parse(R"({"name": "Three", "extra": {}, "artwork": ["Art/y.jpg",
        "Art/z.jpg"], "id": 3, "album": "B"})");
    drive.Write("Player/library.json", text(library, layout));
    RunBatch(drive);
    const std::string written = drive.Read("Player/library.json").value_or("");
    auto after = Json::parse(written);
    EXPECT_EQ(written, text(after, layout));  // laid out as it was
    EXPECT_EQ(after["current"], 4);
    // Everything but the artwork and the current track is as it was, in its order.
    after["current"] = library["current"];
    for (size_t i = 0; i < 4; ++i) after["tracks"][i]["artwork"] = library["tracks"][i]["artwork"];
    EXPECT_EQ(after.dump(), library.dump());
  }
}

// A track written without "artwork" has no items; the ones it is given are written back.
TEST(Program, WritesTheArtworkATrackGetsEvenWithoutTheField) {
  TestDrive drive;
  drive.Write("Player/Art/x.jpg", ImageBytes("x"));
  drive.Write("Player/library.json",
              R"({"current": 1, "tracks": [{"id": 1, "album": "X", "artwork": ["Art/x.jpg"]},
                  {"id": 2, "album": "X"}, {"id": 3, "album": "X"}, {"id": 4, "album": "Y"}]})");
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(drive.Artwork(), (std::map<int, std::vector<std::string>>{
                                 {1, {"x"}}, {2, {"x"}}, {3, {"x"}}, {4, {}}}));
  const auto library = nlohmann::ordered_json::parse(*drive.Read("Player/library.json"));
  EXPECT_FALSE(library["tracks"][3].contains("artwork")) << "a track left as it was stays so";
}

// Takes away every user's right to write on `drive` (and in its folders).
void MakeReadOnly(const TestDrive& drive) {
  const fs::perms readOnly = fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                 fs::perms::others_write);
  for (const auto& entry : fs::recursive_directory_iterator(drive.root))
    if (!entry.is_symlink()) fs::permissions(entry.path(), readOnly);
  fs::permissions(drive.root, readOnly);
}

TEST(Program, FileSystemFaultsLoseNothing) {
  // Without the temporary image each run keeps its artwork, the found track's extra items too.
  const std::map<int, std::vector<std::string>> kept = {
      {1, {}}, {2, {"x"}}, {3, {"y", "z"}}, {4, {}}};
  const std::string table = kHeader + TwoAlbumsRows();
  const struct {
    const char* what;
    void (*prepare)(const TestDrive&);
    bool unprivileged;
    std::optional<std::string> summary;  // what C:\Image\ArtworkSummary.txt holds after
    bool artworkChanged;
    std::string err;  // what standard error says, its last line to the end or the start of one
  } cases[] = {
      {"C:\\Image is a file",
       [](const TestDrive& drive) { drive.Write("Image", "mine"); }, false, std::nullopt, false,
       "artwork-batch: C:\\Image cannot be made, so every track keeps its artwork (0x800700B7: "
       "it exists already)\n"},
      {"C:\\Image cannot be made",
       [](const TestDrive& drive) {
         drive.Write("blocker", "a file");
         fs::create_directory_symlink(drive.Path("blocker/Image"), drive.Path("Image"));
       },
       false, std::nullopt, false,
       "artwork-batch: C:\\Image cannot be made, so every track keeps its artwork (0x800700B7: "
       "it exists already)\n"},
      {"the temporary image's path is a folder",
       [](const TestDrive& drive) {
         fs::create_directories(drive.Path("Image/ItunesAlbumImage.jpg"));
       },
       false, table, false,
       "artwork-batch: the album \"A\" keeps its artwork: its image could not be saved to "
       "C:\\Image\\ItunesAlbumImage.jpg (0x80070005: access is denied)\n"
       "artwork-batch: the album \"B\" keeps its artwork: its image could not be saved to "
       "C:\\Image\\ItunesAlbumImage.jpg (0x80070005: access is denied)\n"},
      {"the compared item's path is a folder: tracks with items of their own keep them",
       [](const TestDrive& drive) {
         fs::create_directories(drive.Path("Image/ItunesAlbumCompare.jpg"));
       },
       false, table, true,
       "artwork-batch: the track \"Track 2\" (ID 2) keeps its own artwork: its artwork could not "
       "be saved to C:\\Image\\ItunesAlbumCompare.jpg to be compared (0x80070005: access is "
       "denied)\n"},
      {"the summary file is read-only",
       [](const TestDrive& drive) {
         drive.Write("Image/ArtworkSummary.txt", "old");
         OpenToEveryone(drive);
         fs::permissions(drive.Path("Image/ArtworkSummary.txt"), fs::perms::owner_read |
                                                                     fs::perms::group_read |
                                                                     fs::perms::others_read);
       },
       true, "old", true, ""},
      {"the drive is read-only", MakeReadOnly, true, std::nullopt, false,
       "artwork-batch: C:\\Image cannot be made, so every track keeps its artwork (0x80070005: "
       "access is denied)\n"
       "player: C:\\Player\\library.json was not written back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    const std::optional<std::string> library = drive.Read("Player/library.json");
    c.prepare(drive);
    const std::optional<std::string> imageFile = drive.Read("Image");
    RunOptions options;
    options.unprivileged = c.unprivileged;
    const ProgramRun run = RunBatch(drive, options);
    OpenToEveryone(drive);  // so that the drive can be cleared away

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kStartup + table);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
              std::count(c.err.begin(), c.err.end(), '\n') + (c.err.empty() || c.err.back() == '\n' ? 0 : 1))
        << run.err;
    EXPECT_EQ(drive.Read("Image/ArtworkSummary.txt"), c.summary);
    EXPECT_EQ(drive.Read("Image"), imageFile);  // a file in the folder's place is left alone
    EXPECT_FALSE(fs::exists(drive.Path("Image/ItunesAlbumImage.jpg")) &&
                 !fs::is_directory(drive.Path("Image/ItunesAlbumImage.jpg")));
    if (c.err.find("player: ") != std::string::npos) {  // the library is as it was
      EXPECT_EQ(drive.Read("Player/library.json"), library);
    } else {
      EXPECT_EQ(drive.Artwork(), c.artworkChanged ? kTwoAlbumsAfter : kept);
    }
  }
}

// A full disk under C:\\Image: no run's image can be saved, so every track keeps its artwork,
// and each album says so with the reason. C:\\Image is a small file system of its own, mounted
// in a mount namespace of the test's.
TEST(Program, AFullDiskIsSaidAlbumByAlbum) {
  TestDrive drive;
  LibraryLayout layout;
  layout.imageSize = 64 * 1024;
  WriteLibrary(drive.root, InFull(kTwoAlbums), 1, layout);
  fs::create_directories(drive.Path("Image"));
  const std::string script = "mount -t tmpfs -o size=4k none '" + drive.Path("Image").string() +
                             "' && cd '" + drive.root.string() + "' && DRIVE_C='" +
                             drive.root.string() + "' '" + ARTWORK_BATCH + "'";
  const ProgramRun run =
      RunProgram("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script}, drive.Path("run"));
  if (run.out.find(kStartupLines) == std::string::npos)
    GTEST_SKIP() << "no small file system could be mounted: " << run.err;
  EXPECT_EQ(run.err,
            "artwork-batch: the album \"A\" keeps its artwork: its image could not be saved to "
            "C:\\Image\\ItunesAlbumImage.jpg (0x80070070: the disk is full)\n"
            "artwork-batch: the album \"B\" keeps its artwork: its image could not be saved to "
            "C:\\Image\\ItunesAlbumImage.jpg (0x80070070: the disk is full)\n");
  EXPECT_EQ(drive.Artwork(), (std::map<int, std::vector<std::string>>{
                                 {1, {}}, {2, {"x"}}, {3, {"y", "z"}}, {4, {}}}));
}

// The player puts a new file at the temporary image's path, whatever was there: a link is
// replaced, not written through, and a pipe does not hold up the run.
TEST(Program, ReplacesWhatLiesAtTheTemporaryImagePathWithoutWritingThroughIt) {
  const struct {
    const char* what;
    void (*prepare)(const TestDrive&);
  } cases[] = {
      {"a symbolic link to a file of the user's",
       [](const TestDrive& drive) {
         fs::create_directories(drive.Path("Image"));
         fs::create_symlink(drive.Path("mine.txt"), drive.Path("Image/ItunesAlbumImage.jpg"));
       }},
      {"a hard link to one of the player's images (y, which the first run does not save)",
       [](const TestDrive& drive) {
         fs::create_directories(drive.Path("Image"));
         fs::create_hard_link(drive.Path("Player/Art/y.jpg"),
                              drive.Path("Image/ItunesAlbumImage.jpg"));
       }},
      {"a named pipe",
       [](const TestDrive& drive) {
         fs::create_directories(drive.Path("Image"));
         ASSERT_EQ(mkfifo(drive.Path("Image/ItunesAlbumImage.jpg").c_str(), 0644), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    drive.Write("mine.txt", "mine");
    c.prepare(drive);
    const ProgramRun run = RunBatch(drive);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kStartup + kHeader + TwoAlbumsRows());
    EXPECT_EQ(drive.Read("mine.txt"), "mine");
    EXPECT_EQ(drive.Read("Player/Art/y.jpg"), ImageBytes("y"));
    EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive.Path("Image/ItunesAlbumImage.jpg"))));
  }
}

// The player saves an image file of its own as a second name of that file (no byte copied), or
// as a copy where it cannot link (another file system); a link among its images is followed to
// its file. What lay at the path is replaced, never written through, and the player's own
// writes there later leave the image as it was. An image added back from the path is known to
// be the image only while the path still names that file.
TEST(ImageStore, SavesItsImagesAsSecondNamesThatNothingWritesThrough) {
  TestDrive drive;
  drive.Write("Player/Art/a.jpg", ImageBytes("a"));
  drive.Write("Player/Art/b.jpg", ImageBytes("b"));
  fs::create_symlink("a.jpg", drive.Path("Player/Art/link.jpg"));
  drive.Write("mine.txt", "mine");
  fs::create_directories(drive.Path("Image/folder.jpg"));
  fs::create_hard_link(drive.Path("mine.txt"), drive.Path("Image/saved.jpg"));
  ImageStore images(drive.Path("Player").string(), nullptr);
  const std::string saved = drive.Path("Image/saved.jpg").string();

  ASSERT_TRUE(images.SaveFile("Art/link.jpg", saved));
  EXPECT_EQ(drive.Read("mine.txt"), "mine");
  EXPECT_FALSE(fs::is_symlink(saved));
  EXPECT_TRUE(fs::equivalent(saved, drive.Path("Player/Art/a.jpg")));
  EXPECT_EQ(images.LinkedAt(saved), "Art/link.jpg");

  // Another file with the same bytes put there: no longer the image, though known by its bytes.
  fs::remove(saved);
  drive.Write("Image/saved.jpg", ImageBytes("a"));
  EXPECT_EQ(images.LinkedAt(saved), std::nullopt);
  EXPECT_EQ(images.Store(ImageBytes("a"), "image/jpeg", saved), "Art/link.jpg");

  ASSERT_TRUE(images.SaveFile("Art/b.jpg", saved));
  ASSERT_TRUE(images.Save("other bytes", saved));
  EXPECT_EQ(drive.Read("Player/Art/b.jpg"), ImageBytes("b"));
  EXPECT_EQ(images.LinkedAt(saved), std::nullopt);

  int error = -1;
  EXPECT_FALSE(images.SaveFile("Art/a.jpg", drive.Path("Image/folder.jpg").string(), &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_FALSE(images.SaveFile("Art/missing.jpg", saved, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(drive.Read("Image/saved.jpg"), "other bytes");
  EXPECT_EQ(drive.Read("Player/Art/a.jpg"), ImageBytes("a"));

  // From another file system the bytes are copied.
  const fs::path shared = "/dev/shm";
  struct stat there, here;
  if (stat(shared.c_str(), &there) == 0 && stat(drive.Path("Image").c_str(), &here) == 0 &&
      there.st_dev != here.st_dev) {
    const fs::path elsewhere = shared / ("artwork-test-" + std::to_string(getpid()) + ".jpg");
    WriteWholeFile(elsewhere, ImageBytes("c", 300000));
    EXPECT_EQ(LinkOrCopyFile(elsewhere.string(), saved), 300000u);
    EXPECT_EQ(drive.Read("Image/saved.jpg"), ImageBytes("c", 300000));
    EXPECT_FALSE(fs::equivalent(saved, elsewhere));
    fs::remove(elsewhere);
  }
}

// A pass that a failed player call ends says so, in one line on standard error, naming the
// call and what it returned; the console and the summary are as they were.
TEST(Program, SaysWhichPlayerCallEndedThePassEarly) {
  const struct {
    const char* fault;
    const char* says;
  } cases[] = {
      {"1:error", "the player's get_CurrentTrack failed (0x80004005)"},
      {"1:null", "the player's get_CurrentTrack gave no usable answer (0x00000000)"},
      {"2:error", "the player's get_TrackDatabaseID failed (0x80004005)"},
      {"3:error", "the player's get_Album failed (0x80004005)"},
      {"4:error", "the player's get_AlbumArtist failed (0x80004005)"},
      {"5:error", "the player's get_Compilation failed (0x80004005)"},
      {"6:error", "the player's get_Artist failed (0x80004005)"},
      {"7:error", "the player's get_Artwork failed (0x80004005)"},
      {"8:error", "the player's get_Count failed (0x80004005)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    const ProgramRun run = RunBatch(drive, {std::string("PLAYER_FAULT=") + c.fault});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kStartup + kHeader);
    EXPECT_EQ(run.err, std::string("artwork-batch: the pass ended early: ") + c.says + "\n");
  }
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  EXPECT_EQ(RunBatch(drive).err, "") << "a pass that reaches the end says nothing";
}

// A console that cannot be written (a pipe whose reader quit, as `| head -1` does, or a
// standard output closed at the start) loses the console's text and nothing else.
TEST(Program, AConsoleThatCannotBeWrittenLosesOnlyItsText) {
  for (const Console console : {Console::kPipeClosedEarly, Console::kClosed}) {
    SCOPED_TRACE(console == Console::kClosed ? "closed" : "a pipe closed early");
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    RunOptions options;
    options.console = console;
    const ProgramRun run = RunBatch(drive, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(drive.Read("Image/ArtworkSummary.txt"), kHeader + TwoAlbumsRows());
    EXPECT_FALSE(fs::exists(drive.Path("Image/ItunesAlbumImage.jpg")));
    EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
  }
}

// A symbolic link at library.json stays; the file it leads to takes the changes and keeps its
// permissions.
TEST(Program, WritesTheLibraryBackThroughASymbolicLink) {
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  fs::create_directories(drive.Path("Shelf"));
  fs::rename(drive.Path("Player/library.json"), drive.Path("Shelf/library.json"));
  fs::create_symlink("../Shelf/library.json", drive.Path("Player/library.json"));
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(drive.Path("Shelf/library.json"), kept);
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_symlink(drive.Path("Player/library.json")));
  EXPECT_EQ(fs::status(drive.Path("Shelf/library.json")).permissions(), kept);
  EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
  for (const char* folder : {"Player", "Shelf"})
    for (const auto& entry : fs::directory_iterator(drive.Path(folder)))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
          << entry.path() << " left behind";
}

// The new library.json is on disk before it takes the old one's name, and the name is on
// disk after: what strace sees the program do.
TEST(Program, FlushesTheNewLibraryToDiskBeforeAndItsNameAfterTheRename) {
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  const std::string log = drive.Path("syscalls").string();
  RunOptions options;
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot work traced
  const ProgramRun run = RunProgram(
      "/usr/bin/strace",
      {"-f", "-qq", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o", log, ARTWORK_BATCH},
      drive.root, options);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  std::istringstream in(drive.Read("syscalls").value_or(""));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  // The place of the first call at or after `from` that holds every one of `parts`, with what
  // it returned in `*result`; calls.size() when there is none.
  auto find = [&](size_t from, const std::vector<std::string>& parts,
                  std::string* result = nullptr) {
    for (size_t i = from; i < calls.size(); ++i) {
      bool all = true;
      for (const std::string& part : parts) all = all && calls[i].find(part) != std::string::npos;
      if (!all) continue;
      if (result) *result = calls[i].substr(calls[i].rfind("= ") + 2);
      return i;
    }
    return calls.size();
  };
  std::string file, folder;
  const size_t opened = find(0, {"openat(", "library.json.tmp-", "O_RDONLY"}, &file);
  const size_t fileSynced = find(opened, {"fsync(" + file + ")", "= 0"});
  const size_t renamed = find(fileSynced, {"rename", "library.json.tmp-", "/library.json\""});
  const size_t folderOpened = find(renamed, {"openat(", "/Player\", O_RDONLY"}, &folder);
  const size_t folderSynced = find(folderOpened, {"fsync(" + folder + ")", "= 0"});
  EXPECT_LT(folderSynced, calls.size()) << drive.Read("syscalls").value_or("");
  EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
}

// Two runs started together on one drive give what two runs in a row give: the second waits
// for the first. The player's images never pass from one run to the other.
TEST(Program, TwoRunsAtOnceComeOutAsTwoRunsInARow) {
  const std::vector<ModelTrack> tracks = AlbumsOf(3000, 10);
  auto files = [](const TestDrive& drive) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(drive.Path("Player")))
      names.insert(fs::relative(entry.path(), drive.root).string());
    return names;
  };
  TestDrive inARow;
  inARow.WriteLibrary(tracks, 1, true);
  for (int run = 0; run < 2; ++run) ASSERT_EQ(RunBatch(inARow).err, "");
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TestDrive drive;
    drive.WriteLibrary(tracks, 1, true);
    ProgramRun runs[2];
    auto start = [&](int run) {
      runs[run] = RunProgram(ARTWORK_BATCH, {}, drive.Path("run" + std::to_string(run)));
    };
    std::thread second(start, 1);
    start(0);
    second.join();
    for (const ProgramRun& run : runs) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out.rfind(kStartup + kHeader, 0), 0u) << "a run did not get the player";
    }
    EXPECT_EQ(drive.Read("Player/library.json"), inARow.Read("Player/library.json"));
    EXPECT_EQ(drive.Read("Image/ArtworkSummary.txt"), inARow.Read("Image/ArtworkSummary.txt"));
    EXPECT_EQ(files(drive), files(inARow)) << "an image stored that no track had";
  }
}

// While a player owns its library, another one, or player-library, keeps off it.
TEST(Program, ASecondPlayerOrADemoKeepsOffALibraryInUse) {
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  const std::string library = drive.Read("Player/library.json").value_or("");
  bool inUse = false;
  std::unique_ptr<LibraryLock> lock = LibraryLock::Take(drive.Path("Player").string(), &inUse);
  ASSERT_TRUE(lock);
  // Another process: this one owns the lock.
  const ProgramRun run = RunBatch(drive);
  EXPECT_EQ(run.out, kFailure);
  EXPECT_EQ(run.err,
            "player: C:\\Player\\library.json is in use by another player or program; the "
            "player cannot start\n" + std::string(kCannotStartLine));
  const ProgramRun demo = RunProgram(PLAYER_LIBRARY, {"demo"}, drive.root);
  EXPECT_EQ(demo.status, 1);
  EXPECT_NE(demo.err.find("a player is using"), std::string::npos) << demo.err;
  const ProgramRun import = RunProgram(PLAYER_LIBRARY, {"import", "--force", drive.root.string()},
                                      drive.Path("import"));
  EXPECT_EQ(import.status, 1);
  EXPECT_NE(import.err.find("a player is using"), std::string::npos) << import.err;
  const ProgramRun show = RunProgram(PLAYER_LIBRARY, {"show"}, drive.root);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("Track 4"), std::string::npos) << show.out;
  EXPECT_EQ(drive.Read("Player/library.json"), library);
  lock.reset();
  EXPECT_EQ(RunBatch(drive).err, "");
  EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
}

// Every file on `drive`, with its modification time and content.
std::map<fs::path, std::pair<fs::file_time_type, std::string>> DriveFiles(const TestDrive& drive) {
  std::map<fs::path, std::pair<fs::file_time_type, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(drive.root))
    if (entry.is_regular_file())
      files[entry.path()] = {entry.last_write_time(), ReadWholeFile(entry.path()).value_or("")};
  return files;
}

// player-library preview runs the pass on random libraries (album runs of look-alike albums,
// half without art, any start, players that go round) and writes nothing; what it says each
// track ends with is what a run then gives it.
TEST(Program, PlayerLibraryPreviewSaysWhatARunDoesAndWritesNothing) {
  const std::optional<std::string> albums[] = {std::nullopt, "", "A", "a", "B", "Caf\u00e9",
                                               "\u4E0A", "\u4F0A"};
  std::mt19937 random(20261213);
  for (int library = 0; library < 150; ++library) {
    SCOPED_TRACE("library " + std::to_string(library));
    std::vector<ModelTrack> tracks;
    const int count = 1 + random() % 10;
    while (static_cast<int>(tracks.size()) < count) {
      const std::optional<std::string> album = albums[random() % std::size(albums)];
      const bool albumHasArt = random() % 2 == 0;
      for (int run = 1 + random() % 4; run > 0 && static_cast<int>(tracks.size()) < count; --run) {
        ModelTrack track;
        track.id = 100 + static_cast<int32_t>(tracks.size());
        track.name = "Track " + std::to_string(track.id);
        track.album = album;
        for (int item = albumHasArt ? random() % 4 - (random() % 2) : 0; item > 0; --item)
          track.artwork.push_back(std::to_string(track.id) + "-" + std::to_string(item));
        tracks.push_back(track);
      }
    }
    TestDrive drive;
    const bool noCurrent = random() % 10 == 0;
    drive.WriteLibrary(tracks, noCurrent ? 0 : tracks[random() % tracks.size()].id, random() % 5 == 0);
    const auto files = DriveFiles(drive);
    const std::map<int, std::string> before =
        ShownArtwork(RunProgram(PLAYER_LIBRARY, {"show"}, drive.root).out);
    const ProgramRun preview =
        RunProgram(PLAYER_LIBRARY, {"preview"}, drive.root.string() + "-preview");
    EXPECT_EQ(preview.status, 0);
    EXPECT_EQ(preview.err, "");
    for (const auto& [file, stamp] : DriveFiles(drive)) {
      const auto was = files.find(file);
      EXPECT_TRUE(was != files.end() && was->second == stamp) << file << " written by preview";
    }
    EXPECT_EQ(DriveFiles(drive).size(), files.size());
    // A pass that ends early (a player that goes round, stepping back elsewhere) is foretold.
    const std::string err = RunBatch(drive).err;
    const size_t call = err.find("the player's ");
    EXPECT_EQ(call == std::string::npos ? "" : err.substr(call, err.rfind(" (") - call),
              preview.out.find("would end early") == std::string::npos
                  ? ""
                  : preview.out.substr(preview.out.find("the player's "),
                                       preview.out.find(".\n", preview.out.find("the player's ")) -
                                           preview.out.find("the player's ")));
    const std::map<int, std::string> after =
        ShownArtwork(RunProgram(PLAYER_LIBRARY, {"show"}, drive.root).out);
    std::map<int, std::string> expected = before;
    for (const auto& [id, artwork] : PreviewedArtwork(preview.out)) expected[id] = artwork;
    EXPECT_EQ(after, expected) << preview.out;
    if (noCurrent) {
      EXPECT_EQ(preview.out, "The player has no current track: a run would change nothing.\n");
    }
    if (HasFailure()) break;
  }
}

// Undo over tracks of the library's own: their artwork lists as they were; a track whose list
// changed since is left alone; the image files stay.
TEST(Program, UndoGivesTracksOfTheLibrarysOwnTheirArtworkListsBack) {
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  const auto before = drive.Artwork();
  ASSERT_EQ(RunBatch(drive).err, "");
  ASSERT_EQ(drive.Artwork(), kTwoAlbumsAfter);
  // Track 4 changed since: it takes another image.
  auto library = nlohmann::ordered_json::parse(*drive.Read("Player/library.json"));
  library["tracks"][3]["artwork"] = library["tracks"][2]["artwork"];
  library["tracks"][3]["artwork"].push_back(library["tracks"][1]["artwork"][0]);
  drive.Write("Player/library.json", library.dump(2));
  const auto changed = drive.Artwork();
  const ProgramRun undo = RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo");
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(undo.err, "player-library: left alone: track 4: its artwork changed since that run\n");
  auto expected = before;
  expected[4] = changed.at(4);
  EXPECT_EQ(drive.Artwork(), expected);
  EXPECT_EQ(RunProgram(PLAYER_LIBRARY, {"undo"}, drive.root.string() + "-undo").out,
            "No run to undo.\n");
}

// Every file under `root`, with its modification time and content.
std::map<fs::path, std::pair<fs::file_time_type, std::string>> Snapshot(const fs::path& root) {
  std::map<fs::path, std::pair<fs::file_time_type, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[entry.path()] = {entry.last_write_time(),
                           entry.is_regular_file() ? ReadWholeFile(entry.path()).value_or("") : ""};
  return files;
}

// A request for help (--help, -h or /?, among other arguments or alone) prints what the program
// does and changes nothing: no C:\ made where there is none, no file of a library touched.
// Other arguments are ignored: the run is a run.
TEST(Program, HelpChangesNothing) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"/?"}, {"x", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    const auto before = Snapshot(drive.root);
    const ProgramRun help = RunProgram(ARTWORK_BATCH, arguments, drive.root.string() + "-help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("artwork-batch: tidies the album artwork", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("C:\\Image\\ArtworkSummary.txt"), std::string::npos) << help.out;
    EXPECT_EQ(Snapshot(drive.root), before);
    fs::remove_all(drive.root);
    EXPECT_EQ(RunProgram(ARTWORK_BATCH, arguments, drive.root.string() + "-help").out, help.out);
    EXPECT_FALSE(fs::exists(drive.root)) << "C:\\ was made";
  }
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  const ProgramRun run = RunProgram(ARTWORK_BATCH, {"--verbose"}, drive.root.string() + "-run");
  EXPECT_EQ(run.out.rfind(kStartupLines, 0), 0u) << run.out;
  EXPECT_EQ(drive.Artwork(), kTwoAlbumsAfter);
}

// On a terminal whose locale is UTF-8 the console shows the table's bytes as the Latin-1
// characters they stand for, as a Windows console in a Western code page does; piped, on a
// terminal of another locale, and in the summary file, the bytes are as they were, the widths
// the same.
TEST(Program, AUtf8TerminalShowsTheTablesBytesAsTheirCharacters) {
  TestDrive drive;
  std::vector<ModelTrack> tracks = InFull({{1, "Caf\u00e9", {"x"}}});
  tracks[0].name = "Caf\u00e9 au lait";
  drive.WriteLibrary(tracks, 1);
  const std::string row = "1   Caf\xE9 au lait" + std::string(28, ' ') + "Caf\xE9" +
                          std::string(10, ' ') + "Artist";
  std::string shown = row;
  for (size_t at = 0; (at = shown.find('\xE9', at)) != std::string::npos; at += 2)
    shown.replace(at, 1, "\xC3\xA9");
  const auto onTerminal = [&](const std::string& locale) {
    RunOptions options;
    options.environment = {"LANG=" + locale, "LC_ALL=", "LC_CTYPE="};
    return RunProgram("/usr/bin/script", {"-qec", ARTWORK_BATCH, "/dev/null"},
                      drive.Path("script"), options).out;
  };
  const std::string utf8 = onTerminal("C.UTF-8");
  EXPECT_NE(utf8.find(shown + "\r\n"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find('\xE9'), std::string::npos) << "a byte left as it was";
  EXPECT_NE(drive.Read("Image/ArtworkSummary.txt")->find(row + "\n"), std::string::npos);
  const std::string plain = onTerminal("C");
  EXPECT_NE(plain.find(row + "\r\n"), std::string::npos) << plain;
  const ProgramRun piped = RunBatch(drive, {"LANG=C.UTF-8"});
  EXPECT_NE(piped.out.find(row + "\n"), std::string::npos) << piped.out;
}

// show lines its columns up by what a terminal shows: a wide character takes two columns, a
// combining mark none; a long title is cut to 40 columns (in preview 60), ending in "…".
TEST(Program, ShowLinesUpColumnsByWhatATerminalShows) {
  TestDrive drive;
  std::vector<ModelTrack> tracks = InFull({{1, "A", {"x"}}, {2, "A", {"x"}}, {3, "A", {"x"}},
                                           {4, "A", {"x"}}});
  // Each name, and how many more bytes than columns it takes once cut.
  const std::pair<std::string, size_t> names[] = {
      {"plain", 0},
      {"\u65E5\u672C\u8A9E", 3},  // three wide characters: 9 bytes, 6 columns
      {"Cafe\u0301", 2},            // e and a combining acute: 6 bytes, 4 columns
      {std::string(4118, 'n'), 2},  // 39 columns of it and "…" (3 bytes)
  };
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i].name = names[i].first;
  drive.WriteLibrary(tracks, 1);
  std::istringstream table(RunProgram(PLAYER_LIBRARY, {"show"}, drive.root).out);
  std::string header, line;
  std::getline(table, header);
  const size_t column = header.find("artwork");
  for (const auto& [name, extra] : names) {
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_EQ(line.find("Art/x.jpg"), column + extra) << line;
    EXPECT_LT(line.size(), 200u);
  }
  EXPECT_NE(line.find(std::string(39, 'n') + "\xE2\x80\xA6 "), std::string::npos) << line;
  // preview cuts a name at 60 columns.
  const std::string preview = RunProgram(PLAYER_LIBRARY, {"preview"}, drive.root).out;
  EXPECT_NE(preview.find("\"" + std::string(59, 'n') + "\xE2\x80\xA6\"\n"), std::string::npos)
      << preview.substr(0, 2000);
}

// player-library current: shows the track a run starts from, and sets it by position, id or
// album; what names no track is a wrong command that changes nothing.
TEST(Program, PlayerLibraryChoosesWhereTheNextRunStarts) {
  for (const char* where : {"3", "id:3", "album:B"}) {
    SCOPED_TRACE(where);
    TestDrive drive;
    drive.WriteLibrary(kTwoAlbums, 1);
    const ProgramRun shown = RunProgram(PLAYER_LIBRARY, {"current"}, drive.root);
    EXPECT_EQ(shown.out, "Current track: 1 of 4, id 1: \"Track 1\" on \"A\" by Artist\n");
    const ProgramRun set = RunProgram(PLAYER_LIBRARY, {"current", where}, drive.root);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Current track: 3 of 4, id 3: \"Track 3\" on \"B\" by Artist\n");
    std::istringstream table(RunProgram(PLAYER_LIBRARY, {"show"}, drive.root).out);
    std::string line, marked;
    while (std::getline(table, line))
      if (line.find(" * ") != std::string::npos) marked += line.substr(0, 2);
    EXPECT_EQ(marked, "3 ") << "show marks the current track, and only it";
    EXPECT_EQ(RunBatch(drive).err, "");
    const std::map<int, std::vector<std::string>> after = {
        {1, {}}, {2, {"x"}}, {3, {"y"}}, {4, {"y"}}};
    EXPECT_EQ(drive.Artwork(), after);
  }
  TestDrive drive;
  drive.WriteLibrary(kTwoAlbums, 1);
  const std::optional<std::string> library = drive.Read("Player/library.json");
  for (const char* where : {"album:b", "album:", "album:A ", "0", "5", "-1", "id:9", "id:", "x"}) {
    SCOPED_TRACE(where);
    const ProgramRun set = RunProgram(PLAYER_LIBRARY, {"current", where}, drive.root);
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.out, "");
    EXPECT_NE(set.err.find("player-library: no track"), std::string::npos) << set.err;
    EXPECT_EQ(drive.Read("Player/library.json"), library);
  }
}

// Two albums of one name by two album artists, side by side: show and preview tell them apart,
// current takes either, saying which it took when the name alone names both, and a run gives
// each its own cover, which library.json keeps with every field as it was.
TEST(Program, TwoAlbumsOfOneNameAreTwoAlbumsEverywhere) {
  TestDrive drive;
  std::vector<ModelTrack> tracks;
  for (const auto& [id, by, artwork] :
       std::vector<std::tuple<int, std::string, std::vector<std::string>>>{
           {1, "Alpha Band", {"alpha"}}, {2, "Alpha Band", {}},
           {3, "Alpine Duo", {"alpine"}}, {4, "Alpine Duo", {"old"}}}) {
    tracks.push_back({id, id, "Song " + std::to_string(id), "Greatest Hits", by + " feat. X",
                      artwork});
    tracks.back().albumArtist = by;
  }
  tracks.push_back({5, 1, "Memo", std::nullopt, "Me", {"memo"}});
  tracks.back().compilation = true;
  drive.WriteLibrary(tracks, 1);

  const ProgramRun chosen =
      RunProgram(PLAYER_LIBRARY, {"current", "album:Greatest Hits"}, drive.root);
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out,
            "\"Greatest Hits\" names 2 albums; took the first, by Alpha Band. The other: "
            "album:Greatest Hits/Alpine Duo\n"
            "Current track: 1 of 5, id 1: \"Song 1\" on \"Greatest Hits\" by Alpha Band\n");
  const ProgramRun other =
      RunProgram(PLAYER_LIBRARY, {"current", "album:Greatest Hits/Alpine Duo"}, drive.root);
  EXPECT_EQ(other.out,
            "Current track: 3 of 5, id 3: \"Song 3\" on \"Greatest Hits\" by Alpine Duo\n");
  // By the album artist where there is one, not a track's artist.
  EXPECT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "album:Greatest Hits/Alpine Duo feat. X"},
                       drive.root).status, 2);
  ASSERT_EQ(RunProgram(PLAYER_LIBRARY, {"current", "1"}, drive.root).status, 0);

  const std::string shown = RunProgram(PLAYER_LIBRARY, {"show"}, drive.root).out;
  EXPECT_NE(shown.find("album artist"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Alpine Duo"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(compilation)"), std::string::npos) << shown;
  const std::string preview = RunProgram(PLAYER_LIBRARY, {"preview"}, drive.root).out;
  EXPECT_NE(preview.find("\"Greatest Hits\" by Alpha Band, tracks 1 to 2:"), std::string::npos)
      << preview;
  EXPECT_NE(preview.find("\"Greatest Hits\" by Alpine Duo, tracks 3 to 4:"), std::string::npos)
      << preview;
  EXPECT_NE(preview.find("(no album) by various artists, track 5:"), std::string::npos) << preview;

  const std::string before = *drive.Read("Player/library.json");
  EXPECT_EQ(RunBatch(drive).err, "");
  const std::map<int, std::vector<std::string>> after = {
      {1, {"alpha"}}, {2, {"alpha"}}, {3, {"alpine"}}, {4, {"alpine"}}, {5, {"memo"}}};
  EXPECT_EQ(drive.Artwork(), after);
  auto written = nlohmann::json::parse(*drive.Read("Player/library.json"));
  auto old = nlohmann::json::parse(before);
  for (auto* library : {&written, &old}) {
    (*library)["current"] = nullptr;
    for (auto& track : (*library)["tracks"]) track.erase("artwork");
  }
  EXPECT_EQ(written, old) << "every field of every track kept";
  EXPECT_TRUE(old["tracks"][4]["compilation"].get<bool>());
}

TEST(Program, AKilledRunLeavesTheLibraryAsBeforeOrAsAfter) {
  // Big enough that kills land while the library loads, during the pass and while it is
  // written back.
  const std::vector<ModelTrack> tracks = AlbumsOf(5000, 100);
  TestDrive reference;
  reference.WriteLibrary(tracks, 1);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBatch(reference).err, "");
  const auto whole = std::chrono::steady_clock::now() - started;
  const std::optional<std::string> after = reference.Read("Player/library.json");

  // More kills towards the end, where the library is written back.
  for (const double share : {0.0, 0.2, 0.4, 0.6, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0}) {
    TestDrive drive;
    drive.WriteLibrary(tracks, 1);
    const std::optional<std::string> before = drive.Read("Player/library.json");
    RunOptions options;
    options.killAfter = std::chrono::duration_cast<std::chrono::microseconds>(whole * share);
    RunBatch(drive, options);
    const std::optional<std::string> left = drive.Read("Player/library.json");
    EXPECT_TRUE(left == before || left == after) << "killed after " << options.killAfter->count()
                                                 << " us: the library is torn";
    // Whatever the killed run left behind does not trip the next one.
    const ProgramRun next = RunBatch(drive);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
    if (left == before) {
      EXPECT_EQ(drive.Read("Player/library.json"), after);
    }
  }
}

}  // namespace
