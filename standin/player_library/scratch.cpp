#include "scratch.h"

#include <sys/types.h>

Scratch::Scratch() : file_(std::tmpfile()) {}

Scratch::~Scratch() {
  if (file_) std::fclose(file_);
}

uint64_t Scratch::Add(const std::string& bytes) {
  const uint64_t at = size_;
  if (file_ && (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 ||
                std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    // The file failed part way: what it holds moves into memory, and the rest goes there too;
    // what cannot be read back is lost, and Read says so.
    std::string held;
    if (!Read(0, static_cast<size_t>(at), &held)) {
      held.assign(static_cast<size_t>(at), '\0');
      lost_ = at;
    }
    std::fclose(file_);
    file_ = nullptr;
    memory_ = std::move(held);
  }
  if (!file_) memory_ += bytes;
  size_ += bytes.size();
  return at;
}

bool Scratch::Read(uint64_t at, size_t length, std::string* bytes) {
  if (!file_) {
    if (at < lost_ || at + length > memory_.size()) return false;
    bytes->assign(memory_, static_cast<size_t>(at), length);
    return true;
  }
  bytes->resize(length);
  return fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fread(bytes->data(), 1, length, file_) == length;
}
