// Where TagLib is not at hand (the Windows build): no audio file can be read.
#include "library/audio_file.h"

// No file name counts as audio here, matching the two functions below.
bool ReadsAudioFiles() { return false; }

bool IsAudioFileName(const std::string&) { return false; }

bool CanHoldPicture(const std::string&, const std::string&) { return false; }

// Only `error` is set; `tags`, `pictures` and `bytesRead` are left untouched, so no output is
// meaningful after false.
bool ReadAudioFile(const std::string&, AudioTags*, std::vector<EmbeddedPicture>*,
                   std::string* error, uint64_t*) {
  *error = "an audio file, and tracks in audio files need the Linux build of the player";
  return false;
}

std::optional<std::string> ReadAudioPicture(const std::string&, const EmbeddedPicture&) {
  return std::nullopt;
}

bool WriteAudioPictures(const std::string&, const std::vector<EmbeddedPicture>&,
                        const PictureBytes&, std::string* error, bool, const KeepOldBytes&) {
  *error = "this build of the player cannot write audio files";
  return false;
}

std::optional<CopyBeside> WriteAudioPicturesBeside(const std::string& file,
                                                   const std::vector<EmbeddedPicture>& pictures,
                                                   const PictureBytes& bytesOf, std::string* error,
                                                   const KeepOldBytes& keep) {
  // Called only for the reason it puts in `error`: the write always fails, so no copy exists.
  WriteAudioPictures(file, pictures, bytesOf, error, false, keep);
  return std::nullopt;
}

bool CheckAudioPictures(const std::string& file, const std::vector<EmbeddedPicture>& pictures,
                        const PictureBytes& bytesOf, std::string* error) {
  // Passes no `keep`; since WriteAudioPictures always fails here, every check is false with that
  // reason.
  return WriteAudioPictures(file, pictures, bytesOf, error, false);
}

// Every path gets no stamp, the answer given for a file that has none.
std::optional<FileStamp> StampOf(const std::string&) { return std::nullopt; }
