// What the commands of player-library share: how to use it, the library of C:\Player (under
// DRIVE_C) claimed or loaded, and a track's artwork as the commands show it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "files/library_lock.h"
#include "library/library.h"

// How to use the program.
extern const char kUsage[];
// Says how to use the program, on standard error, and returns the status of a wrong command.
int Usage();
// Takes the lock of the library in the player folder `folder`, saying so when a player has it.
bool ClaimLibrary(const std::filesystem::path& folder, std::unique_ptr<LibraryLock>* lock);
// The library in C:\Player, or null, saying why on standard error. Given `visit`, walked
// (Library::Walk): each track handed to it and let go.
std::unique_ptr<Library> LoadLibrary(const Library::Visit& visit = nullptr);
// The artwork items of `track`, each by its file or MIME type and the start of its content hash.
std::string ArtworkLabel(Library& library, const LibraryTrack& track);

