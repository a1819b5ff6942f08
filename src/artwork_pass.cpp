#include "artwork_pass.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "host_path.h"
#include "player/narrow_text.h"
#include "player/result_text.h"
#include "summary_table.h"

// The pass never trusts a failed call: an object that did not come back is neither called nor
// released. When it cannot tell where the player stands or what a track holds (no current
// track, a failed move, an ID, album or artwork that cannot be read) it stops, as it does at
// the end of the list; a track is changed only where the change cannot cost it its artwork.
//
// An artwork item is used only right after it was fetched by its index (or handed back by the
// add that made it), never across a deletion or an addition: a player's item objects may stand
// for a place in the list rather than for an image.

namespace {

// Notes in `*failure` (when given, and only the first time) that `call` failed with `result`;
// returns false, for the caller to hand on.
bool Failed(PassFailure* failure, const char* call, HRESULT result) {
  if (failure && !failure->call) *failure = {call, result};
  return false;
}

// Replaces `*track` with the player's current track; false when there is none, noting in
// `*failure` a call that failed. A player with no current track says so with S_FALSE.
bool FetchCurrentTrack(IiTunes* player, IITTrack** track, PassFailure* failure) {
  if (*track) (*track)->Release();
  *track = nullptr;
  IITTrack* current = nullptr;
  const HRESULT result = player->get_CurrentTrack(&current);
  if (FAILED(result) || (result == S_OK && !current))
    return Failed(failure, "get_CurrentTrack", result);
  *track = current;
  return current != nullptr;
}

// Reads the database ID of `track` into `*id`; false when it cannot be read.
bool ReadTrackId(IITTrack* track, LONG* id, PassFailure* failure) {
  const HRESULT result = track->get_TrackDatabaseID(id);
  return SUCCEEDED(result) || Failed(failure, "get_TrackDatabaseID", result);
}

// NextTrack, then fetches the track it made current into `*track` and its ID into `*id`.
// False when the move or a read failed.
bool MoveNext(IiTunes* player, IITTrack** track, LONG* id, PassFailure* failure) {
  const HRESULT moved = player->NextTrack();
  if (FAILED(moved)) return Failed(failure, "NextTrack", moved);
  return FetchCurrentTrack(player, track, failure) && ReadTrackId(*track, id, failure);
}

// Replaces `*artworks` with the collection of `track` and reads its size into `*count`; false
// when either cannot be had (noted in `*failure` when given).
bool FetchArtworks(IITTrack* track, IITArtworkCollection** artworks, LONG* count,
                   PassFailure* failure) {
  if (*artworks) (*artworks)->Release();
  *artworks = nullptr;
  *count = 0;
  IITArtworkCollection* collection = nullptr;
  const HRESULT fetched = track->get_Artwork(&collection);
  if (FAILED(fetched) || !collection) return Failed(failure, "get_Artwork", fetched);
  *artworks = collection;
  const HRESULT counted = collection->get_Count(count);
  if (FAILED(counted) || *count < 0) {
    *count = 0;
    return Failed(failure, "get_Count", counted);
  }
  return true;
}

// Deletes item `index` of `artworks`; an item that cannot be had is skipped.
void DeleteItem(IITArtworkCollection* artworks, LONG index) {
  IITArtwork* artwork = nullptr;
  if (FAILED(artworks->get_Item(index, &artwork)) || !artwork) return;
  artwork->Delete();
  artwork->Release();
}

// Adds the image at `imagePath` to `track`; returns the new item, or null when none was added.
IITArtwork* AddImage(IITTrack* track, BSTR imagePath) {
  IITArtwork* artwork = nullptr;
  if (FAILED(track->AddArtworkFromFile(imagePath, &artwork))) return nullptr;
  return artwork;
}

// Whether `result`, of a read that a player may not have, says that it does not have it (a
// player reached by name that does not know the name): the read then answers none.
bool NotKnown(HRESULT result) {
  return result == DISP_E_UNKNOWNNAME || result == DISP_E_MEMBERNOTFOUND;
}

// Whether `text` is null or empty.
bool IsEmpty(BSTR text) { return SysStringLen(text) == 0; }

// Whether two texts are the same: every code unit alike, case and length included; a null text
// is an empty one.
bool SameText(BSTR one, BSTR other) {
  const UINT length = SysStringLen(one);
  return length == SysStringLen(other) &&
         (length == 0 || std::memcmp(one, other, length * sizeof(OLECHAR)) == 0);
}

// Reads the next field of `*key` from `track`, in the order album, album artist, compilation,
// artist; false when it cannot be read. A player that does not know album artists or
// compilations has none.
bool ReadNextField(IITTrack* track, AlbumKey* key, PassFailure* failure) {
  HRESULT result = S_OK;
  switch (key->fieldsRead) {
    case 0:
      result = track->get_Album(&key->album);
      if (FAILED(result)) return Failed(failure, "get_Album", result);
      break;
    case 1:
      result = track->get_AlbumArtist(&key->albumArtist);
      if (FAILED(result) && !NotKnown(result)) return Failed(failure, "get_AlbumArtist", result);
      break;
    case 2: {
      LONG compilation = 0;
      result = track->get_Compilation(&compilation);
      if (FAILED(result) && !NotKnown(result)) return Failed(failure, "get_Compilation", result);
      key->compilation = SUCCEEDED(result) && compilation != 0;
      break;
    }
    default:
      result = track->get_Artist(&key->artist);
      if (FAILED(result)) return Failed(failure, "get_Artist", result);
  }
  ++key->fieldsRead;
  return true;
}

// Whether `key` tells its album apart from any other with the fields read so far: an empty
// album (which no track shares), an album artist, a compilation, or else the artist.
bool KeyComplete(const AlbumKey& key) {
  return (key.fieldsRead >= 1 && IsEmpty(key.album)) ||
         (key.fieldsRead >= 2 && !IsEmpty(key.albumArtist)) ||
         (key.fieldsRead >= 3 && key.compilation) || key.fieldsRead >= 4;
}

// Whether `key`, read so far, is the album of `run` (a complete key): 1 when it is, 0 when it is
// not, -1 when that needs another field.
int SameAs(const AlbumKey& run, const AlbumKey& key) {
  if (key.fieldsRead < 1) return -1;
  if (IsEmpty(key.album) || !SameText(run.album, key.album)) return 0;
  if (key.fieldsRead < 2) return -1;
  const bool hasAlbumArtist = !IsEmpty(key.albumArtist);
  const bool runHasAlbumArtist = !IsEmpty(run.albumArtist);
  if (hasAlbumArtist || runHasAlbumArtist)
    return hasAlbumArtist && runHasAlbumArtist && SameText(run.albumArtist, key.albumArtist);
  if (key.fieldsRead < 3) return -1;
  if (key.compilation || run.compilation) return key.compilation && run.compilation;
  if (key.fieldsRead < 4) return -1;
  return SameText(run.artist, key.artist);
}

// Reads into `*key`, from what it holds already, what tells the album of `track` apart, for the
// run that starts there; false when a read fails.
bool ReadRunKey(IITTrack* track, AlbumKey* key, PassFailure* failure) {
  while (!KeyComplete(*key))
    if (!ReadNextField(track, key, failure)) return false;
  return true;
}

// Reads into `*key` what tells the album of `track` apart, field by field, only as far as it
// takes to say in `*same` whether it is the album of `run` (a complete key); false when a read
// fails.
bool ReadSameAlbum(IITTrack* track, const AlbumKey& run, AlbumKey* key, bool* same,
                   PassFailure* failure) {
  FreeAlbumKey(*key);
  for (;;) {
    const int decided = SameAs(run, *key);
    if (decided >= 0) {
      *same = decided == 1;
      return true;
    }
    if (!ReadNextField(track, key, failure)) return false;
  }
}

// The whole content of the file at Windows path `file`, or nothing when it cannot be read. The
// bytes go straight from the system into the text, with no buffer of the stream's between:
// every item compared is read so.
std::optional<std::string> ReadWholeFile(const char* file) {
  std::FILE* in = std::fopen(HostPath(file).c_str(), "rb");
  if (!in) return std::nullopt;
  std::optional<std::string> bytes;
  long size = -1;
  if (std::setvbuf(in, nullptr, _IONBF, 0) == 0 && std::fseek(in, 0, SEEK_END) == 0)
    size = std::ftell(in);
  if (size >= 0 && std::fseek(in, 0, SEEK_SET) == 0) {
    bytes.emplace(static_cast<size_t>(size), '\0');
    if (std::fread(bytes->data(), 1, bytes->size(), in) != bytes->size()) bytes.reset();
  }
  std::fclose(in);
  return bytes;
}

// Saves `artwork` to `path` and reads back what the player wrote there, or nothing when the
// player wrote nothing (the save's result in `*why`, S_OK when the save said it was done): the
// file is deleted first, so a save that does nothing cannot leave an older image to be read.
std::optional<std::string> SavedBytes(IITArtwork* artwork, BSTR path, const char* file,
                                      HRESULT* why) {
  DeleteFileA(file);
  *why = artwork->SaveArtworkToFile(path);
  if (FAILED(*why)) return std::nullopt;
  return ReadWholeFile(file);
}

// Why a save or a read came to nothing, in words: the failed call's result, or that nothing
// could be read where the player said it saved.
std::string Why(HRESULT result) {
  return FAILED(result) ? ResultText(result) : "the player saved nothing that could be read";
}

// The run's image as items are compared with it: its bytes, and the bytes of the copy that
// this player made of it when it stored an added image otherwise (empty until seen).
struct RunImage {
  std::string bytes;
  std::string stored;
};

// Whether `bytes` are the run's image, or the player's copy of it.
bool IsRunImage(const std::string& bytes, const RunImage& image) {
  return bytes == image.bytes || (!image.stored.empty() && bytes == image.stored);
}

// Whether item `index` of `artworks` holds the run's image, by the bytes it saves; nothing when
// the item cannot be had or saved, or what it saved cannot be read (the failed call's result in
// `*why`, when given).
std::optional<bool> ItemHoldsRunImage(IITArtworkCollection* artworks, LONG index,
                                      const PassFiles& files, const RunImage& image,
                                      HRESULT* why = nullptr) {
  HRESULT result = S_OK;
  if (!why) why = &result;
  IITArtwork* artwork = nullptr;
  *why = artworks->get_Item(index, &artwork);
  if (FAILED(*why) || !artwork) {
    if (SUCCEEDED(*why)) *why = E_POINTER;
    return std::nullopt;
  }
  const std::optional<std::string> bytes =
      SavedBytes(artwork, files.comparePath, files.compareFile, why);
  artwork->Release();
  if (!bytes) return std::nullopt;
  return IsRunImage(*bytes, image);
}

// The index of an item among the `count` of `artworks` that holds the run's image, looking
// where players put an added item first (last, then first), then between; 0 when none does.
LONG FindRunImage(IITArtworkCollection* artworks, LONG count, const PassFiles& files,
                  const RunImage& image) {
  if (count < 1) return 0;
  if (ItemHoldsRunImage(artworks, count, files, image).value_or(false)) return count;
  for (LONG index = 1; index < count; ++index)
    if (ItemHoldsRunImage(artworks, index, files, image).value_or(false)) return index;
  return 0;
}

// Deletes every item of the `count` of `artworks` but item `keep`. From the last down: deleting
// one never moves those before it, so each index still names the item it named, whether or not
// a deletion before it went through.
void DeleteAllBut(IITArtworkCollection* artworks, LONG count, LONG keep) {
  for (LONG index = count; index >= 1; --index)
    if (index != keep) DeleteItem(artworks, index);
}

// Says on standard error that `track` (ID `id`) keeps its own artwork, and why.
void SayTrackKeeps(IITTrack* track, LONG id, const std::string& why) {
  BSTR name = nullptr;
  TextBuffer text;
  track->get_Name(&name);
  NarrowText(name, text);
  SysFreeString(name);
  std::cerr << "artwork-batch: the track \"" << text << "\" (ID " << id << ") keeps its own artwork"
            << why << std::endl;
}

// Makes the run's image the one item of later track `track` (ID `id`). A track whose last item
// holds that image already only loses the others (none, most often: a tidied track is left
// alone). Otherwise the image is added first, and the track's own items are deleted only once
// the added one is found among them by its bytes; so a track that cannot take the image, or
// whose added item cannot be told apart, keeps its own. A track whose artwork cannot be read,
// or whose item cannot be saved to be compared, is left as it is.
void GiveRunImage(IITTrack* track, LONG id, const PassFiles& files, RunImage& image) {
  IITArtworkCollection* artworks = nullptr;
  LONG count = 0;
  PassFailure unread = {nullptr, S_OK};
  if (!FetchArtworks(track, &artworks, &count, &unread)) {
    if (artworks) artworks->Release();
    SayTrackKeeps(track, id, ": its artwork could not be read (" + Why(unread.result) + ")");
    return;
  }
  if (count > 0) {
    HRESULT why = S_OK;
    const std::optional<bool> holds = ItemHoldsRunImage(artworks, count, files, image, &why);
    if (holds.value_or(true)) {
      if (holds) DeleteAllBut(artworks, count, count);
      artworks->Release();
      if (!holds)
        SayTrackKeeps(track, id, std::string(": its artwork could not be saved to ") +
                                     files.compareFile + " to be compared (" + Why(why) + ")");
      return;
    }
  }
  artworks->Release();
  artworks = nullptr;

  IITArtwork* added = AddImage(track, files.imagePath);
  if (!added) return;
  if (count == 0) {
    added->Release();
    return;
  }
  LONG total = 0;
  LONG keep = 0;
  if (FetchArtworks(track, &artworks, &total, nullptr)) {
    keep = FindRunImage(artworks, total, files, image);
    // A player that stores an added image otherwise: learn its copy from the added item, which
    // nothing has changed since the add, and look again.
    if (!keep) {
      HRESULT why = S_OK;
      const std::optional<std::string> copy =
          SavedBytes(added, files.comparePath, files.compareFile, &why);
      if (copy && !copy->empty() && !IsRunImage(*copy, image)) {
        image.stored = *copy;
        keep = FindRunImage(artworks, total, files, image);
      }
    }
  }
  added->Release();
  if (keep)
    DeleteAllBut(artworks, total, keep);
  else
    SayTrackKeeps(track, id, " beside the run's: the player's copy of the run's image could not "
                             "be told from it");
  if (artworks) artworks->Release();
}

// From the current track in `held.track`, the run's first track (ID `runFirstId`, its album
// read so far in `held.runAlbum`), moves forward through the run's album to the first track
// that has artwork: leaves the track the search ended on in `held.track`, its collection in
// `held.searchArtworks` and its size in `*count`, the moves made in `*moves`, and whether that
// track has artwork in `*found` (when not, it is the first track of another album). False when
// the pass ends: no album or artwork can be read, a move fails, or the search reaches the end of
// the list (the same track stays, or the player comes round to the search's start or to the
// first settled track) without finding artwork.
bool SearchRunArtwork(IiTunes* player, ArtworkPassHeld& held,
                      std::optional<LONG> firstSettledId, LONG runFirstId, LONG* moves,
                      LONG* count, bool* found) {
  if (!ReadRunKey(held.track, &held.runAlbum, &held.failure)) return false;
  *moves = 0;
  LONG previousId = runFirstId;
  for (;;) {
    if (!FetchArtworks(held.track, &held.searchArtworks, count, &held.failure)) return false;
    if (*count > 0) {
      *found = true;
      return true;
    }
    LONG id = 0;
    if (!MoveNext(player, &held.track, &id, &held.failure)) return false;
    if (id == previousId || id == runFirstId || id == firstSettledId) return false;
    previousId = id;
    ++*moves;
    bool same = false;
    if (!ReadSameAlbum(held.track, held.runAlbum, &held.followAlbum, &same, &held.failure))
      return false;
    if (!same) {
      *found = false;
      return true;
    }
  }
}

// Moves back `moves` tracks and fetches the current track into `*track`; false unless that is
// the run's first track again (a player may fail to move, or not move back the way it came).
bool StepBack(IiTunes* player, IITTrack** track, LONG moves, LONG runFirstId,
              PassFailure* failure) {
  for (LONG i = 0; i < moves; ++i) {
    const HRESULT moved = player->PreviousTrack();
    if (FAILED(moved)) return Failed(failure, "PreviousTrack", moved);
  }
  LONG id = 0;
  if (!FetchCurrentTrack(player, track, failure) || !ReadTrackId(*track, &id, failure))
    return false;
  return id == runFirstId || Failed(failure, "PreviousTrack (back to the run's first track)", S_OK);
}

// Saves the first of the `count` items of the found track's `searchArtworks` as the run's
// image and reads it into `image`, then trims the found track to that item (each deletion moves
// the later items down). False, and nothing trimmed, when the image cannot be saved: a run
// without its image keeps its artwork (the failed call's result in `*why`).
bool SaveRunImage(IITArtworkCollection* searchArtworks, LONG count, const PassFiles& files,
                  RunImage* image, HRESULT* why) {
  IITArtwork* artwork = nullptr;
  *why = searchArtworks->get_Item(1, &artwork);
  if (FAILED(*why) || !artwork) {
    if (SUCCEEDED(*why)) *why = E_POINTER;
    return false;
  }
  std::optional<std::string> bytes = SavedBytes(artwork, files.imagePath, files.imageFile, why);
  artwork->Release();
  if (!bytes || bytes->empty()) {
    DeleteFileA(files.imageFile);  // an add must not find an image there
    return false;
  }
  *image = {std::move(*bytes), ""};
  for (LONG i = 1; i < count; ++i) DeleteItem(searchArtworks, 2);
  return true;
}

// Follows the run from its first track, `*lastTrackId`: each later track of the run takes the
// run's image (`image`, when the run has one) and gets its row. True when the album changes: a
// new run starts at the current track, whose ID is then in `*lastTrackId` and its album, read as
// far as it took to tell, in `held.followAlbum`. False when the pass ends: a move or a read
// fails, or the list ends (the same track stays, or the player comes round to the first settled
// track).
bool FollowRun(IiTunes* player, std::ostream& summary, const PassFiles& files,
               ArtworkPassHeld& held, RunImage* image, LONG firstSettledId, LONG* lastTrackId) {
  for (;;) {
    LONG id = 0;
    if (!MoveNext(player, &held.track, &id, &held.failure)) return false;
    if (id == *lastTrackId || id == firstSettledId) return false;
    *lastTrackId = id;

    bool same = false;
    if (!ReadSameAlbum(held.track, held.runAlbum, &held.followAlbum, &same, &held.failure))
      return false;
    if (!same) return true;

    if (image) GiveRunImage(held.track, id, files, *image);
    WriteTrackRow(summary, held.track);
  }
}

}  // namespace

void FreeAlbumKey(AlbumKey& key) {
  SysFreeString(key.album);
  SysFreeString(key.albumArtist);
  SysFreeString(key.artist);
  key.album = key.albumArtist = key.artist = nullptr;
  key.compilation = false;
  key.fieldsRead = 0;
}

void ArtworkPass(IiTunes* player, std::ostream& summary, const PassFiles& files,
                 ArtworkPassHeld& held) {
  // The first track that got its row. A player that goes round at the end of its list comes
  // back to it instead of staying on the last track; the pass ends there too.
  std::optional<LONG> firstSettledId;
  // The run's first track: fetched here for the first run; each later one is the track on which
  // the last run's follow found another album, held with its ID and its album as read so far.
  LONG runFirstId = 0;
  FreeAlbumKey(held.runAlbum);
  if (!FetchCurrentTrack(player, &held.track, &held.failure) ||
      !ReadTrackId(held.track, &runFirstId, &held.failure))
    return;
  for (;;) {
    LONG moves = 0;
    LONG count = 0;
    bool found = false;
    if (!SearchRunArtwork(player, held, firstSettledId, runFirstId, &moves, &count, &found))
      return;
    if (!StepBack(player, &held.track, moves, runFirstId, &held.failure)) return;
    // A run whose album has no artwork, or whose image was not saved, changes nothing: adding
    // from the file would give its tracks nothing, or the image of an earlier run.
    RunImage image;
    HRESULT why = S_OK;
    const bool imageSaved = found && SaveRunImage(held.searchArtworks, count, files, &image, &why);
    if (found && !imageSaved && !files.folderMissing) {
      TextBuffer album;
      NarrowText(held.runAlbum.album, album);
      std::cerr << "artwork-batch: the album \"" << album << "\" keeps its artwork: its image could "
                << "not be saved to " << files.imageFile << " (" << Why(why) << ")" << std::endl;
    }

    WriteTrackRow(summary, held.track);
    if (!firstSettledId) firstSettledId = runFirstId;
    if (moves > 0 && imageSaved) {
      if (IITArtwork* added = AddImage(held.track, files.imagePath)) added->Release();
    }

    if (!FollowRun(player, summary, files, held, imageSaved ? &image : nullptr, *firstSettledId,
                   &runFirstId))
      return;
    std::swap(held.runAlbum, held.followAlbum);
  }
}
