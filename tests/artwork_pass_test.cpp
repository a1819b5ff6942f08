/*
 * Checks an artwork pass against a scripted player. RunPass takes a library, the ID of the track
 * that starts the pass (0 for none), a rule for which player calls fail, whether the player goes
 * round, where added items go, and a hook setup. It returns the log of the pass's calls, each
 * track's final items, the rows written, the operations and any failure. Tables of cases pin exact
 * call logs and the rule that each album run ends with one image. Later tests cover album
 * identity, the kinds of player set by habits, faults, and random libraries compared with
 * ExpectedPass's model.
 */
#include "artwork_pass.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "pass_run.h"

namespace {

// Makes the `nth` call of `operation` fail, or every call of it when `nth` is 0.
Failing Fail(const std::string& operation, int nth = 0) {
  // The counter sits behind a shared_ptr so that every copy of the returned lambda shares one
  // count.
  auto seen = std::make_shared<int>(0);
  return [=](const std::string& called) {
    // The count only advances on a matching call, and never when nth is 0, because || and &&
    // short-circuit. For example, Fail("id", 3) fails only the third "id" call. Calls after it
    // succeed again, since the count has moved past nth.
    return called == operation && (nth == 0 || ++*seen == nth);
  };
}

// One scripted pass: `current` is the ID of the track the pass starts on (0 means none), `calls`
// is the exact log expected and `artwork` each track's items afterwards.
struct PassCase {
  const char* what;
  std::vector<TrackSpec> tracks;
  int current;
  Calls calls;
  Artwork artwork;
};

// In the first case track 1 has no art, so the pass steps on to find some and steps back. It saves
// track 2's first item, writes row 1 ("number 1") and adds it to track 1. It then goes forward,
// adding to each track of the run that lacks it.
TEST(ArtworkPass, GivesEachAlbumRunOneArtworkInTheOrderOfItsCalls) {
  const PassCase cases[] = {
      {"only the second of three has art",
       {{1, "A", {}}, {2, "A", {"x"}}, {3, "A", {}}}, 1,
       {"next", "previous", "save 2:1", "number 1", "add 1",
        "next", "save 2:1", "number 2",  // holds the run's image already: left alone
        "next", "add 3", "number 3", "next"},
       {{1, {"x"}}, {2, {"x"}}, {3, {"x"}}}},
      {"the starting track has art: no moves back and forth, no add for it",
       {{1, "A", {"x"}}, {2, "A", {}}}, 1,
       {"save 1:1", "number 1", "next", "add 2", "number 2", "next"},
       {{1, {"x"}}, {2, {"x"}}}},
      {"a found track with three items keeps and passes on its first",
       {{1, "A", {}}, {2, "A", {"p", "q", "r"}}}, 1,
       {"next", "previous", "save 2:1", "delete 2:2", "delete 2:2", "number 1", "add 1",
        "next", "save 2:1", "number 2", "next"},
       {{1, {"p"}}, {2, {"p"}}}},
      {"a follow track with two items ends with the run's one",
       {{1, "A", {"x"}}, {2, "A", {"y", "z"}}}, 1,
       {"save 1:1", "number 1", "next", "save 2:2", "add 2", "save 2:3", "delete 2:2",
        "delete 2:1", "number 2", "next"},
       {{1, {"x"}}, {2, {"x"}}}},
      {"a follow track whose last item is the run's image only loses the others",
       {{1, "A", {"x"}}, {2, "A", {"y", "x"}}}, 1,
       {"save 1:1", "number 1", "next", "save 2:2", "delete 2:1", "number 2", "next"},
       {{1, {"x"}}, {2, {"x"}}}},
      {"a follow track with one other item: compared, replaced, the added item found last",
       {{1, "A", {"x"}}, {2, "A", {"y"}}}, 1,
       {"save 1:1", "number 1", "next", "save 2:1", "add 2", "save 2:2", "delete 2:1",
        "number 2", "next"},
       {{1, {"x"}}, {2, {"x"}}}},
      {"an album without art keeps none, though the next album has art",
       {{1, "A", {}}, {2, "A", {}}, {3, "B", {"x"}}, {4, "B", {}}}, 1,
       {"next", "next", "previous", "previous", "number 1", "next", "number 2",
        "next", "save 3:1", "number 3", "next", "add 4", "number 4", "next"},
       {{1, {}}, {2, {}}, {3, {"x"}}, {4, {"x"}}}},
      {"a new album starts a new run with its own art",
       {{1, "A", {"x"}}, {2, "B", {"y"}}, {3, "B", {"z"}}}, 1,
       {"save 1:1", "number 1", "next", "save 2:1", "number 2",
        "next", "save 3:1", "add 3", "save 3:2", "delete 3:1", "number 3", "next"},
       {{1, {"x"}}, {2, {"y"}}, {3, {"y"}}}},
      {"the pass starts at the current track",
       {{1, "A", {"w"}}, {2, "A", {"x"}}, {3, "A", {"y"}}}, 2,
       {"save 2:1", "number 2", "next", "save 3:1", "add 3", "save 3:2", "delete 3:1", "number 3",
        "next"},
       {{1, {"w"}}, {2, {"x"}}, {3, {"x"}}}},
      {"starting on the last track, with art: one row",
       {{1, "A", {"x"}}, {2, "A", {"y"}}}, 2,
       {"save 2:1", "number 2", "next"},
       {{1, {"x"}}, {2, {"y"}}}},
      {"starting on the last track, without art: no row",
       {{1, "A", {"x"}}, {2, "A", {}}}, 2,
       {"next"},
       {{1, {"x"}}, {2, {}}}},
      {"a search that reaches the end leaves its tracks alone",
       {{1, "A", {"x"}}, {2, "B", {}}, {3, "B", {}}}, 1,
       {"save 1:1", "number 1", "next", "next", "next"},
       {{1, {"x"}}, {2, {}}, {3, {}}}},
  };
  // Each case is labelled with its `what`, so a failing expectation names the case.
  for (const PassCase& c : cases) {
    const PassResult result = RunPass(InFull(c.tracks), c.current);
    EXPECT_EQ(result.calls, c.calls) << c.what;
    EXPECT_EQ(result.artwork, c.artwork) << c.what;
  }
}

// A player may put an added item anywhere among the track's items: the replace deletes the
// items the track had, whichever place the new one took.
TEST(ArtworkPass, ReplacesATracksArtworkWhereverThePlayerPutsTheAddedItem) {
  // Track 3 holds two items of its own, so its replace must delete both, wherever the added "x"
  // lands.
  const std::vector<TrackSpec> tracks = {
      {1, "A", {}}, {2, "A", {"x"}}, {3, "A", {"y", "z"}}, {4, "A", {}}};
  const Artwork expected = {{1, {"x"}}, {2, {"x"}}, {3, {"x"}}, {4, {"x"}}};
  // addFirst is RunPass's fifth argument; both placements must end with the same artwork.
  for (const bool addFirst : {false, true}) {
    const PassResult result = RunPass(InFull(tracks), 1, {}, false, addFirst);
    EXPECT_EQ(result.artwork, expected) << (addFirst ? "added first" : "added last");
  }
  // An add that fails deletes nothing, wherever items would go.
  for (const bool addFirst : {false, true}) {
    // Fail("add") fails every add, so track 2 keeps "y" and "z": its deletes only follow a
    // successful add.
    const PassResult result = RunPass(InFull({{1, "A", {"x"}}, {2, "A", {"y", "z"}}}), 1,
                                      Fail("add"), false, addFirst);
    EXPECT_EQ(result.artwork, (Artwork{{1, {"x"}}, {2, {"y", "z"}}}));
  }
}

// The calls of `calls` that add or delete an item.
Calls Changes(const Calls& calls) {
  // rfind(prefix, 0) == 0 tests for a prefix; only changes to items are kept, so two runs can be
  // compared by what they altered.
  Calls changes;
  for (const std::string& call : calls)
    if (call.rfind("add ", 0) == 0 || call.rfind("delete ", 0) == 0) changes.push_back(call);
  return changes;
}

// Each kind of player: item objects that stand for an image or for a place, an added item put
// last or first, an added image stored as it is or re-encoded. Later tracks hold 0 to 3 items,
// the run's image among them or not: every track ends with the run's image alone, and a second
// run over the tidied library adds and deletes nothing (a re-encoding player: less than the
// first run, once each track holds a copy made the same way).
TEST(ArtworkPass, GivesEveryKindOfPlayerOneItemAndASecondRunChangesNothing) {
  // Album A's first track with art is track 2, whose first item "r" becomes the run's image. Album
  // B starts at track 10 with "b". The other tracks hold 0 to 3 items, with or without "r".
  const std::vector<TrackSpec> tracks = {
      {1, "A", {}},          {2, "A", {"r", "s"}},   {3, "A", {}},
      {4, "A", {"p"}},       {5, "A", {"p", "q"}},   {6, "A", {"p", "q", "s"}},
      {7, "A", {"r"}},       {8, "A", {"q", "r"}},   {9, "A", {"r", "q", "p"}},
      {10, "B", {"b"}},      {11, "B", {"p"}}};
  // The expected end state: every A track holds only "r", every B track only "b".
  Artwork tidied;
  for (const TrackSpec& track : tracks)
    tidied[track.id] = {track.album == "A" ? "r" : "b"};
  // Each habits string is handed to SetHabits; the empty one leaves the hooks as they are, and
  // `reencoded` marks the kinds whose second run may still change items.
  const struct {
    const char* habits;
    bool reencoded;
  } kinds[] = {
      {"", false},
      {"add-first", false},
      {"items-by-index", false},
      {"items-by-index,add-first", false},
      {"add-reencoded", true},
      {"add-reencoded,add-first,items-by-index", true},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(std::string("habits: ") + kind.habits);
    // RunPassTwice runs the pass on the library, then again on the result. The setup lambda
    // applies the kind's habits to each run's hooks.
    const auto [first, second] = RunPassTwice(InFull(tracks), 1, [&](PlayerHooks& hooks) {
      if (*kind.habits) {
        EXPECT_TRUE(SetHabits(kind.habits, hooks));
      }
    });
    EXPECT_EQ(first.artwork, tidied);
    EXPECT_EQ(second.artwork, tidied);
    const Calls changes = Changes(second.calls);
    if (kind.reencoded) {
      // The run's first track holds the player's copy, the others the image it was made from:
      // only the pass's comparison of bytes can tell, and they differ. Still fewer than before.
      EXPECT_LT(changes.size(), Changes(first.calls).size());
    } else {
      EXPECT_EQ(changes, Calls{});
    }
    // Whatever the kind, the second run over a tidied library uses fewer operations than the
    // first.
    EXPECT_LT(second.operations.size(), first.operations.size());
  }
}

// A track whose added item cannot be told from its own keeps them all, and says so.
TEST(ArtworkPass, ATrackKeepsItsOwnWhenTheAddedItemCannotBeToldApart) {
  // Standard error is redirected into `errors` so the pass's message can be compared word for
  // word.
  std::ostringstream errors;
  std::streambuf* const saved = std::cerr.rdbuf(errors.rdbuf());
  // Saves: the run's image, track 2's own item, the last and first items after the add, then
  // the added item itself, which fails.
  const PassResult result = RunPass(InFull({{1, "A", {"r"}}, {2, "A", {"p"}}}), 1,
                                    Fail("save", 5), false, false, [](PlayerHooks& hooks) {
                                      hooks.addReencoded = true;
                                    });
  // The stream is put back before the expectations run, so later output reaches the real standard
  // error.
  std::cerr.rdbuf(saved);
  // Nothing is deleted: track 2 ends with its own "p" and the added "r" side by side.
  EXPECT_EQ(result.artwork, (Artwork{{1, {"r"}}, {2, {"p", "r"}}}));
  EXPECT_EQ(Changes(result.calls), Calls{"add 2"});
  EXPECT_EQ(errors.str(),
            "artwork-batch: the track \"Track 2\" (ID 2) keeps its own artwork beside the run's: "
            "the player's copy of the run's image could not be told from it\n");
}

// Rows appear only for tracks that end with the run's art, here tracks 1 and 12. Track 13 has no
// album and no art, so it is a run of its own without a row.
TEST(ArtworkPass, WritesTheRowsOfTheSettledTracks) {
  const PassResult result =
      RunPass(InFull({{1, "A", {}}, {12, "A", {"x"}}, {13, std::nullopt, {}}}), 1);
  const std::string gap(10, ' ');
  // The columns are fixed widths. The ID is padded to 4 ("1" plus 3 spaces, "12" plus 2) and the
  // name to 40 ("Track 1" plus 33, "Track 12" plus 32). The album is padded to 11 ("A" plus 10),
  // then comes the artist.
  EXPECT_EQ(result.rows, "1   Track 1" + std::string(33, ' ') + "A" + gap + "Artist\n" +
                         "12  Track 12" + std::string(32, ' ') + "A" + gap + "Artist\n");
}

TEST(ArtworkPass, ComparesAlbumsInFull) {
  // Both strings are 256 bytes and differ only in the last one, so a comparison cut short at 255
  // bytes would call them equal.
  const std::string long1 = std::string(255, 'a') + "1", long2 = std::string(255, 'a') + "2";
  const struct {
    const char* what;
    std::optional<std::string> first, second;
    bool oneRun;
  } cases[] = {
      {"both empty: an album-less track shares no album", "", "", false},
      {"none and empty", std::nullopt, "", false},
      {"both none", std::nullopt, std::nullopt, false},
      {"the same CJK title", "\u4E00\u671F\u4E00\u4F1A", "\u4E00\u671F\u4E00\u4F1A", true},
      {"only the high byte differs (U+0141 and A)", "\xC5\x81", "A", false},
      {"U+4E0A and U+4F0A", "\u4E0A", "\u4F0A", false},
      {"past a character with a zero low byte (U+4E00)", "\u4E00\u671F\u4E00\u4F1A",
       "\u4E00\u756A\u661F", false},
      {"they differ past the 255th byte", long1, long2, false},
      {"case", "Blue", "blue", false},
      {"a trailing space", "Blue", "Blue ", false},
  };
  for (const auto& c : cases) {
    // Each track has its own image. Track 2 ends with "x" only when the pass treats both tracks as
    // one run, otherwise it keeps "y".
    const PassResult result = RunPass(InFull({{1, c.first, {"x"}}, {2, c.second, {"y"}}}), 1);
    const std::vector<std::string> expected = {c.oneRun ? "x" : "y"};
    EXPECT_EQ(result.artwork.at(2), expected) << c.what;
  }
}

// An album is what the player shows as one: the same name by another album artist, or by
// another artist where neither track has an album artist, is another album; a compilation's
// tracks by many artists are one album; a track without an album is a run of its own.
TEST(ArtworkPass, TellsAlbumsApartAsThePlayerDoes) {
  // A track on `album`, by `artist`, with `albumArtist` and `compilation` as given.
  const auto track = [](int id, std::optional<std::string> album, std::string artist,
                        std::optional<std::string> albumArtist, bool compilation,
                        std::vector<std::string> artwork) {
    // The track number is set to the ID as well, so any row shows the ID.
    ModelTrack made{id, id, "Track " + std::to_string(id), std::move(album), std::move(artist),
                    std::move(artwork)};
    made.albumArtist = std::move(albumArtist);
    made.compilation = compilation;
    return made;
  };
  // A named nullopt keeps the case table short.
  const std::nullopt_t none = std::nullopt;
  const struct {
    const char* what;
    std::vector<ModelTrack> tracks;
    Artwork artwork;
  } cases[] = {
      {"two albums of one name by two artists, side by side, each keeps its own cover",
       {track(1, "Greatest Hits", "Alpha Band", "Alpha Band", false, {"alpha"}),
        track(2, "Greatest Hits", "Alpha Band", "Alpha Band", false, {}),
        track(3, "Greatest Hits", "Alpine Duo", "Alpine Duo", false, {"alpine"}),
        track(4, "Greatest Hits", "Alpine Duo", "Alpine Duo", false, {"old"})},
       {{1, {"alpha"}}, {2, {"alpha"}}, {3, {"alpine"}}, {4, {"alpine"}}}},
      {"the same, told apart by artist where no track has an album artist",
       {track(1, "Live", "Ann", none, false, {"ann"}), track(2, "Live", "Bob", none, false, {}),
        track(3, "Live", "Bob", none, false, {"bob"})},
       {{1, {"ann"}}, {2, {"bob"}}, {3, {"bob"}}}},
      {"an album artist over tracks with featured artists is one album",
       {track(1, "Duets", "Cy feat. Di", "Cy", false, {}),
        track(2, "Duets", "Cy & Ed", "Cy", false, {"duets"}),
        track(3, "Duets", "Cy", "Cy", false, {"other"})},
       {{1, {"duets"}}, {2, {"duets"}}, {3, {"duets"}}}},
      {"a compilation of many artists, its cover on one track, is one album",
       {track(1, "Hits 99", "Ann", none, true, {}), track(2, "Hits 99", "Bob", none, true, {}),
        track(3, "Hits 99", "Cy", none, true, {"hits"}), track(4, "Hits 99", "Di", none, true, {})},
       {{1, {"hits"}}, {2, {"hits"}}, {3, {"hits"}}, {4, {"hits"}}}},
      {"a compilation and an album of its name by one artist are two",
       {track(1, "Hits", "Ann", none, true, {"comp"}), track(2, "Hits", "Ann", none, false, {"own"})},
       {{1, {"comp"}}, {2, {"own"}}}},
      {"an album artist and none are two albums, and empty is none",
       {track(1, "Blue", "Ann", "Ann", false, {"one"}), track(2, "Blue", "Ann", none, false, {"two"}),
        track(3, "Blue", "Ann", "", false, {"three"})},
       {{1, {"one"}}, {2, {"two"}}, {3, {"two"}}}},
      {"album artists are compared in full, case included",
       {track(1, "Blue", "x", "The Band", false, {"one"}),
        track(2, "Blue", "x", "the band", false, {"two"})},
       {{1, {"one"}}, {2, {"two"}}}},
      {"tracks without an album, side by side, each keep their own or none",
       {track(1, none, "Ann", none, false, {"memo1", "memo1b"}), track(2, "", "Ann", none, false, {}),
        track(3, none, "Ann", none, false, {"memo3"}), track(4, "", "Ann", none, false, {"memo4"})},
       {{1, {"memo1"}}, {2, {}}, {3, {"memo3"}}, {4, {"memo4"}}}},
      {"a track without an album takes nothing from the album after it",
       {track(1, none, "Ann", none, false, {}), track(2, "Blue", "Ann", none, false, {"blue"})},
       {{1, {}}, {2, {"blue"}}}},
  };
  // Each case runs twice: with the default player, then with one whose hooks say it knows no album
  // artists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunPass(c.tracks, 1).artwork, c.artwork);
    // A player that knows no album artists or compilations tells albums by artist alone.
    Artwork byArtist;
    std::vector<ModelTrack> plain = c.tracks;
    // For the second run, the expected artwork comes from the model over a copy with album artists
    // and compilation flags cleared. The model starts at index 0, track 1, matching RunPass's
    // start ID 1.
    for (ModelTrack& t : plain) t.albumArtist.reset(), t.compilation = false;
    const ModelOutcome expected = ExpectedPass(plain, 0, false);
    // ExpectedPass reports artwork by position; it is keyed by ID here to compare with RunPass's
    // map.
    for (size_t i = 0; i < plain.size(); ++i) byArtist[plain[i].id] = expected.artwork[i];
    const PassResult older = RunPass(c.tracks, 1, {}, false, false,
                                     [](PlayerHooks& hooks) { hooks.noAlbumArtists = true; });
    // A null failure.call means no call failed; streaming it shows which call failed otherwise.
    EXPECT_EQ(older.failure.call, nullptr) << older.failure.call;
    EXPECT_EQ(older.artwork, byArtist) << "a player that knows no album artists";
  }
}

// `fails` picks the calls that fail. `repeat` makes the player go round from the last track to the
// first, which is why some of these cases end on a settled track.
struct FaultCase {
  const char* what;
  std::vector<TrackSpec> tracks;
  int current;
  Failing fails;
  Calls calls;
  Artwork artwork;
  bool repeat = false;
};

// For example, in "a failed move ends the pass" every "next" fails. Track 1 already has art, so
// its image is saved and its row written, and then the pass stops. Track 2 stays empty.
TEST(ArtworkPass, StopsOrKeepsArtworkWhenThePlayerFails) {
  const std::vector<TrackSpec> secondHasArt = {{1, "A", {}}, {2, "A", {"x"}}, {3, "A", {"y"}}};
  const Artwork unchanged = {{1, {}}, {2, {"x"}}, {3, {"y"}}};
  const FaultCase cases[] = {
      {"no current track", {{1, "A", {"x"}}}, 0, {}, {}, {{1, {"x"}}}},
      {"the current track cannot be had", {{1, "A", {"x"}}}, 1, Fail("current"), {},
       {{1, {"x"}}}},
      {"no track ID", {{1, "A", {"x"}}}, 1, Fail("id"), {}, {{1, {"x"}}}},
      {"a failed move ends the pass", {{1, "A", {"x"}}, {2, "A", {}}}, 1, Fail("next"),
       {"save 1:1", "number 1"}, {{1, {"x"}}, {2, {}}}},
      {"a failed step back ends the pass", secondHasArt, 1, Fail("previous"), {"next"},
       unchanged},
      {"no ID after the step back ends the pass", secondHasArt, 1, Fail("id", 3),
       {"next", "previous"}, unchanged},
      {"no count: the search cannot tell what the track has, and the pass ends",
       {{1, "A", {"x"}}, {2, "A", {"y"}}}, 1, Fail("count", 1), {}, {{1, {"x"}}, {2, {"y"}}}},
      {"no album for the run ends the pass", secondHasArt, 1, Fail("album", 1), {}, unchanged},
      {"no album for a track the search moved to ends the pass", secondHasArt, 1,
       Fail("album", 2), {"next"}, unchanged},
      {"no album for a later track ends the pass", secondHasArt, 1, Fail("album", 4),
       {"next", "previous", "save 2:1", "number 1", "add 1", "next"},
       {{1, {"x"}}, {2, {"x"}}, {3, {"y"}}}},
      {"no album artist for the run ends the pass", secondHasArt, 1, Fail("album-artist", 1), {},
       unchanged},
      {"no compilation for a later track ends the pass", secondHasArt, 1, Fail("compilation", 4),
       {"next", "previous", "save 2:1", "number 1", "add 1", "next", "save 2:1", "number 2",
        "next"},
       {{1, {"x"}}, {2, {"x"}}, {3, {"y"}}}},
      {"no artist for a track the search moved to ends the pass", secondHasArt, 1,
       Fail("artist", 2), {"next"}, unchanged},
      {"an item that cannot be had is not deleted", {{1, "A", {"x", "y"}}}, 1,
       Fail("item", 2), {"save 1:1", "number 1", "next"}, {{1, {"x", "y"}}}},
      {"no item to save: the run keeps its art", secondHasArt, 1, Fail("item"),
       {"next", "previous", "number 1", "next", "number 2", "next", "number 3", "next"}, unchanged},
      {"a failed save: the run keeps its art, the found track's extra items included",
       {{1, "A", {}}, {2, "A", {"x", "x2"}}, {3, "A", {"y"}}}, 1, Fail("save"),
       {"next", "previous", "number 1", "next", "number 2", "next", "number 3", "next"},
       {{1, {}}, {2, {"x", "x2"}}, {3, {"y"}}}},
      {"a track that cannot take the image keeps its own", {{1, "A", {}}, {2, "A", {"x"}}}, 1,
       Fail("add"), {"next", "previous", "save 2:1", "number 1", "next", "save 2:1", "number 2",
       "next"},
       {{1, {}}, {2, {"x"}}}},
      {"a later track whose artwork cannot be read is left as it is",
       {{1, "A", {"x"}}, {2, "A", {"y"}}}, 1, Fail("artwork", 2),
       {"save 1:1", "number 1", "next", "number 2", "next"}, {{1, {"x"}}, {2, {"y"}}}},
      {"a player that goes round ends at a settled track", {{1, "A", {"x"}}, {2, "A", {}}}, 1,
       {}, {"save 1:1", "number 1", "next", "add 2", "number 2", "next"},
       {{1, {"x"}}, {2, {"x"}}}, true},
      {"going round, the search ends at a settled track",
       {{1, "B", {}}, {2, "A", {"x"}}, {3, "B", {}}, {4, "B", {}}}, 2, {},
       {"save 2:1", "number 2", "next", "next", "next", "next"},
       {{1, {}}, {2, {"x"}}, {3, {}}, {4, {}}}, true},
      {"going round, a search that meets another album cannot step back: no track changes",
       {{1, "A", {}}, {2, "A", {"x"}}, {3, "B", {}}}, 2, {},
       {"save 2:1", "number 2", "next", "next", "previous"}, {{1, {}}, {2, {"x"}}, {3, {}}},
       true},
      {"going round, a search without art ends where it began", {{1, "A", {}}, {2, "A", {}}},
       1, {}, {"next", "next"}, {{1, {}}, {2, {}}}, true},
      {"going round, a search that finds art before the start changes no track",
       {{1, "Other", {"a", "b"}}, {2, "X", {}}, {3, "X", {}}}, 2, {},
       {"next", "next", "previous", "previous"}, {{1, {"a", "b"}}, {2, {}}, {3, {}}}, true},
  };
  // RunPass's fourth argument is `repeat`; items are placed last, as in the player's default.
  for (const FaultCase& c : cases) {
    const PassResult result = RunPass(InFull(c.tracks), c.current, c.fails, c.repeat);
    EXPECT_EQ(result.calls, c.calls) << c.what;
    EXPECT_EQ(result.artwork, c.artwork) << c.what;
  }
}

// Random libraries against the model: album runs with empty, absent and look-alike albums (that
// narrow alike), by album artists, artists and compilations that now and then differ within a
// run, half of them without art, names with control characters, 0 to 3 images a
// track, any start, players that go round or not, of every kind.
TEST(ArtworkPass, AgreesWithTheModelOnRandomLibraries) {
  // The albums include absent and empty names, case pairs and names that differ only past a byte
  // or in a high byte. Runs of look-alike albums must still be kept apart.
  const std::optional<std::string> albums[] = {
      std::nullopt, "", "A", "\u0141", "B", "b", "Ba", "\u0100", "Caf\u00e9",
      "\u4E0A", "\u4F0A",                             // once both narrowed to a line feed
      "\u4E00\u671F\u4E00\u4F1A", "\u4E00\u756A\u661F"};  // once both narrowed to ""
  const std::optional<std::string> names[] = {
      std::nullopt, "", "Intro", "Caf\u00e9 \U0001F3B5", std::string(45, 'n'), "x\u0100y",
      "\x1b]0;title\x07", "line\nbreak\u4E0A", "\u0085\u009f\u007f\u00a0"};
  const std::optional<std::string> albumArtists[] = {std::nullopt, std::nullopt, "",
                                                     "Alpha", "alpha", "\u4E0A"};
  const char* const habits[] = {"add-first", "items-by-index", "add-reencoded",
                                "items-by-index,add-first"};
  // Track numbers include negative, zero and multi-digit values, so rows are checked beyond the
  // plain case.
  const int32_t numbers[] = {-5, 0, 7, 9, 10, 12, 99, 100, 12345};
  // A fixed seed makes each library repeatable; the trace gives its index to rerun one that fails.
  std::mt19937 random(20261211);
  auto pick = [&](const auto& choices) {
    return choices[random() % std::size(choices)];
  };
  // Each library holds 1 to 12 tracks in runs of 1 to 4 that share album, album artist, artist and
  // compilation values.
  for (int library = 0; library < 300; ++library) {
    std::vector<ModelTrack> tracks;
    const int count = 1 + random() % 12;
    while (static_cast<int>(tracks.size()) < count) {
      const std::optional<std::string> album = pick(albums);
      const std::optional<std::string> albumArtist = pick(albumArtists);
      const std::optional<std::string> artist = pick(names);
      const bool compilation = random() % 4 == 0;
      const bool albumHasArt = random() % 2 == 0;
      for (int run = 1 + random() % 4; run > 0 && static_cast<int>(tracks.size()) < count; --run) {
        ModelTrack track;
        // IDs count up from 100, so each track's ID is unique within its library.
        track.id = 100 + static_cast<int32_t>(tracks.size());
        track.number = pick(numbers);
        track.name = pick(names);
        track.album = album;
        // Mostly the album's own artist, album artist and compilation; now and then another.
        const bool odd = random() % 4 == 0;
        track.artist = odd && random() % 2 ? pick(names) : artist;
        track.albumArtist = odd && random() % 2 ? pick(albumArtists) : albumArtist;
        track.compilation = odd && random() % 2 ? !compilation : compilation;
        // Half the albums have no art at all; the others 0 to 3 images a track.
        for (int item = albumHasArt ? random() % 4 - (random() % 2) : 0; item > 0; --item)
          track.artwork.push_back(std::to_string(track.id) + "-" + std::to_string(item));
        // The item count is random()%4 minus random()%2, from -1 to 3; 0 or less means no items.
        // Items are named from the ID and count down, so track 104 with two gets "104-2" then
        // "104-1". No two tracks share an image.
        tracks.push_back(track);
      }
    }
    // One library in five goes round.
    const bool repeat = random() % 5 == 0;
    // The habit is always one of the four listed; the default player is covered by the earlier
    // tests.
    const char* const habit = pick(habits);
    // One start in ten is none, which RunPass gets as ID 0. Otherwise a random index is given to
    // the model, while RunPass gets that track's ID.
    const std::optional<size_t> start =
        random() % 10 == 0 ? std::nullopt : std::optional<size_t>(random() % tracks.size());
    SCOPED_TRACE("library " + std::to_string(library) + ", habits " + habit);

    const ModelOutcome expected = ExpectedPass(tracks, start, repeat);
    const PassResult result =
        RunPass(tracks, start ? tracks[*start].id : 0, {}, repeat, false,
                [&](PlayerHooks& hooks) { SetHabits(habit, hooks); });
    // The rows the pass wrote are read back from its "number <id>" calls; substr(7) drops "number
    // ".
    Calls rowIds;
    for (const std::string& call : result.calls)
      if (call.rfind("number ", 0) == 0) rowIds.push_back(call.substr(7));
    Calls expectedRowIds;
    for (int32_t id : expected.rowIds) expectedRowIds.push_back(std::to_string(id));
    EXPECT_EQ(rowIds, expectedRowIds);
    // The rows' text must match too, not only which tracks got one.
    EXPECT_EQ(result.rows, expected.rows);
    Artwork expectedArtwork;
    // The model's artwork comes by position, so it is keyed by ID before comparing.
    for (size_t i = 0; i < tracks.size(); ++i) expectedArtwork[tracks[i].id] = expected.artwork[i];
    EXPECT_EQ(result.artwork, expectedArtwork);
    // HasFailure covers every earlier library too, so the loop stops at the first library that
    // fails.
    if (HasFailure()) break;  // one library's report is enough to go on
  }
}

}  // namespace
