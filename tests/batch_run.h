// The built artwork-batch, run as a user runs it, on a test's scratch drive.
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/text_encoding.h"
#include "fixture.h"
#include "test_drive.h"

// What the console shows before the table.
inline const char kStartupLines[] =
    "iTunes COM interface Copyright (c) Apple Inc. All rights reserved.\n"
    "Tandrill Processing database....\n";

// What the driver says on standard error, after the player's own message, when the player
// is not installed, and when it cannot start.
inline const char kNotInstalledLine[] =
    "artwork-batch: the player cannot be created (0x80040154)\n";
inline const char kCannotStartLine[] =
    "artwork-batch: the player cannot be created (0x80080005)\n";

// Runs artwork-batch on `drive` with no input and at most ten seconds to finish.
inline ProgramRun RunBatch(const TestDrive& drive, const RunOptions& options = {}) {
  return RunProgram(ARTWORK_BATCH, {}, drive.root, options);
}
inline ProgramRun RunBatch(const TestDrive& drive, std::vector<std::string> environment) {
  RunOptions options;
  options.environment = std::move(environment);
  return RunBatch(drive, options);
}

// Lets every user read and write everything on `drive`, as a run by another user needs.
inline void OpenToEveryone(const TestDrive& drive) {
  namespace fs = std::filesystem;
  fs::permissions(drive.root, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(drive.root))
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
}

// Each track's artwork as `player-library show` printed it in `table`, by track id: the rows'
// cells line up by the columns a terminal gives them.
inline std::map<int, std::string> ShownArtwork(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  const size_t column = line.find("artwork");  // the header is ASCII
  std::map<int, std::string> artwork;
  while (std::getline(lines, line)) {
    size_t at = 0;
    for (size_t seen = 0; at < line.size() && seen < column;) {
      size_t next = at + 1;
      while (next < line.size() && (line[next] & 0xC0) == 0x80) ++next;
      seen += DisplayWidth(line.substr(at, next - at));
      at = next;
    }
    std::istringstream fields(line);
    std::string position, id;
    fields >> position >> id;
    artwork[std::stoi(id)] = line.substr(at);
  }
  return artwork;
}

// Each track's artwork after the run that `player-library preview` reported in `report`, by
// track id, for the tracks it lists.
inline std::map<int, std::string> PreviewedArtwork(const std::string& report) {
  std::istringstream lines(report);
  std::string line, before;
  int id = 0;
  std::map<int, std::string> artwork;
  while (std::getline(lines, line)) {
    if (const size_t at = line.find("  id "); at != std::string::npos && line.rfind("  ", 0) == 0 &&
                                               line.rfind("      ", 0) != 0)
      id = std::stoi(line.substr(at + 5));
    else if (line.rfind("      before: ", 0) == 0)
      before = line.substr(14);
    else if (line.rfind("      after:  ", 0) == 0)
      artwork[id] = line.substr(14) == "(as before)" ? before : line.substr(14);
  }
  return artwork;
}
