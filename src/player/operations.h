// The player's operations that the batch calls, listed once, interface by interface, in the
// order of their virtual tables (player/itunes.h, and the stand-in's player.idl):
//
//   X(Interface, Name, Kind, Argument, Answer)
//
// Name is the operation's automation name. Kind is PropertyGet (its C++ name is get_Name) or
// Method. Argument is None, Long or String; Answer is None, Long, String, or the interface of
// the object it hands back (Track, ArtworkCollection, Artwork). The calls by name (by_name.cpp)
// and the stand-in's automation objects are made from these lists; an operation added here is
// added to itunes.h and player.idl too.
#pragma once

#define PLAYER_APPLICATION_OPERATIONS(X)                \
  X(IiTunes, CurrentTrack, PropertyGet, None, Track)    \
  X(IiTunes, NextTrack, Method, None, None)             \
  X(IiTunes, PreviousTrack, Method, None, None)

#define PLAYER_TRACK_OPERATIONS(X)                                    \
  X(IITTrack, TrackDatabaseID, PropertyGet, None, Long)               \
  X(IITTrack, Name, PropertyGet, None, String)                        \
  X(IITTrack, Album, PropertyGet, None, String)                       \
  X(IITTrack, Artist, PropertyGet, None, String)                      \
  X(IITTrack, AlbumArtist, PropertyGet, None, String)                 \
  X(IITTrack, Compilation, PropertyGet, None, Long)                   \
  X(IITTrack, TrackNumber, PropertyGet, None, Long)                   \
  X(IITTrack, Artwork, PropertyGet, None, ArtworkCollection)          \
  X(IITTrack, AddArtworkFromFile, Method, String, Artwork)

#define PLAYER_ARTWORK_COLLECTION_OPERATIONS(X)                       \
  X(IITArtworkCollection, Count, PropertyGet, None, Long)             \
  X(IITArtworkCollection, Item, PropertyGet, Long, Artwork)

#define PLAYER_ARTWORK_OPERATIONS(X)                                  \
  X(IITArtwork, Delete, Method, None, None)                           \
  X(IITArtwork, SaveArtworkToFile, Method, String, None)

#define PLAYER_OPERATIONS(X)              \
  PLAYER_APPLICATION_OPERATIONS(X)        \
  PLAYER_TRACK_OPERATIONS(X)              \
  PLAYER_ARTWORK_COLLECTION_OPERATIONS(X) \
  PLAYER_ARTWORK_OPERATIONS(X)

// An operation's C++ name: get_Name for a property get, Name for a method.
#define PLAYER_OPERATION_NAME(Kind, Name) PLAYER_OPERATION_NAME_##Kind(Name)
#define PLAYER_OPERATION_NAME_PropertyGet(Name) get_##Name
#define PLAYER_OPERATION_NAME_Method(Name) Name

// An operation's parameters as C++ declares them: the argument `argument`, then the answer
// `answer`, an object answer being an `Object*` (the interface itself, as in itunes.h, or
// IDispatch, as in the dual tables).
#define PLAYER_OPERATION_PARAMETERS(Argument, Answer, Object) \
  PLAYER_OPERATION_PARAMETERS_##Argument##_##Answer(Object)
#define PLAYER_OPERATION_PARAMETERS_None_None(Object)
#define PLAYER_OPERATION_PARAMETERS_None_Long(Object) LONG* answer
#define PLAYER_OPERATION_PARAMETERS_None_String(Object) BSTR* answer
#define PLAYER_OPERATION_PARAMETERS_None_Track(Object) Object** answer
#define PLAYER_OPERATION_PARAMETERS_None_ArtworkCollection(Object) Object** answer
#define PLAYER_OPERATION_PARAMETERS_String_None(Object) BSTR argument
#define PLAYER_OPERATION_PARAMETERS_String_Artwork(Object) BSTR argument, Object** answer
#define PLAYER_OPERATION_PARAMETERS_Long_Artwork(Object) LONG argument, Object** answer

// The same parameters as the arguments of a call that passes them on after arguments of its
// own: each preceded by a comma.
#define PLAYER_OPERATION_ARGUMENTS(Argument, Answer) \
  PLAYER_OPERATION_ARGUMENTS_##Argument##_##Answer
#define PLAYER_OPERATION_ARGUMENTS_None_None
#define PLAYER_OPERATION_ARGUMENTS_None_Long , answer
#define PLAYER_OPERATION_ARGUMENTS_None_String , answer
#define PLAYER_OPERATION_ARGUMENTS_None_Track , answer
#define PLAYER_OPERATION_ARGUMENTS_None_ArtworkCollection , answer
#define PLAYER_OPERATION_ARGUMENTS_String_None , argument
#define PLAYER_OPERATION_ARGUMENTS_String_Artwork , argument, answer
#define PLAYER_OPERATION_ARGUMENTS_Long_Artwork , argument, answer

// The C++ type of an operation's answer: nothing, a number, a string, or the interface of the
// object it hands back.
#define PLAYER_ANSWER_TYPE(Answer) PLAYER_ANSWER_TYPE_##Answer
#define PLAYER_ANSWER_TYPE_None void
#define PLAYER_ANSWER_TYPE_Long LONG
#define PLAYER_ANSWER_TYPE_String BSTR
#define PLAYER_ANSWER_TYPE_Track IITTrack
#define PLAYER_ANSWER_TYPE_ArtworkCollection IITArtworkCollection
#define PLAYER_ANSWER_TYPE_Artwork IITArtwork
