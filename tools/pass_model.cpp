#include "pass_model.h"

namespace {

// The code points of UTF-8 `text` (well formed, as the library's JSON holds it).
std::u32string CodePoints(const std::string& text) {
  std::u32string points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points += point;
    i += length;
  }
  return points;
}

std::string Row(const ModelTrack& track) {
  const std::string name = Narrowed(track.name);
  std::string row = std::to_string(track.number) + (track.number <= 9 ? "   " : "  ") + name;
  if (name.size() < 40) row += std::string(40 - name.size(), ' ');
  return row + Narrowed(track.album) + std::string(10, ' ') + Narrowed(track.artist) + "\n";
}

}  // namespace

std::string Narrowed(const std::optional<std::string>& text) {
  std::string bytes;
  if (!text) return bytes;
  for (char32_t point : CodePoints(*text)) {
    if (point == 0 || bytes.size() == 255) break;
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    bytes += control || point > 0xFF ? '?' : static_cast<char>(point);
  }
  return bytes;
}

ModelOutcome ExpectedPass(const std::vector<ModelTrack>& tracks, std::optional<size_t> start,
                          bool repeat, std::optional<EmptyRead> emptyRead) {
  ModelOutcome outcome;
  for (const ModelTrack& track : tracks) outcome.artwork.push_back(track.artwork);
  if (!start || *start >= tracks.size()) return outcome;
  std::vector<std::vector<std::string>>& art = outcome.artwork;
  const size_t count = tracks.size();
  // The track after `at`: the same one at the end of the list, unless the player goes round.
  auto after = [&](size_t at) { return at + 1 < count ? at + 1 : repeat ? 0 : at; };
  // What the pass reads of the track at `at` to tell its album: each text as the player answers
  // it (none being an empty one), read as often as the pass reads it, and no more than it
  // takes to tell.
  struct Key {
    std::optional<std::string> album;  // none: not read yet
    std::string albumArtist;
    bool compilation;
    std::optional<std::string> artist;
  };
  std::vector<size_t> albumReads(count, 0), artistReads(count, 0);
  auto read = [&](EmptyRead::Text text, size_t at) {
    std::vector<size_t>& reads = text == EmptyRead::kAlbum ? albumReads : artistReads;
    const bool empty = emptyRead && emptyRead->text == text && emptyRead->position == at &&
                       emptyRead->nth == ++reads[at];
    const std::optional<std::string>& value =
        text == EmptyRead::kAlbum ? tracks[at].album : tracks[at].artist;
    return empty ? std::string() : value.value_or("");
  };
  auto keyOf = [&](size_t at) {
    return Key{std::nullopt, tracks[at].albumArtist.value_or(""), tracks[at].compilation,
               std::nullopt};
  };
  // The album of a run's first track, from what was read of it already: its artist is read
  // only where it tells albums apart.
  auto completed = [&](Key key, size_t at) {
    if (!key.album) key.album = read(EmptyRead::kAlbum, at);
    if (!key.album->empty() && key.albumArtist.empty() && !key.compilation && !key.artist)
      key.artist = read(EmptyRead::kArtist, at);
    return key;
  };
  // Whether the track at `at` shares the run's album: the same album, not empty, by the same
  // album artist; or, neither having one, both of a compilation, or neither and by the same
  // artist. What was read of it is left in `*key`.
  auto sameAlbum = [&](const Key& run, size_t at, Key* key) {
    *key = keyOf(at);
    key->album = read(EmptyRead::kAlbum, at);
    if (key->album->empty() || key->album != run.album) return false;
    if (!run.albumArtist.empty() || !key->albumArtist.empty())
      return run.albumArtist == key->albumArtist;
    if (run.compilation || key->compilation) return run.compilation && key->compilation;
    key->artist = read(EmptyRead::kArtist, at);
    return run.artist == key->artist;
  };
  std::optional<size_t> firstRow;

  size_t first = *start;
  Key seen = keyOf(first);  // what was read of the run's first track already
  for (;;) {
    // The run starts at `first`; its image is the first found at or after it within its album.
    const Key runAlbum = completed(seen, first);
    size_t found = first;
    bool hasArt = true;
    bool wentRound = false;
    while (art[found].empty()) {
      const size_t next = after(found);
      if (next == found || next == first || next == firstRow) return outcome;
      wentRound |= next < found;
      found = next;
      if (!sameAlbum(runAlbum, found, &seen)) {
        hasArt = false;  // the album has none: its tracks keep theirs
        break;
      }
    }
    // Stepping back does not go round: a search that went round cannot find its way back, and
    // nothing is changed before the pass is back at the run's first track.
    if (wentRound) return outcome;
    std::string image;
    if (hasArt) {
      image = art[found][0];
      art[found] = {image};
      if (found != first) art[first].push_back(image);
    }
    outcome.rowIds.push_back(tracks[first].id);
    outcome.rows += Row(tracks[first]);
    if (!firstRow) firstRow = first;

    // The rest of the run: each later track with the same album takes the run's image.
    size_t at = first;
    for (;;) {
      const size_t next = after(at);
      if (next == at || next == firstRow) return outcome;
      at = next;
      if (!sameAlbum(runAlbum, at, &seen)) break;
      if (hasArt) art[at] = {image};
      outcome.rowIds.push_back(tracks[at].id);
      outcome.rows += Row(tracks[at]);
    }
    first = at;
  }
}
