#include "shared.h"

#include <iostream>
#include <optional>

#include "files/image.h"
#include "files/text_encoding.h"
#include "host_path.h"

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: player-library demo                   make the demo library in C:\\Player\n"
    "       player-library import [--force] FOLDER  make C:\\Player's library of the audio\n"
    "                                             files under FOLDER (--force: in place of one)\n"
    "       player-library show                   show the library in C:\\Player\n"
    "       player-library preview                show what a run would do, writing nothing\n"
    "       player-library undo                   give the files and tracks the last run changed\n"
    "                                             their artwork of before, where they still\n"
    "                                             have what it gave them; again: the run before\n"
    "       player-library history                list the runs that undo can undo\n"
    "       player-library current                show the current track, where a run starts\n"
    "       player-library current POSITION | id:ID | album:NAME | album:NAME/ARTIST\n"
    "                                             make current the track at POSITION (from 1),\n"
    "                                             the track with id ID, or the first track of\n"
    "                                             the album named NAME (in full, case too),\n"
    "                                             by ARTIST (its album artist, else artist)\n"
    "       player-library --help                 this text\n"
    "C:\\ is the folder named by DRIVE_C.\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

// Takes the lock of the library in the player folder `folder` into `*lock`, for a command that
// writes it (null where the folder can have no lock file); false, saying so, while a player
// uses the library.
bool ClaimLibrary(const fs::path& folder, std::unique_ptr<LibraryLock>* lock) {
  bool inUse = false;
  *lock = LibraryLock::Take(folder.string(), &inUse);
  if (inUse)
    std::cerr << "player-library: a player is using " << Printable(folder.string()) << "; try again later\n";
  return !inUse;
}

// The library in C:\Player, loaded, or walked with `visit` when given; null, saying why on
// standard error, when it cannot be.
std::unique_ptr<Library> LoadLibrary(const Library::Visit& visit) {
  const std::string folder = HostPath(kPlayerFolder);
  if (!Library::Exists(folder)) {
    std::cerr << "player-library: no library at " << Printable(folder) << "/" << kLibraryFile << "\n";
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Library> library =
      visit ? Library::Walk(folder, &error, visit) : Library::Load(folder, &error);
  if (!library)
    std::cerr << "player-library: " << kPlayerFolder << "\\" << kLibraryFile << " " << error << "\n";
  return library;
}

// An embedded picture is shown by what the library knows of it, without reading it.
std::string ArtworkLabel(Library& library, const LibraryTrack& track) {
  if (!track.unavailable.empty()) return "(audio file " + track.unavailable + ")";
  std::string artwork;
  for (const ArtworkItem& item : track.artwork) {
    std::optional<std::string> hash;
    if (item.picture)
      hash = item.picture->hash;
    else if (const std::optional<std::string> bytes = library.ImageBytes(item))
      hash = ContentHash(*bytes);
    artwork += (artwork.empty() ? "" : ", ") +
               Printable(item.picture ? item.picture->mime : item.path) + " [" +
               (hash ? hash->substr(0, 6) : "missing") + "]";
  }
  return artwork.empty() ? "-" : artwork;
}
