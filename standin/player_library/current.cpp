// player-library current: the track a run starts from, shown or chosen.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "shared.h"
#include "files/text_encoding.h"
#include "host_path.h"
#include "library/album.h"

namespace {

// What names a track, after its position: its id, name, album and who the album is by.
std::string TrackNamed(const LibraryTrack& track) {
  const std::string by = AlbumBy(track);
  return ", id " + std::to_string(track.id) + ": \"" + Printable(track.name.value_or("")) +
         "\" on \"" + Printable(track.album.value_or("")) + "\"" +
         (by.empty() ? "" : " by " + Printable(by));
}

// One line naming the track at `position` of `library`.
std::string TrackLine(const Library& library, size_t position) {
  return std::to_string(position + 1) + " of " + std::to_string(library.TrackCount()) +
         TrackNamed(library.tracks()[position]);
}

// The position of the first track of the album that `name` names: "NAME", an album of that name
// in full, or "NAME/ARTIST", one by that album artist (or, where it has none, a track's
// artist). An album is a row of neighbours on one album (SameAlbum); the first that matches is
// taken, and where the name alone matches several albums, which was taken is said, with how
// to name the others.
std::optional<size_t> AlbumStart(const std::vector<LibraryTrack>& tracks, const std::string& name) {
  // Each album's first track, and whether the whole name, or the name with a track's album
  // artist (else artist), names it.
  std::vector<size_t> byName, byNameAndArtist;
  if (name.empty()) return std::nullopt;  // a track without an album is on none
  for (size_t first = 0; first < tracks.size();) {
    size_t end = first + 1;
    while (end < tracks.size() && SameAlbum(tracks[end], tracks[first])) ++end;
    const std::string album = tracks[first].album.value_or("");
    if (album == name) byName.push_back(first);
    for (size_t i = first; i < end; ++i) {
      const LibraryTrack& track = tracks[i];
      const std::string by = track.albumArtist && !track.albumArtist->empty()
                                 ? *track.albumArtist
                                 : track.artist.value_or("");
      if (album + "/" + by == name || album + "/" + AlbumBy(track) == name) {
        byNameAndArtist.push_back(first);
        break;
      }
    }
    first = end;
  }
  if (byName.empty()) {
    if (byNameAndArtist.empty()) return std::nullopt;
    return byNameAndArtist.front();
  }
  // The same album may stand in the list more than once; the others are other albums.
  std::vector<std::string> others;
  for (size_t first : byName)
    if (!SameAlbum(tracks[first], tracks[byName.front()]) ||
        AlbumBy(tracks[first]) != AlbumBy(tracks[byName.front()])) {
      const std::string other = "album:" + name + "/" + AlbumBy(tracks[first]);
      if (std::find(others.begin(), others.end(), other) == others.end()) others.push_back(other);
    }
  if (!others.empty()) {
    std::cout << "\"" << Printable(name) << "\" names " << others.size() + 1
              << " albums; took the first, by " << Printable(AlbumBy(tracks[byName.front()]))
              << ". The " << (others.size() == 1 ? "other: " : "others: ");
    for (size_t i = 0; i < others.size(); ++i)
      std::cout << (i ? ", " : "") << Printable(others[i]);
    std::cout << "\n";
  }
  return byName.front();
}

}  // namespace

// Shows the current track or, given `where`, makes another one current. A `where` that names
// no track is a wrong command: nothing changes.
int Current(const std::optional<std::string>& where) {
  if (!where) {
    // Walked a track at a time: once to find where the current track is, and again for its
    // name, no other track held.
    std::string named;
    const auto walk = [&](std::optional<size_t> current) {
      return LoadLibrary([&](Library&, size_t position, const LibraryTrack& track) {
        if (position == current) named = TrackNamed(track);
      });
    };
    std::unique_ptr<Library> library = walk(std::nullopt);
    if (library && library->current()) library = walk(library->current());
    if (!library) return 1;
    if (library->current())
      std::cout << "Current track: " << *library->current() + 1 << " of "
                << library->TrackCount() << named << "\n";
    else
      std::cout << "No current track\n";
    return 0;
  }
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  library->TidyAfterStoppedRuns();
  const std::vector<LibraryTrack>& tracks = library->tracks();
  std::optional<size_t> position;
  const auto number = [](const std::string& text) -> std::optional<long long> {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoll(text);
  };
  if (where->rfind("album:", 0) == 0) {
    const std::string album = where->substr(6);
    position = AlbumStart(tracks, album);
    if (!position) {
      std::cerr << "player-library: no track of an album named \"" << Printable(album) << "\"\n";
      return 2;
    }
  } else if (where->rfind("id:", 0) == 0) {
    const std::string text = where->substr(3);
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<long long> id = number(negative ? text.substr(1) : text);
    for (size_t i = 0; id && i < tracks.size() && !position; ++i)
      if (tracks[i].id == (negative ? -*id : *id)) position = i;
    if (!position) {
      std::cerr << "player-library: no track with id " << Printable(text) << "\n";
      return 2;
    }
  } else {
    const std::optional<long long> at = number(*where);
    if (!at || *at < 1 || static_cast<unsigned long long>(*at) > tracks.size()) {
      std::cerr << "player-library: no track at position " << Printable(*where) << " (the list has "
                << tracks.size() << ")\n";
      return 2;
    }
    position = static_cast<size_t>(*at - 1);
  }
  library->SetCurrent(*position);
  std::string error;
  if (!library->Save(&error)) {
    std::cerr << "player-library: " << error << "\n";
    return 1;
  }
  std::cout << "Current track: " << TrackLine(*library, *position) << "\n";
  return 0;
}
