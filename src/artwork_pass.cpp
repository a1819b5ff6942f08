#include "artwork_pass.h"

#include <cstring>
#include <optional>
#include <vector>

#include "player/narrow_text.h"
#include "summary_table.h"

// The pass never trusts a failed call: an object that did not come back is neither called nor
// released. When it cannot tell where the player stands or what a track holds (no current
// track, a failed move, an ID, album or artwork that cannot be read) it stops, as it does at
// the end of the list; a track is changed only where the change cannot cost it its artwork.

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

// Gives `track` the image at `imagePath` in place of its own artwork and returns the added
// item, or null when none was added. The track's items are taken before the add and deleted
// only once the add has handed an item back: wherever the player puts the new item, none of
// the old ones stays, and a track that cannot take the image keeps what it had.
IITArtwork* ReplaceArtwork(IITTrack* track, BSTR imagePath) {
  IITArtworkCollection* artworks = nullptr;
  LONG count = 0;
  const bool read = FetchArtworks(track, &artworks, &count, nullptr);
  std::vector<IITArtwork*> oldItems;
  for (LONG index = 1; read && index <= count; ++index) {
    IITArtwork* item = nullptr;
    if (SUCCEEDED(artworks->get_Item(index, &item)) && item) oldItems.push_back(item);
  }
  if (artworks) artworks->Release();
  if (!read) return nullptr;

  IITArtwork* added = AddImage(track, imagePath);
  for (IITArtwork* item : oldItems) {
    if (added) item->Delete();
    item->Release();
  }
  return added;
}

// Replaces `*album` with the album of `track` and narrows it into `albumText`; false when it
// cannot be read. A null album is an empty one.
bool FetchAlbum(IITTrack* track, BSTR* album, TextBuffer& albumText, PassFailure* failure) {
  SysFreeString(*album);
  *album = nullptr;
  const HRESULT result = track->get_Album(album);
  NarrowText(*album, albumText);
  return SUCCEEDED(result) || Failed(failure, "get_Album", result);
}

// From the current track, the run's first track (its ID into `*runFirstId`), moves forward to
// the first track that has artwork: leaves it in `held.track`, its collection in
// `held.searchArtworks` and its size in `*count`, and the moves made in `*moves`. False when
// the pass ends: no track or artwork can be read, a move fails, or the search reaches the end
// of the list (the same track stays, or the player comes round to the search's start or to
// the first settled track) without finding artwork.
bool SearchRunArtwork(IiTunes* player, ArtworkPassHeld& held,
                      std::optional<LONG> firstSettledId, LONG* runFirstId, LONG* moves,
                      LONG* count) {
  if (!FetchCurrentTrack(player, &held.track, &held.failure) ||
      !ReadTrackId(held.track, runFirstId, &held.failure))
    return false;
  *moves = 0;
  LONG previousId = *runFirstId;
  for (;;) {
    if (!FetchArtworks(held.track, &held.searchArtworks, count, &held.failure)) return false;
    if (*count > 0) return true;
    LONG id = 0;
    if (!MoveNext(player, &held.track, &id, &held.failure)) return false;
    if (id == previousId || id == *runFirstId || id == firstSettledId) return false;
    previousId = id;
    ++*moves;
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

// Saves the first of the `count` items of the found track's `searchArtworks` to `imagePath` as
// the run's image, then trims the found track to that item (each deletion moves the later
// items down). False, and nothing trimmed, when the image cannot be saved: a run without its
// image keeps its artwork.
bool SaveRunImage(IITArtworkCollection* searchArtworks, LONG count, BSTR imagePath) {
  IITArtwork* artwork = nullptr;
  if (FAILED(searchArtworks->get_Item(1, &artwork)) || !artwork) return false;
  const bool saved = SUCCEEDED(artwork->SaveArtworkToFile(imagePath));
  artwork->Release();
  if (!saved) return false;
  for (LONG i = 1; i < count; ++i) DeleteItem(searchArtworks, 2);
  return true;
}

// Follows the run from its first track, `lastTrackId`: each later track of the run takes the
// run's image (when `imageSaved`) and gets its row. True when the album changes (a new run
// starts at the current track); false when the pass ends: a move or a read fails, or the list
// ends (the same track stays, or the player comes round to the first settled track). A track
// whose artwork cannot be read keeps it and still gets its row.
bool FollowRun(IiTunes* player, std::ostream& summary, BSTR imagePath, ArtworkPassHeld& held,
               const TextBuffer& runAlbumText, bool imageSaved, LONG firstSettledId,
               LONG lastTrackId) {
  TextBuffer followAlbumText;
  for (;;) {
    LONG id = 0;
    if (!MoveNext(player, &held.track, &id, &held.failure)) return false;
    if (id == lastTrackId || id == firstSettledId) return false;
    lastTrackId = id;

    if (!FetchAlbum(held.track, &held.followAlbum, followAlbumText, &held.failure)) return false;
    if (std::strcmp(runAlbumText, followAlbumText) != 0) return true;

    IITArtwork* added = imageSaved ? ReplaceArtwork(held.track, imagePath) : nullptr;
    WriteTrackRow(summary, held.track);
    if (added) added->Release();
  }
}

}  // namespace

void ArtworkPass(IiTunes* player, std::ostream& summary, BSTR imagePath, ArtworkPassHeld& held) {
  TextBuffer runAlbumText;
  // The first track that got its row. A player that goes round at the end of its list comes
  // back to it instead of staying on the last track; the pass ends there too.
  std::optional<LONG> firstSettledId;
  for (;;) {
    LONG runFirstId = 0;
    LONG moves = 0;
    LONG count = 0;
    if (!SearchRunArtwork(player, held, firstSettledId, &runFirstId, &moves, &count)) return;
    if (!StepBack(player, &held.track, moves, runFirstId, &held.failure)) return;
    const bool imageSaved = SaveRunImage(held.searchArtworks, count, imagePath);

    if (!FetchAlbum(held.track, &held.runAlbum, runAlbumText, &held.failure)) return;
    WriteTrackRow(summary, held.track);
    if (!firstSettledId) firstSettledId = runFirstId;
    // A run whose image was not saved gives nothing: adding from the file would give the track
    // nothing, or the image of an earlier run.
    if (moves > 0 && imageSaved) {
      if (IITArtwork* added = AddImage(held.track, imagePath)) added->Release();
    }

    if (!FollowRun(player, summary, imagePath, held, runAlbumText, imageSaved, *firstSettledId,
                   runFirstId))
      return;
  }
}
