// The commands of player-library, a file each, and what they share: the library of C:\Player
// (under DRIVE_C) claimed or loaded, and a track's artwork as the commands show it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/library_lock.h"
#include "library/library.h"

// Says how to use the program, on standard error, and returns the status of a wrong command.
int Usage();
// Takes the lock of the library in the player folder `folder`, saying so when a player has it.
bool ClaimLibrary(const std::filesystem::path& folder, std::unique_ptr<LibraryLock>* lock);
// The library in C:\Player, or null, saying why on standard error.
std::unique_ptr<Library> LoadLibrary();
// The artwork items of `track`, each by its file or MIME type and the start of its content hash.
std::string ArtworkLabel(Library& library, const LibraryTrack& track);

// demo: writes the demo library of image files into C:\Player, unless it has one.
int MakeDemo();
// import [--force] FOLDER: makes C:\Player's library of the audio files under FOLDER.
int Import(const std::vector<std::string>& arguments);
// show: the library as a table.
int Show();
// preview: what a run would do, the batch's own pass run on the library in memory.
int Preview();
// undo: the last run the history keeps undone, where what it changed is still as it left it.
int Undo();
// history: the runs that undo can undo, newest first.
int ShowHistory();
// current [POSITION | id:ID | album:NAME]: shows, or sets, the track a run starts from.
int Current(const std::optional<std::string>& where);
