/*
 * Builds the model tracks that the test drive's library writer takes, and ties a scratch drive's
 * lifetime to a TestDrive object.
 */
#include "test_drive.h"

// Each spec's id serves as both its id and its track number.
std::vector<ModelTrack> InFull(const std::vector<TrackSpec>& tracks) {
  std::vector<ModelTrack> full;
  for (const TrackSpec& track : tracks)
    full.push_back({track.id, track.id, "Track " + std::to_string(track.id), track.album,
                    "Artist", track.artwork});
  return full;
}

TestDrive::TestDrive() : root(OpenScratchDrive()) {}

TestDrive::~TestDrive() { CloseScratchDrive(root); }
