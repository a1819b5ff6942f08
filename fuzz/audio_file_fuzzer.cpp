// An audio file from any bytes, as each format the player keeps (by the file's extension): read,
// its pictures listed, a picture added and the file saved, read again. TagLib parses the bytes;
// our code around it lists, adds and writes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/image.h"
#include "files/whole_file.h"
#include "library/audio_file.h"
#include "library/tag_pictures.h"
#include "scratch_folder.h"

namespace {

// A small PNG, the picture each file is given.
const std::string kPicture =
    std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xDE", 33);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* extension : {"mp3", "flac", "m4a", "ogg", "opus", "aiff", "wav"}) {
    const std::string file =
        (ScratchFolder("audio-fuzz") / (std::string("input.") + extension)).string();
    if (!WriteNewFile(file, bytes)) std::abort();
    AudioTags tags;
    std::vector<EmbeddedPicture> pictures;
    std::string error;
    if (!ReadAudioFile(file, &tags, &pictures, &error)) {
      if (error.empty()) std::abort();
      continue;
    }
    for (const EmbeddedPicture& picture : pictures)
      if (const std::optional<std::string> held = ReadAudioPicture(file, picture))
        if (held->size() != picture.size) std::abort();
    // An Ogg file's pictures read in their plainest form without TagLib are those TagLib reads.
    std::vector<std::string> plainBytes;
    const std::string ogg(extension);
    if (const auto plain = ogg == "ogg" || ogg == "opus" ? PlainOggPictures(bytes, &plainBytes)
                                                        : std::nullopt) {
      std::vector<EmbeddedPicture> read;
      for (const FilePicture& each : *plain)
        read.push_back({each.mime, each.type, each.description, each.bytes.size(),
                        ContentHash(each.bytes)});
      if (read != pictures) std::abort();
    }
    // A front cover added after the pictures it has, and the file written and read again: what
    // the player writes, it must read back, the added picture with it.
    const EmbeddedPicture added = {"image/png", kFrontCover, "", kPicture.size(),
                                   ContentHash(kPicture)};
    pictures.push_back(added);
    if (!WriteAudioPictures(
            file, pictures,
            [&](const EmbeddedPicture& picture) -> std::shared_ptr<const std::string> {
              if (picture == added) return std::make_shared<const std::string>(kPicture);
              return nullptr;
            },
            &error))
      continue;
    std::vector<EmbeddedPicture> reread;
    if (!ReadAudioFile(file, &tags, &reread, &error) ||
        std::find(reread.begin(), reread.end(), added) == reread.end())
      std::abort();
  }
  return 0;
}
