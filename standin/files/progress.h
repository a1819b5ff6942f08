// How far a long job over many files has come, for a person watching a terminal: one line on
// standard error, "<what> 120 of 5000 files, 600 of 25000 MB, 3 min left", redrawn a few
// times a second and wiped when the job ends. Nothing at all when standard error is not a
// terminal, so that logs and pipes see none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  // A job of `files` files of `bytes` bytes in all, doing `what` ("reading", "writing").
  Progress(std::string what, size_t files, uint64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more file done, of `bytes` bytes.
  void FileDone(uint64_t bytes);

 private:
  friend void SayOnStandardError(const std::string& line);
  void Draw();
  void Wipe();

  bool shown_;
  std::string what_;
  size_t files_, filesDone_ = 0;
  uint64_t bytes_, bytesDone_ = 0;
  std::chrono::steady_clock::time_point started_, drawn_;
  size_t width_ = 0;  // of the line drawn last, to wipe it
};

// Writes `line` and a line end on standard error. The progress line on show, if any, is wiped
// first, so that the two never run together, and drawn again at its next redraw.
void SayOnStandardError(const std::string& line);
