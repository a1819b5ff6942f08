// player-library show: the library as a table, one row a track, its artwork last.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "scratch.h"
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
  // The rows are laid out once the widest cell of each column is known: meanwhile they wait
  // aside (Scratch), a line each, their cells apart, so that only a track is held at a time.
  Scratch rows;
  std::vector<uint32_t> lengths;  // of each row, as set aside
  const char kApart = '\x1F';     // Printable escapes it: no cell holds it
  std::vector<size_t> widths;
  const auto add = [&](std::vector<std::string> row) {
    widths.resize(row.size(), 0);
    std::string line;
    // Columns line up by what a terminal shows: a wide character takes two, a combining mark
    // none. Every cell but the last (the artwork, which nothing follows) is capped.
    for (size_t c = 0; c < row.size(); ++c) {
      if (c + 1 < row.size()) row[c] = FitToWidth(row[c], kCellWidth);
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
      line += row[c] + (c + 1 < row.size() ? std::string(1, kApart) : std::string());
    }
    rows.Add(line);
    lengths.push_back(static_cast<uint32_t>(line.size()));
  };
  add({"pos", "id", "cur", "number", "name", "album", "artist", "album artist", "artwork"});
  const std::unique_ptr<Library> library =
      LoadLibrary([&](Library& library, size_t position, const LibraryTrack& track) {
        add({std::to_string(position + 1), std::to_string(track.id), "",
             std::to_string(track.number), Printable(track.name.value_or("-")),
             Printable(track.album.value_or("-")), Printable(track.artist.value_or("-")),
             AlbumArtistCell(track), ArtworkLabel(library, track)});
      });
  if (!library) return 1;
  uint64_t at = 0;
  std::string line;
  for (size_t row = 0; row < lengths.size(); at += lengths[row], ++row) {
    if (!rows.Read(at, lengths[row], &line)) {
      std::cerr << "player-library: cannot read back the table's rows\n";
      return 1;
    }
    std::string out;
    size_t column = 0, start = 0;
    for (size_t apart; (apart = line.find(kApart, start)) != std::string::npos; start = apart + 1) {
      std::string cell = line.substr(start, apart - start);
      if (column == 2 && row > 0 && library->current() == row - 1) cell = "*";
      out += cell + std::string(widths[column] - DisplayWidth(cell) + 2, ' ');
      ++column;
    }
    std::cout << out << line.substr(start) << "\n";
  }
  return 0;
}
