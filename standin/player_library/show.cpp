// player-library show: the library as a table, one row a track, its artwork last.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "shared.h"
#include "files/text_encoding.h"

namespace {

// The most columns a cell of text takes: a longer one is cut, ending in "…".
const size_t kCellWidth = 40;

// The album artist of `track`, or "(compilation)" for a compilation without one, or "-".
std::string AlbumArtistCell(const LibraryTrack& track) {
  if (track.albumArtist && !track.albumArtist->empty()) return Printable(*track.albumArtist);
  return track.compilation ? "(compilation)" : "-";
}

}  // namespace

int Show() {
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  std::vector<std::vector<std::string>> rows = {
      {"pos", "id", "cur", "number", "name", "album", "artist", "album artist", "artwork"}};
  for (size_t i = 0; i < library->tracks().size(); ++i) {
    const LibraryTrack& track = library->tracks()[i];
    rows.push_back({std::to_string(i + 1), std::to_string(track.id),
                    library->current() == i ? "*" : "", std::to_string(track.number),
                    Printable(track.name.value_or("-")), Printable(track.album.value_or("-")),
                    Printable(track.artist.value_or("-")), AlbumArtistCell(track),
                    ArtworkLabel(*library, track)});
  }
  // Columns line up by what a terminal shows: a wide character takes two, a combining mark
  // none. Every cell but the last (the artwork, which nothing follows) is capped.
  for (auto& row : rows)
    for (size_t c = 0; c + 1 < row.size(); ++c) row[c] = FitToWidth(row[c], kCellWidth);
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
  return 0;
}
