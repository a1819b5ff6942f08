/*
 * Builds test libraries on a drive folder and reads them back. An image is a fixed head, its label
 * and a newline, padded to a chosen size, so its label can be recovered from its bytes alone.
 * WriteLibrary writes one image file per label under Player/Art, then Player/library.json with
 * each track's image paths relative to Player. ReadArtworkLabels parses that JSON, joins each path
 * back onto Player and turns each file into its label through ImageLabel. ReadWholeFile and
 * WriteWholeFile do the file access for both directions.
 */
#include "fixture.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const std::string kImageHead = "\xFF\xD8\xFF" "image:";

}  // namespace

std::string ImageBytes(const std::string& label, size_t size) {
  std::string bytes = kImageHead + label + "\n";
  // A filling that differs from image to image, so no two images share their bytes.
  for (size_t i = 0; bytes.size() < size; ++i)
    bytes += static_cast<char>((label[i % label.size()] * 31 + i * 7) & 0xFF);
  // When `size` is at most the head, label and newline, nothing is padded: label "a" with size 0
  // gives just the head plus "a\n".
  return bytes;
}

std::string ImageLabel(const std::string& bytes) {
  // Bytes shorter than the head compare unequal, so they also read as "not an image".
  if (bytes.compare(0, kImageHead.size(), kImageHead) != 0) return "not an image";
  // The label ends at the first newline after the head, or at the end when there is none: the head
  // followed by "cover\nxyz" gives "cover".
  const size_t end = bytes.find('\n', kImageHead.size());
  return bytes.substr(kImageHead.size(),
                      end == std::string::npos ? std::string::npos : end - kImageHead.size());
}

std::optional<std::string> ReadWholeFile(const fs::path& file) {
  std::error_code failure;
  // The error_code overload makes a missing path or a folder return nothing rather than throw.
  if (!fs::is_regular_file(file, failure)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void WriteWholeFile(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  // The stream is a temporary, flushed and closed at the end of this statement; a failed write is
  // not reported.
  std::ofstream(file, std::ios::binary) << bytes;
}

void WriteLibrary(const fs::path& drive, const std::vector<ModelTrack>& tracks, int current,
                  const LibraryLayout& layout) {
  using Json = nlohmann::ordered_json;
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
  Json list = Json::array();
  for (const ModelTrack& track : tracks) {
    Json artwork = Json::array();
    for (const std::string& label : track.artwork) {
      const fs::path image = drive / "Player" / "Art" / (label + ".jpg");
      // An existing image is kept, so a label shared by several tracks is written once.
      if (!fs::exists(image)) WriteWholeFile(image, ImageBytes(label, layout.imageSize));
      artwork.push_back("Art/" + label + ".jpg");
    }
    Json entry = {{"id", track.id},
                  {"number", track.number},
                  {"name", text(track.name)},
                  {"album", text(track.album)},
                  {"artist", text(track.artist)}};
    // These keys appear only when set, and ordered_json keeps every key in the order it is added.
    if (track.albumArtist) entry["albumArtist"] = *track.albumArtist;
    if (track.compilation) entry["compilation"] = true;
    entry["artwork"] = std::move(artwork);
    list.push_back(std::move(entry));
  }
  Json library = {{"current", current ? Json(current) : Json()}, {"tracks", list}};
  if (layout.repeat) library["repeat"] = true;
  WriteWholeFile(drive / "Player" / "library.json", library.dump(layout.indent));
}

std::map<int, std::vector<std::string>> ReadArtworkLabels(const fs::path& drive) {
  std::map<int, std::vector<std::string>> labels;
  std::map<std::string, std::string> labelOf;  // image path -> its label, each file read once
  // A missing library parses as an empty object.
  const auto library =
      nlohmann::json::parse(ReadWholeFile(drive / "Player" / "library.json").value_or("{}"));
  for (const auto& track : library["tracks"]) {
    // Indexing creates the entry first, so a track without artwork still maps to an empty list.
    auto& items = labels[track["id"].get<int>()];
    if (!track.contains("artwork")) continue;  // no items
    for (const auto& path : track["artwork"]) {
      auto found = labelOf.find(path.get<std::string>());
      if (found == labelOf.end()) {
        const std::optional<std::string> bytes =
            ReadWholeFile(drive / "Player" / path.get<std::string>());
        // Each path is read once and cached; a file that cannot be read becomes "missing".
        found = labelOf.emplace(path.get<std::string>(), bytes ? ImageLabel(*bytes) : "missing")
                    .first;
      }
      items.push_back(found->second);
    }
  }
  return labels;
}
