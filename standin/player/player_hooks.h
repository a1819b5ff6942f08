// What a test can watch and steer in the stand-in player: its calls, calls made to fail, and
// the habits of other players (where an added item goes, what an item object stands for, how
// an added image is stored). Objects released while hooks are set are kept (not freed) until
// FreeReleasedObjects, so that a call on one, or one Release too many, is caught and recorded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a call that a test makes fail fails.
enum class Fault {
  kNone,
  kError,  // an error HRESULT, every out-parameter null
  kNull,   // S_OK, but the object or string handed back is null and nothing was done
};

struct PlayerHooks {
  // The calls that change or report something, in the order made: "next", "previous",
  // "number <id>", "delete <id>:<item>", "save <id>:<item>", "add <id>".
  std::vector<std::string> calls;
  // Every call, in order, as its operation and the id of the track it concerns ("album 7",
  // "item 7", "next"); the operations are those that `fails` is asked with.
  std::vector<std::string> operations;
  // Asked with each operation's name ("current", "next", "id", "count", "item", "save", ...);
  // true makes that call fail with an error.
  std::function<bool(const std::string& operation)> fails;
  // Makes the call whose place in `operations` is `failAt` (counting from 1) fail as `failKind`.
  size_t failAt = 0;
  Fault failKind = Fault::kError;
  // AddArtworkFromFile puts the new item first instead of last, as a player may.
  bool addFirst = false;
  // An artwork item object stands for the place it had in the track's list when it was handed
  // out, not for its image: after a deletion or an addition it reaches whatever item is there.
  bool itemsByIndex = false;
  // AddArtworkFromFile stores the image re-encoded: the same picture in other bytes.
  bool addReencoded = false;
  // Knows no album artists and no compilations, as an older player: AlbumArtist and
  // Compilation are names it does not know (DISP_E_UNKNOWNNAME).
  bool noAlbumArtists = false;
  // Called by name (on Windows): the automation name that the player says it does not know,
  // and the one whose answer comes back as a value of the wrong type.
  std::wstring unknownName;
  std::wstring wrongType;
  // The type of that wrong answer (see the automation objects' AnswerAs): VT_R8, a number no
  // operation answers, unless a test asks for another.
  unsigned short wrongTypeAs = 5;  // VT_R8
  // How many names a client looked up (on Windows, by name).
  size_t nameLookups = 0;
  // Misuse seen: calls on released objects, releases of released objects.
  std::vector<std::string> misuse;
  // The objects released while these hooks watched, each entry freeing its object.
  std::vector<std::function<void()>> released;
};

// Frees the objects that `hooks` kept after their release.
void FreeReleasedObjects(PlayerHooks& hooks);

// Sets in `hooks` the habits that `setting` names, separated by commas: "add-first",
// "items-by-index", "add-reencoded", "no-album-artists"; false when it names anything else.
bool SetHabits(const std::string& setting, PlayerHooks& hooks);

// Sets in `hooks` the fault that `setting` names: "<n>:error" or "<n>:null" (failAt and
// failKind), "unknown-name:<Name>", or "wrong-type:<Name>" with ":<VARTYPE>" (a number) when the
// answer's type is not VT_R8; false when it names none.
bool SetFault(const std::string& setting, PlayerHooks& hooks);
