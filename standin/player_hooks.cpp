/*
 * Reads one fault setting of the form KIND:REST into PlayerHooks.
 */
#include "player_hooks.h"

#include <cstdlib>

// KIND unknown-name or wrong-type takes REST as a wide name, each byte widened; otherwise KIND
// must be a nonzero decimal call number and REST error or null, so 3:null sets failAt 3 with
// kNull; anything else returns false, the hooks untouched.
bool SetFault(const std::string& setting, PlayerHooks& hooks) {
  const size_t colon = setting.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = setting.substr(0, colon);
  const std::string rest = setting.substr(colon + 1);
  if (kind == "unknown-name" || kind == "wrong-type") {
    (kind == "unknown-name" ? hooks.unknownName : hooks.wrongType) =
        std::wstring(rest.begin(), rest.end());
    return true;
  }
  char* end = nullptr;
  const unsigned long call = std::strtoul(kind.c_str(), &end, 10);
  if (kind.empty() || *end || call == 0 || (rest != "error" && rest != "null")) return false;
  hooks.failAt = call;
  hooks.failKind = rest == "null" ? Fault::kNull : Fault::kError;
  return true;
}
