// The batch reaching the player by name, as on Windows, through the stand-in's automation
// objects: every player call of a representative run made to fail in turn (as an error and as
// a null answer), every name made unknown to the player and every answer of the wrong type
// reach the pass as failed calls carrying their codes. No run crashes, leaves an object
// unreleased, or loses artwork.
#include "player/by_name.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "pass_run.h"
#include "player/player_objects.h"
#include "windows/automation.h"

namespace {

// Art on the first track, art found further on with several items, a run without art, and a
// player that does not go round.
const std::vector<TrackSpec> kRepresentative = {
    {1, "A", {"a1"}}, {2, "A", {"a2", "a3"}}, {3, "B", {}},     {4, "B", {"b1", "b2"}},
    {5, "B", {}},     {6, "C", {}},           {7, "D", {"d1"}}, {8, "D", {}}};

const wchar_t* const kNames[] = {
    L"CurrentTrack", L"NextTrack",   L"PreviousTrack", L"TrackDatabaseID", L"Name",
    L"Album",        L"Artist",      L"AlbumArtist",   L"Compilation",     L"TrackNumber",
    L"Artwork",      L"AddArtworkFromFile", L"Count",  L"Item",            L"Delete",
    L"SaveArtworkToFile"};

// The operations that hand back an object or a string, and so can also fail as a null answer.
const std::set<std::string> kAnswering = {"current", "artwork", "item",  "add",
                                          "name",    "album",   "artist", "album-artist"};

// Whether the player may not know `name` and the pass goes on without it: an older player knows
// no album artists and no compilations.
bool Optional(const wchar_t* name) {
  return wcscmp(name, L"AlbumArtist") == 0 || wcscmp(name, L"Compilation") == 0;
}

// Checks what a faulty run left: every object let go (RunPass checks the player's own), every
// track that had artwork still has some, and none holds an image that its album did not have.
void ExpectNothingLost(const PassResult& run) {
  EXPECT_EQ(ByNameObjectCount(), 0) << "objects reached by name never released";
  for (const TrackSpec& track : kRepresentative) {
    const std::vector<std::string>& has = run.artwork.at(track.id);
    if (!track.artwork.empty()) {
      EXPECT_FALSE(has.empty()) << "track " << track.id << " lost all its artwork";
    }
    std::set<std::string> allowed;
    for (const TrackSpec& other : kRepresentative)
      if (other.album == track.album)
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
      if (unknown && Optional(name)) {
        EXPECT_EQ(run.failure.call, nullptr) << run.failure.call;
        EXPECT_EQ(run.artwork, RunPass(tracks, 1).artwork);
      } else if (run.failure.call) {
        EXPECT_EQ(run.failure.result, unknown ? DISP_E_UNKNOWNNAME : DISP_E_TYPEMISMATCH)
            << run.failure.call;
      }
    }
  }
  // A player that knows neither is asked each name once, not at every track.
  const PassResult older = RunPass(tracks, 1, {}, false, false,
                                   [](PlayerHooks& hooks) { hooks.noAlbumArtists = true; });
  EXPECT_EQ(older.failure.call, nullptr) << older.failure.call;
  EXPECT_LE(older.nameLookups, std::size(kNames));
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

// Answers as other servers' wrappers give them, taken as scripting clients take them: each
// operation answering in turn in each type its answer may come in keeps a clean run's outcome;
// in a type it cannot come in (a number that is no integer or does not fit, an object for a
// string, a string for an object) it is a failed call, and nothing is lost.
TEST(ByName, AnswersAreTakenAsScriptingClientsTakeThem) {
  const std::vector<ModelTrack> tracks = InFull(kRepresentative);
  const PassResult clean = RunPass(tracks, 1);
  const std::vector<VARTYPE> numbers = {VT_I2, VT_UI1, VT_UI4, VT_INT, VT_I4 | VT_BYREF};
  const std::vector<VARTYPE> notNumbers = {VT_R8, VT_I8, VT_BSTR, VT_DISPATCH};
  const std::vector<VARTYPE> strings = {VT_BSTR | VT_BYREF};
  const std::vector<VARTYPE> noStrings = {VT_EMPTY, VT_NULL};
  const std::vector<VARTYPE> notStrings = {VT_DISPATCH, VT_R8};
  const std::vector<VARTYPE> objects = {VT_UNKNOWN, VT_DISPATCH | VT_BYREF};
  const std::vector<VARTYPE> notObjects = {VT_BSTR, VT_R8};
  const struct {
    const wchar_t* name;
    std::vector<VARTYPE> taken, refused;
    bool sameRows;  // whether a run that takes the answers writes a clean run's rows
  } cases[] = {
      {L"TrackDatabaseID", numbers, notNumbers, true},
      {L"TrackNumber", numbers, notNumbers, true},
      {L"Count", numbers, notNumbers, true},
      {L"Album", strings, notStrings, true},
      {L"Name", strings, notStrings, true},
      {L"Artist", noStrings, {}, false},
      {L"AlbumArtist", noStrings, notStrings, true},
      {L"Compilation", {VT_BOOL, VT_I2, VT_I4 | VT_BYREF}, notNumbers, true},
      {L"CurrentTrack", objects, notObjects, true},
      {L"Artwork", objects, notObjects, true},
      {L"Item", objects, notObjects, true},
      {L"AddArtworkFromFile", objects, notObjects, true},
  };
  for (const auto& c : cases) {
    for (const bool taken : {true, false}) {
      for (const VARTYPE type : taken ? c.taken : c.refused) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)) + " answered as type " +
                     std::to_string(type));
        const PassResult run = RunPass(tracks, 1, {}, false, false, [&](PlayerHooks& hooks) {
          hooks.wrongType = c.name;
          hooks.wrongTypeAs = type;
        });
        ExpectNothingLost(run);
        if (taken) {
          EXPECT_EQ(run.failure.call, nullptr) << run.failure.call;
          EXPECT_EQ(run.artwork, clean.artwork);
          if (c.sameRows) {
            EXPECT_EQ(run.rows, clean.rows);
          }
        } else if (run.failure.call) {
          EXPECT_EQ(run.failure.result, DISP_E_TYPEMISMATCH) << run.failure.call;
        }
        if (HasFailure()) return;
      }
    }
  }
}

// The DISPID that `object` gives `name`.
DISPID IdOf(IDispatch* object, const wchar_t* name) {
  LPOLESTR names = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
  return id;
}

// The object that the property `name` of `object` (of index `index`, when given) answers.
IDispatch* Property(IDispatch* object, const wchar_t* name, std::optional<LONG> index = {}) {
  VARIANT argument, answer;
  VariantInit(&argument);
  VariantInit(&answer);
  argument.vt = VT_I4;
  argument.lVal = index.value_or(0);
  DISPPARAMS parameters = {&argument, nullptr, index ? 1u : 0u, 0};
  EXPECT_EQ(object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT,
                           DISPATCH_PROPERTYGET, &parameters, &answer, nullptr, nullptr),
            S_OK)
      << name;
  EXPECT_EQ(answer.vt, VT_DISPATCH) << name;
  return answer.vt == VT_DISPATCH ? answer.pdispVal : nullptr;
}

// The player's kinds of object share names under other DISPIDs, as a real player's do: a
// track's Delete (which would delete the track) and an artwork item's Delete, a track's Name and
// an artwork item's. The batch looks each name up on the kind of object it calls it on, and
// never reaches the other (RunPass fails any run that does, as misuse).
TEST(ByName, KindsOfObjectShareNamesUnderOtherDispids) {
  RunPass(InFull({{1, "A", {"x"}}}), 1);  // the player's type library, loaded once
  TestDrive drive;
  drive.WriteLibrary(InFull({{1, "A", {"x"}}}), 1);
  std::string error;
  std::shared_ptr<Library> library =
      SavedWhenLetGo(Library::Load(drive.Path("Player").string(), &error));
  ASSERT_TRUE(library) << error;
  PlayerWatch watch;
  PlayerHooks hooks;
  IiTunes* player = nullptr;
  ASSERT_EQ(CreatePlayer(std::move(library), &watch, &hooks, IID_IiTunes,
                         reinterpret_cast<void**>(&player)),
            S_OK);
  IDispatch* application = nullptr;
  ASSERT_EQ(AutomationApplication(player, &hooks, IID_IDispatch,
                                  reinterpret_cast<void**>(&application)),
            S_OK);
  IDispatch* track = Property(application, L"CurrentTrack");
  IDispatch* artworks = track ? Property(track, L"Artwork") : nullptr;
  IDispatch* artwork = artworks ? Property(artworks, L"Item", 1) : nullptr;
  ASSERT_TRUE(artwork);
  EXPECT_NE(IdOf(track, L"Delete"), IdOf(artwork, L"Delete"));
  EXPECT_NE(IdOf(track, L"Name"), IdOf(artwork, L"Name"));
  for (IDispatch* object : {artwork, artworks, track, application}) object->Release();
  EXPECT_EQ(hooks.misuse, Calls{});
  FreeReleasedObjects(hooks);
  EXPECT_EQ(watch.liveObjects, 0);
}

}  // namespace
