// The stand-in player's library on its own: text conversion, artwork paths, and library.json
// read and written back inside the test's process.
#include "library/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "files/atomic_file.h"

#include "test_drive.h"
#include "files/image.h"
#include "files/text_encoding.h"
#include "library/history.h"
#include "library/library_file.h"
#include "library/old_bytes.h"

namespace {

TEST(TextEncoding, ConvertsUtf8AndUtf16BothWaysAndReplacesWhatIsMalformed) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } both[] = {
      {"", u""},
      {"Caf\xC3\xA9", u"Caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x8E\xB5", u"\xD83C\xDFB5"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const auto& c : both) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } malformed[] = {
      {"a lone continuation byte", "a\x80z", u"a\xFFFDz"},
      {"a lead without its continuation", "\xC3(", u"\xFFFD("},
      {"a sequence cut short at the end", "\xE2\x82", u"\xFFFD\xFFFD"},
      {"an overlong '/'", "\xC0\xAF", u"\xFFFD\xFFFD"},
      {"an overlong three-byte '/'", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"a byte that never starts UTF-8", "\xFF", u"\xFFFD"},
  };
  for (const auto& c : malformed) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz") << "a lone high surrogate";
  EXPECT_EQ(Utf16ToUtf8(u"a\xDC00"), "a\xEF\xBF\xBD") << "a lone low surrogate";
  EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD") << "a high surrogate at the end";
}

TEST(TextEncoding, PrintableEscapesControlCharactersAndStrayBytes) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Caf\xC3\xA9 \xE4\xB8\x8A", "Caf\xC3\xA9 \xE4\xB8\x8A"},  // kept as they are
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\tb\nc\x7f", "a\\x09b\\x0ac\\x7f"},
      {"C1 \xC2\x9B", "C1 \\xc2\\x9b"},              // U+009B, a terminal's CSI
      {"stray \x9B and \xFF", "stray \\x9b and \\xff"},  // bytes that begin no character
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

TEST(Image, IsKnownByItsSignature) {
  const struct {
    std::string bytes, mime;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"GIF87a..", "image/gif"},
      {"GIF89a..", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},  // a sound, not a picture
      {std::string("BM\x46\0\0\0\x01\0\0\0\x36\0\0\0", 14), ""},  // reserved bytes set
      {"BM", ""},
      {"GIF8", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageMime(c.bytes), c.mime) << c.bytes;
    EXPECT_EQ(IsImage(c.bytes), !c.mime.empty()) << c.bytes;
  }
  EXPECT_EQ(ImageExtension("image/jpeg"), ".jpg");
  EXPECT_EQ(ImageExtension("image/webp"), ".webp");
}

TEST(Image, SaysItsSizeFromItsHeader) {
  // GIF: the logical screen, 40 x 30, a global colour table of 2^(4+1) colours.
  const std::string gif = std::string("GIF89a\x28\x00\x1e\x00\x84\x00\x00", 13);
  // BMP: a 40-byte info header, 40 x -30 (drawn top down), 24 bits a pixel.
  std::string bmp(54, '\0');
  bmp.replace(0, 2, "BM");
  bmp[14] = 40;
  bmp[18] = 40;
  bmp.replace(22, 4, std::string("\xe2\xff\xff\xff", 4));  // -30
  bmp[28] = 24;
  const struct {
    const char* what;
    std::string bytes;
    int width, height, depth;
  } cases[] = {
      {"GIF", gif, 40, 30, 5},
      {"BMP drawn top down", bmp, 40, 30, 24},
      {"a GIF cut short", "GIF89a", 0, 0, 0},
      {"a PNG wider than PNG allows", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xff\xff\xff\xff\0\0\0\x08\x08\x02", 26), 0, 0, 0},
      {"no image", "hello", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Dimensions size = DimensionsOf(c.bytes);
    EXPECT_EQ(size.width, c.width) << c.what;
    EXPECT_EQ(size.height, c.height) << c.what;
    EXPECT_EQ(size.depth, c.depth) << c.what;
  }
}

TEST(ArtworkPath, StaysInsideThePlayerFolder) {
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"x.jpg", true},        {"Art/x.jpg", true},      {"Art\\x.jpg", true},
      {"..x.jpg", true},      {"Art/x..jpg", true},     {"", false},
      {"/etc/x.jpg", false},  {"\\x.jpg", false},       {"C:x.jpg", false},
      {"C:\\x.jpg", false},   {"..", false},            {"../x.jpg", false},
      {"Art/../x.jpg", false}, {"Art\\..\\x.jpg", false}, {"Art/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInside(c.path), c.inside) << c.path;
}

// A library with the player's fields in an odd order, fields it does not know at every level,
// a track without artwork or number, and a tab layout.
const char kOddLibrary[] =
    "{\n"
    "\t\"version\": 3,\n"
    "\t\"tracks\": [\n"
    "\t\t{\n"
    "\t\t\t\"name\": \"Caf\xC3\xA9 \\\"q\\\"\",\n"
    "\t\t\t\"extra\": {\n"
    "\t\t\t\t\"a\": [\n"
    "\t\t\t\t\t1,\n"
    "\t\t\t\t\t-2.5\n"
    "\t\t\t\t]\n"
    "\t\t\t},\n"
    "\t\t\t\"artwork\": [\n"
    "\t\t\t\t\"Art/x.jpg\"\n"
    "\t\t\t],\n"
    "\t\t\t\"id\": 7\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"id\": 8,\n"
    "\t\t\t\"album\": null\n"
    "\t\t}\n"
    "\t],\n"
    "\t\"current\": 7,\n"
    "\t\"meta\": {}\n"
    "}\n";

// A temporary copy's name fits in 255 bytes whatever the file's own name, cut before a
// character, never inside one; and only a copy's exact name is taken for one.
TEST(AtomicFile, TemporaryCopyNamesFitAndAreToldApart) {
  const std::string random = "0123456789abcdef";
  const std::string accented = "\xC3\xA9";  // é, two bytes
  for (const size_t length : {1, 100, 232, 233, 234, 240, 250, 255}) {
    for (const bool multibyte : {false, true}) {
      std::string name;
      while (name.size() + (multibyte ? 2 : 1) <= length) name += multibyte ? accented : "a";
      SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (multibyte ? ", two a character" : ""));
      const std::string copy = TemporaryCopyName(name, random);
      EXPECT_LE(copy.size(), 255u);
      EXPECT_EQ(copy.substr(copy.size() - 21), ".tmp-" + random);
      const std::string kept = copy.substr(1, copy.size() - 22);
      EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
      if (multibyte) {
        EXPECT_EQ(kept.size() % 2, 0u) << "cut inside a character";
      }
      if (name.size() <= 233) {
        EXPECT_EQ(kept, name);
      }
      EXPECT_TRUE(IsTemporaryCopyName(copy, name));
    }
  }
  for (const std::string other : {".song.mp3.tmp-0123456789ABCDEF", ".song.mp3.tmp-0123456789abcde",
                                   ".song.mp3.tmp-0123456789abcdef0", "song.mp3.tmp-0123456789abcdef",
                                   ".song.mp4.tmp-0123456789abcdef", ".song.mp3.tmp-0123456789abcdeg"})
    EXPECT_FALSE(IsTemporaryCopyName(other, "song.mp3")) << other;
  EXPECT_TRUE(IsTemporaryCopyName(".song.mp3.tmp-0123456789abcdef", "song.mp3"));
}

// library.json is read a block of 64 KB at a time, its layout noted as the bytes pass: a line
// end, its CR, the indentation after it, the last character that is not white space and the
// text's end are found wherever the blocks split them. Texts made byte by byte, padded with
// JSON's own white space to put each at a block's edge.
TEST(LibraryFile, FindsTheLayoutWhereverTheBlocksSplitIt) {
  const size_t kBlock = 1 << 16;
  const std::string body = "\t\t\t\"current\": null,\r\n\t\t\t\"tracks\": []\r\n}";
  struct Case {
    const char* what;
    std::string text;
    int indent;
    bool crlf, finalLineEnd;
  };
  const auto spaces = [](size_t n) { return std::string(n, ' '); };
  const std::vector<Case> cases = {
      {"CR at a block's end, LF at the next one's start",
       "{" + spaces(kBlock - 2) + "\r\n" + body + "\r\n", 3, true, true},
      {"LF at a block's end, the indentation in the next",
       "{" + spaces(kBlock - 3) + "\r\n" + body + "\r\n", 3, true, true},
      {"the indentation split by the blocks",
       "{" + spaces(kBlock - 4) + "\r\n" + body, 3, true, false},
      {"white space past a block after the last character",
       "{\r\n" + body + spaces(kBlock + 10) + "\n", 3, true, true},
      {"on one line, a line end only at its end, blocks later",
       "{\"current\": null," + spaces(kBlock * 2) + "\"tracks\": []}" + spaces(kBlock) + "\n", -1,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryFileForm form;
    std::string error;
    ASSERT_TRUE(ReadLibraryText(c.text, form, [](LibraryTrack&&, TrackFields&&) {}, &error))
        << error;
    EXPECT_EQ(form.layout.indent, c.indent);
    if (c.indent > 0) {
      EXPECT_EQ(form.layout.indentChar, '\t');
    }
    EXPECT_EQ(form.layout.crlf, c.crlf);
    EXPECT_EQ(form.layout.finalLineEnd, c.finalLineEnd);
  }
}

// The history keeps the last runs: a run's dropped pictures stay while the run is kept, and go
// with it; a picture whose bytes are not its own is not kept.
TEST(History, KeepsTheLastRunsAndThePicturesTheyNeed) {
  TestDrive drive;
  History history(drive.Path("Player").string());
  const std::string bytes = "\x89PNG\r\n\x1A\n a picture";
  const EmbeddedPicture picture = {"image/png", 4, "back", bytes.size(), ContentHash(bytes)};
  EXPECT_FALSE(history.KeepPicture(picture, [] { return std::optional<std::string>("other bytes"); }));
  ASSERT_TRUE(history.KeepPicture(picture, [&] { return std::optional(bytes); }));
  EXPECT_TRUE(history.KeepPicture(picture, [] { return std::optional<std::string>(); }))
      << "kept already: its bytes not asked for again";
  HistoryRun first{0, "", {{"/music/a.mp3", {picture}, {}}}, {}};
  std::string error;
  ASSERT_TRUE(history.Record(first, &error)) << error;
  for (size_t run = 2; run <= kHistoryRuns + 1; ++run) {
    HistoryRun later{0, "", {}, {{7, {"Art/" + std::to_string(run) + ".png"}, {}}}};
    ASSERT_TRUE(history.Record(later, &error)) << error;
    EXPECT_EQ(later.number, run);
    const std::vector<RunSummary> runs = history.Runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(history.Run(runs.front().number)->tracks.at(0).before, later.tracks.at(0).before);
    EXPECT_EQ(runs.size(), std::min<size_t>(run, kHistoryRuns));
    EXPECT_EQ(history.PictureBytes(picture).has_value(), run <= kHistoryRuns) << run;
  }
  EXPECT_EQ(history.Runs().back().number, 2u);
  EXPECT_EQ(history.PictureBytesKept(), 0u);
  history.Drop(kHistoryRuns + 1);
  EXPECT_EQ(history.Runs().front().number, kHistoryRuns);
}

// A run's record is read an entry at a time, whatever its layout (the version before wrote it
// indented, one value a line): each file and track as it was recorded, counted in the list of
// runs. A record with an entry that is not one is left out whole, as it was when read whole. A
// file taken out of a record leaves the rest as it was.
TEST(History, ReadsRunRecordsOfAnyLayoutAndLeavesOutDamagedOnes) {
  TestDrive drive;
  const std::string picture =
      "{\n   \"mime\": \"image/png\",\n   \"type\": 3,\n   \"description\": \"\",\n"
      "   \"size\": 9,\n   \"hash\": \"ab\"\n  }";
  drive.Write("Player/History/runs/4.json",
              "{\n \"number\": 4,\n \"when\": \"2026-12-01 10:00:00\",\n \"files\": [\n  {\n"
              "   \"file\": \"/music/a.mp3\",\n   \"before\": [\n  " + picture +
              "\n   ],\n   \"after\": []\n  }\n ],\n \"tracks\": [\n  {\n   \"id\": 7,\n"
              "   \"before\": [\n    \"Art/a.png\"\n   ],\n   \"after\": []\n  }\n ]\n}\n");
  drive.Write("Player/History/runs/5.json",
              R"({"number": 5, "when": "x", "files": [{"file": "/b.mp3", "before": [], "after": []}, 3], "tracks": []})");
  History history(drive.Path("Player").string());
  const std::vector<RunSummary> runs = history.Runs();
  ASSERT_EQ(runs.size(), 1u) << "the damaged run 5 is left out";
  EXPECT_EQ(runs[0].number, 4u);
  EXPECT_EQ(runs[0].when, "2026-12-01 10:00:00");
  EXPECT_EQ(runs[0].files, 1u);
  EXPECT_EQ(runs[0].tracks, 1u);
  const std::optional<HistoryRun> run = history.Run(4);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->files.size(), 1u);
  EXPECT_EQ(run->files[0].file, "/music/a.mp3");
  EXPECT_EQ(run->files[0].before, (std::vector<EmbeddedPicture>{{"image/png", 3, "", 9, "ab"}}));
  EXPECT_TRUE(run->files[0].after.empty());
  ASSERT_EQ(run->tracks.size(), 1u);
  EXPECT_EQ(run->tracks[0].id, 7);
  EXPECT_EQ(run->tracks[0].before, std::vector<std::string>{"Art/a.png"});
  EXPECT_FALSE(history.Run(5));

  // A file not written after all is taken out of the record; a run left with no change goes.
  std::string error;
  ASSERT_TRUE(history.Forget(4, {"/music/a.mp3"}, &error)) << error;
  ASSERT_EQ(history.Runs().size(), 1u);
  EXPECT_EQ(history.Runs()[0].files, 0u);
  EXPECT_EQ(history.Run(4)->tracks.at(0).id, 7);
  ASSERT_TRUE(history.Forget(4, {}, &error)) << error;
  HistoryRun only{0, "", {{"/music/b.mp3", {}, {}}, {"/music/c.mp3", {}, {}}}, {}};
  ASSERT_TRUE(history.Record(only, &error)) << error;
  ASSERT_TRUE(history.Forget(only.number, {"/music/b.mp3"}, &error)) << error;
  EXPECT_EQ(history.Run(only.number)->files.at(0).file, "/music/c.mp3");
  ASSERT_TRUE(history.Forget(only.number, {"/music/c.mp3"}, &error)) << error;
  EXPECT_EQ(history.Runs().size(), 1u) << "run " << only.number << " changed nothing: dropped";
}

// A run's recipes are found by their file; one cut short at the end (a run stopped while adding
// it) is not read, those before it are. A piece a recipe names is kept while its run is. A run
// given the number of one gone starts with no recipes.
TEST(History, KeepsEachRunsRecipesAndThePiecesTheyName) {
  TestDrive drive;
  History history(drive.Path("Player").string());
  HistoryRun run{0, "", {{"/music/a.ogg", {}, {}}, {"/music/b.ogg", {}, {}}}, {}};
  std::string error;
  ASSERT_TRUE(history.Record(run, &error)) << error;
  const std::string field = "METADATA_BLOCK_PICTURE=" + std::string(5000, 'Q');
  std::vector<std::string> pieces;
  const std::string a = MakeRecipe("old " + field + " a", "new a", {}, {field}, &pieces);
  ASSERT_EQ(pieces, std::vector<std::string>{field});
  const EmbeddedPicture piece{"", 0, "", field.size(), ContentHash(field)};
  ASSERT_TRUE(history.KeepPicture(piece, [&] { return std::optional(field); }));
  ASSERT_TRUE(history.KeepRecipe(run.number, "/music/a.ogg", a, {piece}, &error)) << error;
  const std::string b = MakeRecipe("old b", "new b", {}, {}, &pieces);
  ASSERT_TRUE(history.KeepRecipe(run.number, "/music/b.ogg", b, {}, &error)) << error;
  EXPECT_EQ(history.RecipesOf(run.number).For("/music/a.ogg"), a);
  EXPECT_EQ(history.RecipesOf(run.number).For("/music/b.ogg"), b);
  EXPECT_EQ(history.RecipesOf(run.number).For("/music/c.ogg"), std::nullopt);
  namespace fs = std::filesystem;
  const fs::path file = drive.Path("Player/History/recipes/" + std::to_string(run.number));
  fs::resize_file(file, fs::file_size(file) - 1);
  EXPECT_EQ(history.RecipesOf(run.number).For("/music/a.ogg"), a);
  EXPECT_EQ(history.RecipesOf(run.number).For("/music/b.ogg"), std::nullopt);
  HistoryRun later{0, "", {}, {{7, {"Art/1.png"}, {}}}};
  ASSERT_TRUE(history.Record(later, &error)) << error;
  history.Drop(later.number);
  EXPECT_EQ(history.PictureBytes(piece), field) << "its run is kept";
  history.Drop(run.number);
  EXPECT_EQ(history.PictureBytes(piece), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".pictures"));
  // A run given the number of one gone does not take what that one may have left.
  drive.Write("Player/History/recipes/" + std::to_string(run.number), "left by a stopped drop");
  HistoryRun again{0, "", {{"/music/a.ogg", {}, {}}}, {}};
  ASSERT_TRUE(history.Record(again, &error)) << error;
  EXPECT_EQ(again.number, run.number);
  EXPECT_FALSE(fs::exists(file));
}

TEST(LibraryFile, ReadsAndWritesBackEveryFieldInItsPlaceAndLayout) {
  TestDrive drive;
  drive.Write("Player/Art/x.jpg", ImageBytes("x"));
  drive.Write("Player/library.json", kOddLibrary);
  std::string error;
  std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
  ASSERT_TRUE(library) << error;
  ASSERT_EQ(library->tracks().size(), 2u);
  const LibraryTrack& first = library->tracks()[0];
  EXPECT_EQ(first.id, 7);
  EXPECT_EQ(first.number, 0);
  EXPECT_EQ(first.name, "Caf\xC3\xA9 \"q\"");
  EXPECT_EQ(first.album, std::nullopt);
  ASSERT_EQ(first.artwork.size(), 1u);
  EXPECT_EQ(first.artwork[0].path, "Art/x.jpg");
  EXPECT_EQ(library->current(), 0u);

  // Nothing changed: nothing is written.
  drive.Write("Player/library.json", std::string(kOddLibrary) + " ");
  ASSERT_TRUE(library->Save(&error)) << error;
  EXPECT_EQ(drive.Read("Player/library.json"), std::string(kOddLibrary) + " ");

  // A move: the file comes back byte for byte but for the current track.
  ASSERT_TRUE(library->Next());
  ASSERT_TRUE(library->Save(&error)) << error;
  std::string expected = kOddLibrary;
  expected.replace(expected.find("\"current\": 7"), 12, "\"current\": 8");
  EXPECT_EQ(drive.Read("Player/library.json"), expected);
}

TEST(LibraryFile, MovesOnlyWithinTheListOrRoundWithRepeat) {
  for (const bool repeat : {false, true}) {
    TestDrive drive;
    drive.WriteLibrary(InFull({{1, "A", {}}, {2, "A", {}}}), 1, repeat);
    std::string error;
    std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
    ASSERT_TRUE(library) << error;
    EXPECT_TRUE(library->Previous());
    EXPECT_EQ(library->current(), 0u) << "the first track has none before it";
    EXPECT_TRUE(library->Next());
    EXPECT_EQ(library->current(), 1u);
    EXPECT_TRUE(library->Next());
    EXPECT_EQ(library->current(), repeat ? 0u : 1u);
  }
  TestDrive drive;
  drive.WriteLibrary(InFull({{1, "A", {}}}), 0);
  std::string error;
  std::unique_ptr<Library> library = Library::Load(drive.Path("Player").string(), &error);
  ASSERT_TRUE(library) << error;
  EXPECT_FALSE(library->Next()) << "no current track, nowhere to move";
  EXPECT_FALSE(library->Previous());
  EXPECT_EQ(library->current(), std::nullopt);
}

// A recipe makes a file's old bytes from its new ones: a tag grown in place, bytes moved (beside
// a large picture put in), a picture dropped (taken from the picture's own bytes, so the recipe
// stays small), padding, a long run found nowhere else (a piece kept apart, once though it
// stands twice), files empty before or after. A recipe cut short, a byte of it changed, or one
// for other bytes, makes nothing, never wrong bytes.
TEST(OldBytes, ARecipeMakesTheOldBytesAgainOrNothing) {
  std::mt19937 random(7);
  const auto noise = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  };
  const std::string audio = noise(20000), picture = noise(5000), frames = noise(300),
                    moreFrames = noise(3000), largePicture = noise(400000),
                    padding(500, '\0');
  const EmbeddedPicture described{"image/jpeg", kFrontCover, "", picture.size(), ContentHash(picture)};
  const std::string header = "ID3\x04\0\0\0\0\x11\x22", grownHeader = "ID3\x04\0\0\0\0\x33\x44";
  const struct {
    const char* what;
    std::string before, after;
    bool withPicture;
    size_t atMost;  // the recipe's size
    size_t pieces;  // kept apart
  } cases[] = {
      {"the same", audio, audio, false, 200, 0},
      {"a picture dropped", header + frames + "APIC" + picture + std::string(500, '\0') + audio,
       header + frames + std::string(900, '\0') + audio, true, 300, 0},
      {"a tag grown", header + frames + audio, header + frames + "APIC" + noise(4000) + audio,
       false, 500, 0},
      {"offsets changed throughout", audio, [&] {
         std::string changed = audio;
         for (size_t at = 0; at < changed.size(); at += 1000) changed[at] ^= 1;
         return changed;
       }(), false, 20 * 60, 0},
      {"a field found nowhere else, twice", header + frames + "F=" + frames + picture + "F=" + frames + picture + audio,
       header + frames + audio, false, 300, 1},
      {"a large picture put in before the tag's frames", header + moreFrames + padding + audio,
       grownHeader + "APIC" + largePicture + moreFrames + padding + padding + audio, false, 300,
       0},
      {"a large picture put in after them", header + moreFrames + padding + audio,
       grownHeader + moreFrames + "APIC" + largePicture + audio, false, 300, 0},
      {"empty before", "", audio, false, 200, 0},
      {"empty after", audio, "", false, 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HeldPicture> held;
    if (c.withPicture) held.push_back({described, &picture});
    std::vector<std::string> pieces;
    const std::string recipe = MakeRecipe(c.before, c.after, held, {}, &pieces);
    EXPECT_LE(recipe.size(), c.atMost);
    EXPECT_EQ(pieces.size(), c.pieces);
    EXPECT_TRUE(RecipeFits(recipe, c.after));
    const auto bytesOf = [&](const EmbeddedPicture& asked) -> std::optional<std::string> {
      if (asked.hash == described.hash && asked.size == described.size) return picture;
      for (const std::string& piece : pieces)
        if (asked.hash == ContentHash(piece) && asked.size == piece.size()) return piece;
      return std::nullopt;
    };
    std::string error;
    EXPECT_EQ(FollowRecipe(recipe, c.after, bytesOf, &error), c.before) << error;
    EXPECT_FALSE(FollowRecipe(recipe, c.after + "x", bytesOf, &error));
    EXPECT_EQ(error, "it changed since that run");
    if (c.withPicture) {
      EXPECT_FALSE(FollowRecipe(recipe, c.after, [](const EmbeddedPicture&) { return std::nullopt; },
                                &error));
      EXPECT_EQ(error, "a picture it held is no longer kept in the history");
    }
    for (size_t at = 0; at < recipe.size(); at += 1 + at / 8) {
      std::string damaged = recipe;
      damaged[at] ^= 0x40;
      const std::optional<std::string> made = FollowRecipe(damaged, c.after, bytesOf, &error);
      EXPECT_TRUE(!made || *made == c.before) << "a byte changed at " << at;
      EXPECT_FALSE(FollowRecipe(recipe.substr(0, at), c.after, bytesOf, &error)) << "cut at " << at;
    }
  }
}

}  // namespace
