// The album artwork pass: from the player's current track to the end of its list, gives every
// run of consecutive tracks that share an album one artwork, found within the album, and writes
// a row per settled track.
#pragma once

#include <ostream>

#include "player/itunes.h"

// The player call that ended the pass early by failing, and what it returned (S_OK when it
// handed back nothing usable); a null call when the pass ran to the end of the list.
struct PassFailure {
  const char* call;
  HRESULT result;
};

// A track's album as the player tells albums apart: its name, and who it is by. Two tracks
// share an album when their albums are equal in full and not empty, and they have equal album
// artists, or neither has one and both are part of a compilation, or neither has one, neither
// is part of a compilation, and their artists are equal. Only what tells them apart is read,
// in this order: `fieldsRead` of them; a field left unread is null or false.
struct AlbumKey {
  BSTR album;
  BSTR albumArtist;  // null or empty: none
  bool compilation;
  BSTR artist;
  int fieldsRead;
};

// Frees the strings of `key` and sets them null.
void FreeAlbumKey(AlbumKey& key);

// What the pass still holds when it returns, which the caller releases and frees (the keys
// with FreeAlbumKey), and why it ended. Start it null.
struct ArtworkPassHeld {
  IITTrack* track;                       // the current track as last fetched
  IITArtworkCollection* searchArtworks;  // the collection the last search looked at
  AlbumKey runAlbum;                     // the album of the run's first track
  AlbumKey followAlbum;                  // the album of the track last examined for the run
  PassFailure failure;                   // set when a failed player call ended the pass
};

// The two files through which the pass carries and compares images, each named as the player
// is given it and as the batch itself reads and deletes it (a Windows path). The caller deletes
// both files at the end.
struct PassFiles {
  BSTR imagePath;           // the run's image: saved from its track, added to the others
  const char* imageFile;
  BSTR comparePath;         // an item saved here is compared with the run's image
  const char* compareFile;
  // The folder of both cannot be made, which the caller has said: a run whose image cannot be
  // saved says nothing more of it.
  bool folderMissing = false;
};

// Runs the pass over `player`, passing each run's image through `files`, and writing rows to
// the console and `summary`. A run whose image cannot be saved, and a later track whose artwork
// cannot be read or compared, keep their artwork, and one line on standard error says which
// and why. Returns at the end of the player's list.
void ArtworkPass(IiTunes* player, std::ostream& summary, const PassFiles& files,
                 ArtworkPassHeld& held);
