// The player's automation interfaces, as far as the batch calls them.
//
// This is our own declaration of the operations the batch calls, in an order of our own (after
// IUnknown's three), paired with the player's class and interface identities. A real player's
// interfaces are longer, and their layout is not ours to copy, so on Windows the batch never
// calls a player through these virtual tables: what stands behind them there calls the
// player's operations by name (player/by_name.h). Off Windows the stand-in player implements
// them directly. Every call returns an HRESULT; numbers are 32-bit; strings come back as BSTRs
// that the caller frees; objects come back with one reference that the caller releases.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

// One artwork item of a track.
struct IITArtwork : public IUnknown {
  // Removes the item from its track; the items behind it move down by one.
  virtual HRESULT STDMETHODCALLTYPE Delete() = 0;
  // Writes the item's image to `filePath`, replacing any file there.
  virtual HRESULT STDMETHODCALLTYPE SaveArtworkToFile(BSTR filePath) = 0;
};

// A track's artwork items, counted from 1.
struct IITArtworkCollection : public IUnknown {
  // The number of items.
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
  // Item `index`, from 1 to the count.
  virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, IITArtwork** artwork) = 0;
};

// One track of the player's list.
struct IITTrack : public IUnknown {
  // An ID that stays the same for the same track and differs between tracks.
  virtual HRESULT STDMETHODCALLTYPE get_TrackDatabaseID(LONG* id) = 0;
  // The track's name; null when it has none.
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  // The track's album; null when it has none.
  virtual HRESULT STDMETHODCALLTYPE get_Album(BSTR* album) = 0;
  // The track's artist; null when it has none.
  virtual HRESULT STDMETHODCALLTYPE get_Artist(BSTR* artist) = 0;
  // The artist of the track's album as a whole; null when it has none. A player that does not
  // know album artists answers DISP_E_UNKNOWNNAME or DISP_E_MEMBERNOTFOUND.
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(BSTR* albumArtist) = 0;
  // Non-zero when the track is part of a compilation (an album of many artists); a player that
  // does not know compilations answers as for get_AlbumArtist.
  virtual HRESULT STDMETHODCALLTYPE get_Compilation(LONG* compilation) = 0;
  // The track's number within its album.
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* number) = 0;
  // The track's artwork items.
  virtual HRESULT STDMETHODCALLTYPE get_Artwork(IITArtworkCollection** artworks) = 0;
  // Adds the image in `filePath` as a new artwork item and hands that item back.
  virtual HRESULT STDMETHODCALLTYPE AddArtworkFromFile(BSTR filePath, IITArtwork** artwork) = 0;
};

// The player application.
struct IiTunes : public IUnknown {
  // The track the player currently has.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentTrack(IITTrack** track) = 0;
  // Makes the next track of the list current; on the last track the same track stays current.
  virtual HRESULT STDMETHODCALLTYPE NextTrack() = 0;
  // Makes the previous track of the list current.
  virtual HRESULT STDMETHODCALLTYPE PreviousTrack() = 0;
};

// The player application class, and the interface the batch asks it for.
const CLSID CLSID_iTunesApp = {
    0xDC0C2640, 0x1415, 0x4644, {0x87, 0x5C, 0x6F, 0x4D, 0x76, 0x98, 0x39, 0xBA}};
const IID IID_IiTunes = {
    0x9DD6680B, 0x3EDC, 0x40DB, {0xA7, 0x71, 0xE6, 0xFE, 0x48, 0x32, 0xE3, 0x4A}};
// The other interfaces' identities. The batch never names them (it gets these objects only
// from calls); the stand-in player answers QueryInterface and publishes its type library with
// them.
const IID IID_IITTrack = {
    0x348F22F2, 0x626B, 0x4C7A, {0x9F, 0xF1, 0x53, 0xD1, 0x33, 0xB0, 0xEA, 0x46}};
const IID IID_IITArtworkCollection = {
    0xB793ACB5, 0xC003, 0x4FBC, {0x88, 0xF8, 0x00, 0xFE, 0x8E, 0xB2, 0x8A, 0xD7}};
const IID IID_IITArtwork = {
    0x1CB45C86, 0xA559, 0x44EE, {0x8B, 0x0F, 0x4F, 0x74, 0xBD, 0x0A, 0x47, 0xCE}};
