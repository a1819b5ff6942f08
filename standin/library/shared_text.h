// A text that many tracks have alike (an album's name, its artist, its album artist), held once
// for them all: a library of 100,000 tracks in albums of ten holds each album's texts once, not
// ten times. Used as an optional string is: none, or a text.
#pragma once

#include <optional>
#include <string>

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}
  // The text held for `text`, the one held already where there is one.
  SharedText(const std::optional<std::string>& text);
  SharedText(const std::string& text) : SharedText(std::optional<std::string>(text)) {}
  SharedText(const char* text) : SharedText(std::optional<std::string>(text)) {}

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return text_ != nullptr; }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_; }
  std::string value_or(const std::string& other) const { return text_ ? *text_ : other; }
  std::optional<std::string> optional() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  // Texts held once are alike when they are the same one.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }
  friend bool operator!=(const SharedText& a, const SharedText& b) { return a.text_ != b.text_; }

 private:
  const std::string* text_ = nullptr;  // held for the life of the process
};
