#include "library/shared_text.h"

#include <unordered_set>

SharedText::SharedText(const std::optional<std::string>& text) {
  if (!text) return;
  // Every text held, for as long as the process lives (a set's elements never move). The
  // player runs on one thread.
  static std::unordered_set<std::string>* const held = new std::unordered_set<std::string>();
  text_ = &*held->insert(*text).first;
}
