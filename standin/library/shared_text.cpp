#include "library/shared_text.h"

#include <unordered_set>

SharedText::SharedText(const std::optional<std::string>& text) {
  if (!text) return;
  // Every text held, for as long as the process lives (a set's elements never move). The
  // library is used from one thread (audio files are made on others, which hold none of it).
  static std::unordered_set<std::string>* const held = new std::unordered_set<std::string>();
  text_ = &*held->insert(*text).first;
}
