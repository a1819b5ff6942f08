#include "player/player_objects.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_path.h"
#include "files/text_encoding.h"
#include "player/com_object.h"

namespace {

void ReportProblem(const std::string& problem) {
  std::fprintf(stderr, "player: %s\\%s %s\n", kPlayerFolder, kLibraryFile, problem.c_str());
}

// Says `lines` on standard error, one a line, the first 20 of them and then how many more
// there are, as "and <n> more <more>".
void SayEach(const std::vector<std::string>& lines, const std::string& more) {
  const size_t kShown = 20;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i)
    std::fprintf(stderr, "player: %s\n", lines[i].c_str());
  if (lines.size() > kShown)
    std::fprintf(stderr, "player: and %zu more %s\n", lines.size() - kShown, more.c_str());
}

template <class Interface>
const IID& InterfaceId();
template <>
const IID& InterfaceId<IiTunes>() { return IID_IiTunes; }
template <>
const IID& InterfaceId<IITTrack>() { return IID_IITTrack; }
template <>
const IID& InterfaceId<IITArtworkCollection>() { return IID_IITArtworkCollection; }
template <>
const IID& InterfaceId<IITArtwork>() { return IID_IITArtwork; }

// What every object of one player shares: the library, and its owner's watch and the test's
// hooks, if any.
struct Player {
  std::shared_ptr<Library> library;
  PlayerWatch* watch;
  PlayerHooks* hooks;
};

// An object of one interface of a player, counted by the player's watch.
template <class Interface>
class PlayerObject : public ComObject<Interface> {
 public:
  explicit PlayerObject(Player player) : player_(std::move(player)) {
    if (PlayerWatch* watch = player_.watch) {
      ++watch->liveObjects;
      if (watch->made) watch->made();
    }
  }

 protected:
  bool Answers(REFIID iid) const override { return iid == InterfaceId<Interface>(); }

  // Lets go of the library now: the last object to do so has it written back. An object kept
  // for a test's watch only answers that it was released.
  void LastReleased() override {
    player_.library.reset();
    PlayerWatch* const watch = player_.watch;
    if (player_.hooks)
      player_.hooks->released.push_back([this] { delete this; });
    else
      delete this;
    if (watch) {
      --watch->liveObjects;
      if (watch->released) watch->released();
    }
  }
  void ReleasedOnceTooOften() override { Misuse("Release"); }  // only a kept object

  // Counts a call of `operation` on the track `trackId` (0 for none) and says how the test
  // makes it fail, if it does. A call that hands back no object or string fails as kError
  // when asked for kNull.
  Fault CountCall(const char* operation, int32_t trackId = 0) {
    if (PlayerWatch* watch = player_.watch) {
      ++watch->calls;
      if (watch->called) watch->called();
    }
    PlayerHooks* hooks = player_.hooks;
    if (!hooks) return Fault::kNone;
    if (this->Released()) {
      Misuse(operation);
      return Fault::kError;
    }
    hooks->operations.push_back(trackId ? std::string(operation) + " " + std::to_string(trackId)
                                        : std::string(operation));
    if (hooks->failAt == hooks->operations.size()) return hooks->failKind;
    if (hooks->fails && hooks->fails(operation)) return Fault::kError;
    return Fault::kNone;
  }

  // What a call made to fail as `fault` returns: S_OK with nothing handed back, or an error.
  static HRESULT FaultResult(Fault fault) { return fault == Fault::kNull ? S_OK : E_FAIL; }

  // Records `entry` in the test's call log.
  void Log(const std::string& entry) {
    if (player_.hooks) player_.hooks->calls.push_back(entry);
  }

  Library& library() { return *player_.library; }

  Player player_;

 private:
  void Misuse(const char* operation) {
    std::string what = std::string(operation) + " on a released object";
    std::fprintf(stderr, "player: %s\n", what.c_str());
    if (player_.hooks) player_.hooks->misuse.push_back(std::move(what));
  }
};

// What a save that could not write its file returns, as a Windows player does: the file
// system's refusal (the system's error number `error`) as the HRESULT of its Win32 error; E_FAIL
// when there is none.
HRESULT SaveFailure(int error) {
  switch (error) {
    case ENOSPC: return static_cast<HRESULT>(0x80070070);  // ERROR_DISK_FULL
    case EACCES: case EPERM: case EISDIR: return static_cast<HRESULT>(0x80070005);  // ACCESS_DENIED
    case EROFS: return static_cast<HRESULT>(0x80070013);                 // ERROR_WRITE_PROTECT
    case ENOENT: case ENOTDIR: return static_cast<HRESULT>(0x80070003);  // ERROR_PATH_NOT_FOUND
    case ENAMETOOLONG: return static_cast<HRESULT>(0x800700CE);          // FILENAME_EXCED_RANGE
    case EIO: return static_cast<HRESULT>(0x8007045D);                   // ERROR_IO_DEVICE
    default: return E_FAIL;
  }
}

BSTR MakeString(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const std::u16string units = Utf8ToUtf16(*text);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()),
                           static_cast<UINT>(units.size()));
}
BSTR MakeString(const SharedText& text) { return MakeString(text.optional()); }

// The host path of the player path `path`; a relative one is taken from the working folder,
// as any program takes it, not from the player folder.
std::string HostPathOf(BSTR path) {
  const std::string host = HostPath(
      Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(path), SysStringLen(path)))
          .c_str());
  if (host.empty() || host[0] == '/') return host;
  std::error_code failure;
  const std::filesystem::path absolute = std::filesystem::absolute(host, failure);
  return failure ? host : absolute.string();
}

std::string Tag(int32_t trackId, size_t position) {
  return std::to_string(trackId) + ":" + std::to_string(position + 1);
}

class Artwork : public PlayerObject<IITArtwork> {
 public:
  // The item `serial` of track `trackId`, which stood at `position` when it was handed out.
  Artwork(Player player, int32_t trackId, uint64_t serial, size_t position)
      : PlayerObject(std::move(player)), trackId_(trackId), serial_(serial), position_(position) {}

  HRESULT STDMETHODCALLTYPE Delete() override {
    if (CountCall("delete", trackId_) != Fault::kNone) return E_FAIL;
    const std::optional<uint64_t> serial = Target();
    if (!serial) return E_FAIL;
    Log("delete " + Tag(trackId_, *library().ItemPosition(trackId_, *serial)));
    return library().DeleteItem(trackId_, *serial) ? S_OK : E_FAIL;
  }

  HRESULT STDMETHODCALLTYPE SaveArtworkToFile(BSTR filePath) override {
    if (CountCall("save", trackId_) != Fault::kNone) return E_FAIL;
    const std::optional<uint64_t> serial = Target();
    if (!serial || !filePath) return E_FAIL;
    Log("save " + Tag(trackId_, *library().ItemPosition(trackId_, *serial)));
    int error = 0;
    return library().SaveImage(trackId_, *serial, HostPathOf(filePath), &error)
               ? S_OK
               : SaveFailure(error);
  }

 private:
  // The serial of the item this object reaches now: its own, or with items bound to their
  // place, whichever item stands there; nothing when that is gone.
  std::optional<uint64_t> Target() {
    if (!player_.hooks || !player_.hooks->itemsByIndex)
      return library().ItemPosition(trackId_, serial_) ? std::optional<uint64_t>(serial_)
                                                       : std::nullopt;
    const LibraryTrack* track = library().Find(trackId_);
    if (!track || position_ >= track->artwork.size()) return std::nullopt;
    return track->artwork[position_].serial;
  }

  int32_t trackId_;
  uint64_t serial_;
  size_t position_;
};

class ArtworkCollection : public PlayerObject<IITArtworkCollection> {
 public:
  ArtworkCollection(Player player, int32_t trackId)
      : PlayerObject(std::move(player)), trackId_(trackId) {}

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (CountCall("count", trackId_) != Fault::kNone) return E_FAIL;
    const LibraryTrack* track = library().Find(trackId_);
    if (!track) return E_FAIL;
    *count = static_cast<LONG>(track->artwork.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IITArtwork** artwork) override {
    if (!artwork) return E_POINTER;
    *artwork = nullptr;
    if (const Fault fault = CountCall("item", trackId_); fault != Fault::kNone)
      return FaultResult(fault);
    const LibraryTrack* track = library().Find(trackId_);
    if (!track) return E_FAIL;
    if (index < 1 || static_cast<size_t>(index) > track->artwork.size()) return E_INVALIDARG;
    *artwork = new Artwork(player_, trackId_, track->artwork[index - 1].serial,
                           static_cast<size_t>(index - 1));
    return S_OK;
  }

 private:
  int32_t trackId_;
};

class Track : public PlayerObject<IITTrack> {
 public:
  Track(Player player, int32_t id) : PlayerObject(std::move(player)), id_(id) {}

  HRESULT STDMETHODCALLTYPE get_TrackDatabaseID(LONG* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    if (CountCall("id", id_) != Fault::kNone) return E_FAIL;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    return Text("name", &LibraryTrack::name, name);
  }
  HRESULT STDMETHODCALLTYPE get_Album(BSTR* album) override {
    return Text("album", &LibraryTrack::album, album);
  }
  HRESULT STDMETHODCALLTYPE get_Artist(BSTR* artist) override {
    return Text("artist", &LibraryTrack::artist, artist);
  }
  HRESULT STDMETHODCALLTYPE get_AlbumArtist(BSTR* albumArtist) override {
    if (albumArtist) *albumArtist = nullptr;
    if (KnowsNoAlbumArtists()) return DISP_E_UNKNOWNNAME;
    return Text("album-artist", &LibraryTrack::albumArtist, albumArtist);
  }
  HRESULT STDMETHODCALLTYPE get_Compilation(LONG* compilation) override {
    if (!compilation) return E_POINTER;
    *compilation = 0;
    if (KnowsNoAlbumArtists()) return DISP_E_UNKNOWNNAME;
    if (CountCall("compilation", id_) != Fault::kNone) return E_FAIL;
    const LibraryTrack* track = library().Find(id_);
    if (!track) return E_FAIL;
    *compilation = track->compilation ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* number) override {
    if (!number) return E_POINTER;
    *number = 0;
    if (CountCall("number", id_) != Fault::kNone) return E_FAIL;
    const LibraryTrack* track = library().Find(id_);
    if (!track) return E_FAIL;
    Log("number " + std::to_string(id_));
    *number = track->number;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Artwork(IITArtworkCollection** artworks) override {
    if (!artworks) return E_POINTER;
    *artworks = nullptr;
    if (const Fault fault = CountCall("artwork", id_); fault != Fault::kNone)
      return FaultResult(fault);
    if (!library().Find(id_)) return E_FAIL;
    *artworks = new ArtworkCollection(player_, id_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddArtworkFromFile(BSTR filePath, IITArtwork** artwork) override {
    if (!artwork) return E_POINTER;
    *artwork = nullptr;
    if (const Fault fault = CountCall("add", id_); fault != Fault::kNone)
      return FaultResult(fault);
    if (!library().Find(id_) || !filePath) return E_FAIL;
    Log("add " + std::to_string(id_));
    const bool first = player_.hooks && player_.hooks->addFirst;
    const bool reencoded = player_.hooks && player_.hooks->addReencoded;
    const std::optional<uint64_t> serial =
        library().AddImage(id_, HostPathOf(filePath), first, reencoded);
    if (!serial) return E_FAIL;
    *artwork = new Artwork(player_, id_, *serial, *library().ItemPosition(id_, *serial));
    return S_OK;
  }

 private:
  template <typename Field>
  HRESULT Text(const char* operation, Field LibraryTrack::*field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (const Fault fault = CountCall(operation, id_); fault != Fault::kNone)
      return FaultResult(fault);
    const LibraryTrack* track = library().Find(id_);
    if (!track) return E_FAIL;
    *out = MakeString(track->*field);
    return S_OK;
  }

  // Whether the test plays an older player, which knows neither album artists nor
  // compilations: reached by name, it says it does not know their names.
  bool KnowsNoAlbumArtists() const { return player_.hooks && player_.hooks->noAlbumArtists; }

  int32_t id_;
};

class Application : public PlayerObject<IiTunes> {
 public:
  using PlayerObject::PlayerObject;

  HRESULT STDMETHODCALLTYPE get_CurrentTrack(IITTrack** track) override {
    if (!track) return E_POINTER;
    *track = nullptr;
    if (const Fault fault = CountCall("current"); fault != Fault::kNone) return FaultResult(fault);
    const std::optional<size_t> current = library().current();
    if (!current) return S_FALSE;  // no current track
    *track = new Track(player_, library().tracks()[*current].id);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE NextTrack() override {
    if (CountCall("next") != Fault::kNone) return E_FAIL;
    Log("next");
    return library().Next() ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE PreviousTrack() override {
    if (CountCall("previous") != Fault::kNone) return E_FAIL;
    Log("previous");
    return library().Previous() ? S_OK : S_FALSE;
  }
};

}  // namespace

HRESULT CreatePlayer(std::shared_ptr<Library> library, PlayerWatch* watch, PlayerHooks* hooks,
                     REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* application = new Application(Player{std::move(library), watch, hooks});
  const HRESULT result = application->QueryInterface(iid, object);
  application->Release();
  return result;
}

std::shared_ptr<Library> OpenPlayerLibrary(HRESULT* failure, ImageTraffic* traffic) {
  const std::string folder = HostPath(kPlayerFolder);
  if (!Library::Exists(folder)) {
    ReportProblem("does not exist: the player is not installed");
    *failure = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  *failure = CO_E_SERVER_EXEC_FAILURE;
  bool inUse = false;
  std::unique_ptr<LibraryLock> lock = LibraryLock::Take(folder, &inUse);
  if (inUse) {
    ReportProblem("is in use by another player or program; the player cannot start");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Library> library = Library::Load(folder, &error, traffic);
  if (!library) {
    ReportProblem(error + "; the player cannot start");
    return nullptr;
  }
  library->HoldLock(std::move(lock));
  library->TidyAfterStoppedRuns();
  std::vector<std::string> unusable;
  for (const LibraryTrack& track : library->tracks())
    if (!track.unavailable.empty())
      unusable.push_back("audio file " + Printable(library->AudioFile(track)) + " is " +
                         track.unavailable + "; its track has no artwork and takes none");
  SayEach(unusable, "audio files cannot be used");
  *failure = S_OK;
  return SavedWhenLetGo(std::move(library));
}

HRESULT StartPlayer(REFIID iid, void** object, PlayerWatch* watch, PlayerHooks* hooks) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT failure = S_OK;
  std::shared_ptr<Library> library =
      OpenPlayerLibrary(&failure, watch ? &watch->imageTraffic : nullptr);
  if (!library) return failure;
  return CreatePlayer(std::move(library), watch, hooks, iid, object);
}

std::shared_ptr<Library> SavedWhenLetGo(std::unique_ptr<Library> library) {
  return std::shared_ptr<Library>(library.release(), [](Library* library) {
    if (!library) return;
    SaveLibrary(*library);
    delete library;
  });
}

bool SaveLibrary(Library& library) {
  std::string error;
  std::vector<UnwrittenFile> unwritten;
  size_t written = 0, dropped = 0;
  const bool saved = library.Save(&error, &unwritten, &written, &dropped);
  std::vector<std::string> lines;
  for (const UnwrittenFile& file : unwritten)
    lines.push_back("cannot write " + Printable(file.file) + ": " + file.reason);
  SayEach(lines, "audio files could not be written");
  // A run that wrote audio files, or could not write some, closes with what it did to them,
  // and how to take it back.
  if (written > 0 || !unwritten.empty()) {
    std::string summary = "wrote " + Counted(written, "audio file");
    if (dropped > 0)
      summary += "; the " + Counted(dropped, "picture") + " they dropped " +
                 (dropped == 1 ? "is" : "are") + " kept for undo";
    if (!unwritten.empty())
      summary += "; " + std::to_string(unwritten.size()) +
                 " could not be written and keep the pictures they had";
    if (written > 0 && saved) summary += "; `player-library undo` takes the run back";
    std::fprintf(stderr, "player: %s\n", summary.c_str());
  }
  if (saved) return true;
  ReportProblem("was not written back: " + error + "; it is left as it was");
  return false;
}
