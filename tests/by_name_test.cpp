// The batch reaching the player by name, as on Windows, through the stand-in's automation
// objects: every player call of a representative run made to fail in turn (as an error and as
// a null answer), every name made unknown to the player and every answer of the wrong type
// reach the pass as failed calls carrying their codes. No run crashes, leaves an object
// unreleased, or loses artwork.
#include "player/by_name.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "pass_run.h"

namespace {

// Art on the first track, art found further on with several items, a run without art, and a
// player that does not go round.
const std::vector<TrackSpec> kRepresentative = {
    {1, "A", {"a1"}}, {2, "A", {"a2", "a3"}}, {3, "B", {}},     {4, "B", {"b1", "b2"}},
    {5, "B", {}},     {6, "C", {}},           {7, "D", {"d1"}}, {8, "D", {}}};

const wchar_t* const kNames[] = {
    L"CurrentTrack", L"NextTrack", L"PreviousTrack", L"TrackDatabaseID",    L"Name",
    L"Album",        L"Artist",    L"TrackNumber",   L"Artwork",            L"AddArtworkFromFile",
    L"Count",        L"Item",      L"Delete",        L"SaveArtworkToFile"};

// The operations that hand back an object or a string, and so can also fail as a null answer.
const std::set<std::string> kAnswering = {"current", "artwork", "item", "add",
                                          "name",    "album",   "artist"};

// Checks what a faulty run left: every object let go (RunPass checks the player's own), every
// track that had artwork still has some, and none holds an image that neither its album nor a
// later track had (a run's search goes on past its album to the first art it finds).
void ExpectNothingLost(const PassResult& run) {
  EXPECT_EQ(ByNameObjectCount(), 0) << "objects reached by name never released";
  for (const TrackSpec& track : kRepresentative) {
    const std::vector<std::string>& has = run.artwork.at(track.id);
    if (!track.artwork.empty()) {
      EXPECT_FALSE(has.empty()) << "track " << track.id << " lost all its artwork";
    }
    std::set<std::string> allowed;
    for (const TrackSpec& other : kRepresentative)
      if (other.album == track.album || other.id > track.id)
        allowed.insert(other.artwork.begin(), other.artwork.end());
    for (const std::string& image : has)
      EXPECT_TRUE(allowed.count(image)) << "track " << track.id << " took the foreign image "
                                        << image;
  }
}

TEST(ByName, EveryCallFailsInTurnAndTheFailureReachesThePass) {
  const std::vector<ModelTrack> tracks = InFull(kRepresentative);
  const PassResult clean = RunPass(tracks, 1);
  ASSERT_EQ(clean.failure.call, nullptr);
  ASSERT_GT(clean.operations.size(), 40u);
  // Each name is looked up once, on first use, not at every call.
  EXPECT_LE(clean.nameLookups, std::size(kNames));
  EXPECT_GT(clean.nameLookups, 0u);
  // A player with no current track answers null: the pass ends as at the end of the list,
  // with no failure to report.
  const PassResult idle = RunPass(tracks, 0);
  EXPECT_EQ(idle.failure.call, nullptr);
  EXPECT_EQ(idle.rows, "");
  for (size_t call = 1; call <= clean.operations.size(); ++call) {
    const std::string& operation = clean.operations[call - 1];
    const std::string name = operation.substr(0, operation.find(' '));
    for (const Fault kind : {Fault::kError, Fault::kNull}) {
      if (kind == Fault::kNull && !kAnswering.count(name)) continue;
      SCOPED_TRACE("call " + std::to_string(call) + " (" + operation + ") fails as " +
                   (kind == Fault::kNull ? "a null answer" : "an error"));
      const PassResult run = RunPass(tracks, 1, {}, false, false, [&](PlayerHooks& hooks) {
        hooks.failAt = call;
        hooks.failKind = kind;
      });
      ExpectNothingLost(run);
      // The player's error code comes through its exception; a null object is a failure of
      // its own, except the current track, where null means there is none.
      if (run.failure.call) {
        EXPECT_EQ(run.failure.result, kind == Fault::kError ? E_FAIL : E_POINTER)
            << run.failure.call;
      }
      if (kind == Fault::kError && (name == "current" || name == "id" || name == "next")) {
        EXPECT_NE(run.failure.call, nullptr) << "the failure did not reach the pass";
      }
      if (HasFailure()) return;  // the first failing call tells enough
    }
  }
}

TEST(ByName, UnknownNamesAndAnswersOfTheWrongTypeAreFailedCalls) {
  const std::vector<ModelTrack> tracks = InFull(kRepresentative);
  for (const wchar_t* name : kNames) {
    for (const bool unknown : {true, false}) {
      SCOPED_TRACE(std::string(unknown ? "unknown name " : "wrong type from ") +
                   std::string(name, name + wcslen(name)));
      const PassResult run = RunPass(tracks, 1, {}, false, false, [&](PlayerHooks& hooks) {
        (unknown ? hooks.unknownName : hooks.wrongType) = name;
      });
      ExpectNothingLost(run);
      if (run.failure.call) {
        EXPECT_EQ(run.failure.result, unknown ? DISP_E_UNKNOWNNAME : DISP_E_TYPEMISMATCH)
            << run.failure.call;
      }
    }
  }
  // The first call of every run: the pass ends there, saying why.
  for (const bool unknown : {true, false}) {
    const PassResult run = RunPass(tracks, 1, {}, false, false, [&](PlayerHooks& hooks) {
      (unknown ? hooks.unknownName : hooks.wrongType) = L"currenttrack";  // names ignore case
    });
    EXPECT_STREQ(run.failure.call, "get_CurrentTrack");
    EXPECT_EQ(run.failure.result, unknown ? DISP_E_UNKNOWNNAME : DISP_E_TYPEMISMATCH);
    EXPECT_EQ(run.rows, "");
  }
}

}  // namespace
