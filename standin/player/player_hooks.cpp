/*
 * Turns the settings text of the player's environment into PlayerHooks fields, each parser
 * answering false for text it does not know, and frees the objects those hooks kept after their
 * release.
 */
#include "player/player_hooks.h"

#include <cstdlib>

bool SetFault(const std::string& setting, PlayerHooks& hooks) {
  // "<what>:<how>"
  const size_t colon = setting.find(':');
  // Text without a colon names no fault and leaves the hooks as they were.
  if (colon == std::string::npos) return false;
  const std::string what = setting.substr(0, colon);
  const std::string how = setting.substr(colon + 1);
  if (what == "unknown-name") {
    hooks.unknownName = std::wstring(how.begin(), how.end());
    return true;
  }
  if (what == "wrong-type") {  // "<Name>" or "<Name>:<VARTYPE>"
    const size_t type = how.find(':');
    const std::string name = how.substr(0, type);
    hooks.wrongType = std::wstring(name.begin(), name.end());
    if (type != std::string::npos) {
      char* end = nullptr;
      // Only decimal digits up to 0xFFFF are taken, so that the type fits the unsigned short;
      // "wrong-type:Album:8" sets 8, "wrong-type:Album:8x" is refused.
      const unsigned long vt = std::strtoul(how.c_str() + type + 1, &end, 10);
      if (*end || vt > 0xFFFF) return false;
      hooks.wrongTypeAs = static_cast<unsigned short>(vt);
    }
    return true;
  }
  char* end = nullptr;
  const unsigned long call = std::strtoul(what.c_str(), &end, 10);
  // "3:null" makes the third recorded operation hand back S_OK with nothing; 0 is refused, as
  // failAt 0 means no call fails.
  if (what.empty() || *end || call == 0 || (how != "error" && how != "null")) return false;
  hooks.failAt = call;
  hooks.failKind = how == "null" ? Fault::kNull : Fault::kError;
  return true;
}

bool SetHabits(const std::string& setting, PlayerHooks& hooks) {
  size_t start = 0;
  for (;;) {
    const size_t comma = setting.find(',', start);
    // For the last habit, `comma` is npos and substr stops at the string's end; an empty habit, as
    // after a trailing comma, is refused.
    const std::string habit = setting.substr(start, comma - start);
    if (habit == "add-first")
      hooks.addFirst = true;
    else if (habit == "items-by-index")
      hooks.itemsByIndex = true;
    else if (habit == "add-reencoded")
      hooks.addReencoded = true;
    else if (habit == "no-album-artists")
      hooks.noAlbumArtists = true;
    else
      return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

void FreeReleasedObjects(PlayerHooks& hooks) {
  std::vector<std::function<void()>> objects;
  // The list is taken out of the hooks before any object is freed, so each kept object is freed
  // once and the hooks are left with none.
  objects.swap(hooks.released);
  for (const auto& free : objects) free();
}
