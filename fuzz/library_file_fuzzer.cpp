// library.json from any bytes: the player loads a library or says in one message why it cannot,
// and a library it loads is written back and read again as the same list. The same bytes as the
// steps of a history's recipe for a file's old bytes: old bytes that match their checksum, or
// none, with why.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "files/whole_file.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/old_bytes.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The text alone: read, written back, read again to the same tracks.
  LibraryFileForm form;
  std::vector<LibraryTrack> tracks;
  const auto into = [](LibraryFileForm& form, std::vector<LibraryTrack>& tracks) {
    return [&](LibraryTrack&& track, TrackFields&& fields) {
      tracks.push_back(std::move(track));
      form.tracks.push_back(std::move(fields));
    };
  };
  std::string error;
  if (ReadLibraryText(text, form, into(form, tracks), &error)) {
    std::ostringstream written;
    WriteLibraryText(written, form, tracks);
    LibraryFileForm again;
    std::vector<LibraryTrack> reread;
    if (!ReadLibraryText(written.str(), again, into(again, reread), &error) ||
        reread.size() != tracks.size())
      std::abort();  // what the player writes, it must read back
    for (size_t i = 0; i < tracks.size(); ++i)
      if (reread[i].id != tracks[i].id || reread[i].name != tracks[i].name ||
          reread[i].file != tracks[i].file)
        std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }

  // As the player loads it from its folder: a library, or one clear message.
  const std::filesystem::path& folder = ScratchFolder("library-fuzz");
  WriteNewFile((folder / kLibraryFile).string(), text);
  error.clear();
  const std::unique_ptr<Library> library = Library::Load(folder.string(), &error);
  if (!library && error.empty()) std::abort();

  // The header of a recipe made for the bytes `now` (that of one without steps is as long),
  // then the text as its steps.
  const std::string now = "new bytes of a file", old = "old bytes";
  std::vector<std::string> pieces;
  const std::string recipe = MakeRecipe(old, now, {}, {}, &pieces)
                                 .substr(0, MakeRecipe("", now, {}, {}, &pieces).size()) +
                             text;
  error.clear();
  const std::optional<std::string> made = FollowRecipe(
      recipe, now, [](const EmbeddedPicture&) { return std::optional<std::string>(); }, &error);
  if ((made && *made != old) || (!made && error.empty())) std::abort();
  return 0;
}
