/*
 * Draws one progress line on standard error, redrawn at most every 250 ms and padded to cover the
 * width it had before. A single global points to the line on show, so that SayOnStandardError can
 * wipe it before writing.
 */
#include "files/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

const auto kRedraw = std::chrono::milliseconds(250);

// The progress line on show, if any: one job at a time shows one.
Progress* shownProgress = nullptr;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  // The count is rounded to whole megabytes: 3,000,000 bytes gives 3.
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(bytes) / 1048576);
  return text;
}

}  // namespace

Progress::Progress(std::string what, size_t files, uint64_t bytes)
    : shown_(files > 0 && isatty(fileno(stderr))),
      what_(std::move(what)),
      files_(files),
      bytes_(bytes),
      started_(std::chrono::steady_clock::now()),
      drawn_(started_) {
  if (shown_) {
    shownProgress = this;
    Draw();
  }
}

Progress::~Progress() {
  if (!shown_) return;
  Wipe();
  shownProgress = nullptr;
}

void Progress::Wipe() {
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  width_ = 0;
}

void SayOnStandardError(const std::string& line) {
  if (shownProgress) shownProgress->Wipe();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Progress::FileDone(uint64_t bytes) {
  ++filesDone_;
  bytesDone_ += bytes;
  if (shown_ && std::chrono::steady_clock::now() - drawn_ >= kRedraw) Draw();
}

void Progress::Draw() {
  drawn_ = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(drawn_ - started_).count();
  std::string line = what_ + " " + std::to_string(filesDone_) + " of " + std::to_string(files_) +
                     " files, " + Megabytes(bytesDone_) + " of " + Megabytes(bytes_) + " MB";
  // The time left, at the pace so far, once there is a pace to go by.
  if (bytesDone_ > 0 && seconds >= 1 && bytesDone_ < bytes_) {
    const double left = seconds * static_cast<double>(bytes_ - bytesDone_) / static_cast<double>(bytesDone_);
    char text[32];
    if (left < 90)
      std::snprintf(text, sizeof text, ", %.0f s left", left);
    else
      std::snprintf(text, sizeof text, ", %.0f min left", left / 60);
    line += text;
  }
  const size_t width = line.size();
  // Spaces cover whatever is left of a longer line drawn before.
  if (width < width_) line += std::string(width_ - width, ' ');
  width_ = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}
