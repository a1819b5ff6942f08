/*
 * Checks the layout and the order in which WriteTableHeader and WriteTrackRow write a
 * summary-table row, using a RowTrack that answers only number, name, album and artist. Each test
 * sends the console through ConsoleCapture and the summary through a std::ostream. The first test
 * runs a table of rows and expects the same text in both outputs. The second merges both outputs
 * into one OrderLog to show that each piece reaches the console before the summary. The third sets
 * failbit on the summary first and expects the console row in full.
 */
#include "summary_table.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_capture.h"
#include "test_drive.h"

namespace {

// A track that only answers what a row reads.
class RowTrack : public IITTrack {
 public:
  RowTrack(LONG number, std::optional<std::u16string> name, std::optional<std::u16string> album,
           std::optional<std::u16string> artist)
      : number_(number), name_(name), album_(album), artist_(artist) {}
  virtual ~RowTrack() = default;

  // The track lives on the test's stack, so reference counting is a no-op and no other interface
  // is offered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE get_TrackDatabaseID(LONG*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return Text(name_, out); }
  HRESULT STDMETHODCALLTYPE get_Album(BSTR* out) override { return Text(album_, out); }
  HRESULT STDMETHODCALLTYPE get_Artist(BSTR* out) override { return Text(artist_, out); }
  HRESULT STDMETHODCALLTYPE get_AlbumArtist(BSTR*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE get_Compilation(LONG*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* out) override {
    *out = number_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Artwork(IITArtworkCollection**) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE AddArtworkFromFile(BSTR, IITArtwork**) override { return E_FAIL; }

 private:
  // An absent text gives a null BSTR with S_OK, which the "no texts" case expects to print as
  // nothing. A present text is allocated here, and the check after the cases expects each one to
  // be freed again.
  static HRESULT Text(const std::optional<std::u16string>& text, BSTR* out) {
    *out = text ? SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text->data()),
                                    static_cast<UINT>(text->size()))
                : nullptr;
    return S_OK;
  }

  LONG number_;
  std::optional<std::u16string> name_, album_, artist_;
};

// Sends the console's and the summary's writes into one log, so their order shows; consecutive
// writes to the same sink join into one piece.
class OrderLog {
 public:
  class Sink : public std::streambuf {
   public:
    Sink(OrderLog& log, char tag) : log_(log), tag_(tag) {}

   protected:
    // Single characters arrive here and blocks through xsputn; both go through Add, so how the
    // stream splits a write does not change the pieces.
    int overflow(int c) override {
      if (c != EOF) Add(std::string(1, static_cast<char>(c)));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      Add(std::string(s, static_cast<size_t>(n)));
      return n;
    }

   private:
    void Add(const std::string& text) {
      auto& pieces = log_.pieces;
      // A piece opens with its sink's tag when the log is empty or the last piece came from the
      // other sink. Otherwise the text extends the last piece, so "C7" then "F7" stay two pieces.
      if (pieces.empty() || pieces.back()[0] != tag_) pieces.push_back(std::string(1, tag_));
      pieces.back() += text;
    }
    OrderLog& log_;
    char tag_;
  };

  std::vector<std::string> pieces;  // each "C..." (console) or "F..." (summary file)
};

std::string Spaces(size_t n) { return std::string(n, ' '); }

struct RowCase {
  const char* what;
  LONG number;
  std::optional<std::u16string> name, album, artist;
  std::string expected;
};

// Example: number 7 and name "Intro" give "7   Intro" plus 35 spaces, which ends the name column
// 40 wide, then "Blue" and 10 spaces. A 45-character name is not cut, but a 300-character album is
// cut to 255. U+00E9 becomes the single byte 0xE9. U+0100, U+4E0A, escape and line feed each
// become '?'.
TEST(SummaryTable, RowsPadTheNameTo40AndFollowTheAlbumWith10Spaces) {
  const std::string name40(40, 'n'), name45(45, 'n');
  const RowCase cases[] = {
      {"the usual row", 7, u"Intro", u"Blue", u"Ann", "7   Intro" + Spaces(35) + "Blue" + Spaces(10) + "Ann\n"},
      {"two digits, two spaces", 12, u"Intro", u"Blue", u"Ann", "12  Intro" + Spaces(35) + "Blue" + Spaces(10) + "Ann\n"},
      {"zero", 0, u"A", u"B", u"C", "0   A" + Spaces(39) + "B" + Spaces(10) + "C\n"},
      {"negative", -5, u"A", u"B", u"C", "-5   A" + Spaces(39) + "B" + Spaces(10) + "C\n"},
      {"three digits", 100, u"A", u"B", u"C", "100  A" + Spaces(39) + "B" + Spaces(10) + "C\n"},
      {"name of 40", 1, std::u16string(40, u'n'), u"B", u"C", "1   " + name40 + "B" + Spaces(10) + "C\n"},
      {"name of 45", 1, std::u16string(45, u'n'), u"B", u"C", "1   " + name45 + "B" + Spaces(10) + "C\n"},
      {"no texts", 3, std::nullopt, std::nullopt, std::nullopt, "3   " + Spaces(40) + Spaces(10) + "\n"},
      {"e acute", 1, u"Caf\u00e9", u"B", u"C", "1   Caf\xE9" + Spaces(36) + "B" + Spaces(10) + "C\n"},
      {"U+0100 is a question mark", 1, u"ab\u0100cd", u"B", u"C", "1   ab?cd" + Spaces(35) + "B" + Spaces(10) + "C\n"},
      {"no line feed from U+4E0A, no escape", 1, u"\u4E0A", u"\x1b[2J", u"\u4E0A\n", "1   ?" + Spaces(39) + "?[2J" + Spaces(10) + "??\n"},
      {"album of 300", 1, u"A", std::u16string(300, u'b'), u"C", "1   A" + Spaces(39) + std::string(255, 'b') + Spaces(10) + "C\n"},
  };
  for (const RowCase& c : cases) {
    RowTrack track(c.number, c.name, c.album, c.artist);
    std::ostringstream console, summary;
    {
      ConsoleCapture capture(console.rdbuf());
      WriteTrackRow(summary, &track);
    }
    EXPECT_EQ(console.str(), c.expected) << c.what;
    EXPECT_EQ(summary.str(), c.expected) << c.what;
  }
  // Only counts on the Linux build; elsewhere this is always 0.
  EXPECT_EQ(UnfreedStringCount(), 0);
}

TEST(SummaryTable, ConsoleGetsEachPieceBeforeTheSummaryFile) {
  OrderLog log;
  OrderLog::Sink consoleSink(log, 'C'), fileSink(log, 'F');
  std::ostream summary(&fileSink);
  RowTrack track(7, u"Intro", u"Blue", u"Ann");
  {
    ConsoleCapture capture(&consoleSink);
    WriteTableHeader(summary);
    WriteTrackRow(summary, &track);
  }
  // "    Name" (8) + 36 + "Album" (5) + 12 + "Artist" (6) is 67 columns, so the album heading
  // starts at column 44, where a row's album starts.
  const std::string header = "    Name" + Spaces(36) + "Album" + Spaces(12) + "Artist\n";
  ASSERT_EQ(header.size(), 67u + 1);
  // The row comes in five pieces: the number, spaces and the name, the name's padding, the album,
  // and 10 spaces with the artist. Each piece goes to the console, then to the file.
  const std::vector<std::string> expected = {
      "C" + header, "F" + header,
      "C7", "F7", "C   Intro", "F   Intro", "C" + Spaces(35), "F" + Spaces(35),
      "CBlue", "FBlue", "C" + Spaces(10) + "Ann\n", "F" + Spaces(10) + "Ann\n"};
  EXPECT_EQ(log.pieces, expected);
}

TEST(SummaryTable, AFailedSummaryFileStillLeavesTheConsoleRow) {
  RowTrack track(7, u"Intro", u"Blue", u"Ann");
  std::ostringstream console, summary;
  // With failbit set before the call, the summary stream drops every write. The console row must
  // still appear, so its text cannot depend on the summary's state.
  summary.setstate(std::ios::failbit);
  {
    ConsoleCapture capture(console.rdbuf());
    WriteTrackRow(summary, &track);
  }
  EXPECT_EQ(console.str(), "7   Intro" + Spaces(35) + "Blue" + Spaces(10) + "Ann\n");
  EXPECT_EQ(summary.str(), "");
}

}  // namespace
