// Bytes a command sets aside while it works and reads back later, so as not to hold them: in an
// unnamed temporary file, gone when the command ends, or, where none can be made (a full or
// unwritable temporary folder), in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Adds `bytes` at the end and hands back where they start.
  uint64_t Add(const std::string& bytes);
  // The `length` bytes at `at`, as added; false when they cannot be read back.
  bool Read(uint64_t at, size_t length, std::string* bytes);

 private:
  std::FILE* file_;     // null: the bytes are in `memory_`
  std::string memory_;
  uint64_t size_ = 0;
  uint64_t lost_ = 0;  // the bytes before it could not be moved from a failing file
};
