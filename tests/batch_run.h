// The built artwork-batch, run as a user runs it, on a test's scratch drive.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
