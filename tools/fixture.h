// Libraries for the tests and the benchmark: images that carry a label, a library written on a
// drive, each track's images read back by label, and a built program run on the drive as a
// child process.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pass_model.h"

// The bytes of a JPEG image that carries `label`, filled up to `size` bytes when that is more.
std::string ImageBytes(const std::string& label, size_t size = 0);
// The label that the image `bytes` carries, or "not an image".
std::string ImageLabel(const std::string& bytes);

// The whole content of `file`, or nothing when it is not a file that can be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);
// Writes `bytes` to `file`, making its folders first.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// How a library is written.
struct LibraryLayout {
  int indent = 2;         // nlohmann's dump indent; -1 for one line
  bool repeat = false;    // the player goes round at the end of its list
  size_t imageSize = 0;   // the images' size in bytes, at least what their label needs
};

// Writes `drive`/Player/library.json with `tracks` in list order and `current` the current
// track's id (none when 0), and an image file Player/Art/<label>.jpg for every label named.
void WriteLibrary(const std::filesystem::path& drive, const std::vector<ModelTrack>& tracks,
                  int current, const LibraryLayout& layout = {});
// Each track's images as labels, by track id, read from the library on `drive`; an image
// file that is missing reads as "missing".
std::map<int, std::vector<std::string>> ReadArtworkLabels(const std::filesystem::path& drive);

// How a built program ran.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  std::string out, err;
  long peakKilobytes = 0;     // its peak resident memory
  long writtenKilobytes = 0;  // what it wrote to disk (the file system's count)
  long readKilobytes = 0;     // what it read from files and pipes, from the cache or not
};

// Where a program's standard output goes.
enum class Console {
  kFile,             // a file, read back into ProgramRun::out
  kPipeClosedEarly,  // a pipe whose reader has gone before the program writes
  kClosed,           // nowhere: the program starts with it closed
};

struct RunOptions {
  std::vector<std::string> environment;  // added to the program's, as "NAME=value"
  Console console = Console::kFile;
  bool unprivileged = false;             // run as user nobody when the tests run as root
  std::optional<std::chrono::microseconds> killAfter;  // killed (SIGKILL) that soon
  std::chrono::seconds timeout{10};                    // killed after this long in any case
};

// Runs `program` with `arguments`, no input, its output and errors gathered through files
// named after `scratch` (removed afterwards).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& scratch, const RunOptions& options = {});

// The user id that an unprivileged run has.
extern const unsigned kUnprivilegedUser;
