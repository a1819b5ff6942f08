// player-library current: the track a run starts from, shown or chosen.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "files/text_encoding.h"
#include "host_path.h"

namespace {

// One line naming the track at `position` of `library`.
std::string TrackLine(const Library& library, size_t position) {
  const LibraryTrack& track = library.tracks()[position];
  return std::to_string(position + 1) + " of " + std::to_string(library.tracks().size()) +
         ", id " + std::to_string(track.id) + ": \"" + Printable(track.name.value_or("")) +
         "\" on \"" + Printable(track.album.value_or("")) + "\"";
}

}  // namespace

// Shows the current track or, given `where`, makes another one current. A `where` that names
// no track is a wrong command: nothing changes.
int Current(const std::optional<std::string>& where) {
  if (!where) {
    const std::unique_ptr<Library> library = LoadLibrary();
    if (!library) return 1;
    if (library->current())
      std::cout << "Current track: " << TrackLine(*library, *library->current()) << "\n";
    else
      std::cout << "No current track\n";
    return 0;
  }
  std::unique_ptr<LibraryLock> lock;
  if (!ClaimLibrary(HostPath(kPlayerFolder), &lock)) return 1;
  const std::unique_ptr<Library> library = LoadLibrary();
  if (!library) return 1;
  const std::vector<LibraryTrack>& tracks = library->tracks();
  std::optional<size_t> position;
  const auto number = [](const std::string& text) -> std::optional<long long> {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoll(text);
  };
  if (where->rfind("album:", 0) == 0) {
    const std::string album = where->substr(6);
    for (size_t i = 0; i < tracks.size() && !position; ++i)
      if (tracks[i].album == album) position = i;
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
