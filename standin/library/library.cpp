#include "library/library.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

#include "files/atomic_file.h"
#include "files/disk_sync.h"
#include "files/file_identity.h"
#include "files/image.h"
#include "files/old_files.h"
#include "files/progress.h"
#include "files/reused_memory.h"
#include "files/workers.h"
#include "files/text_encoding.h"
#include "files/whole_file.h"
#include "library/library_file.h"
#include "library/old_bytes.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char kLibraryFile[] = "library.json";
const char kPlayerFolder[] = "C:\\Player";

namespace {


// `value` as JSON for a message, cut short when long, with nothing in it that steers a
// terminal (JSON escapes C0 controls; DEL and C1 controls are escaped here).
std::string Quote(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Printable(text.size() <= 60 ? text : text.substr(0, 57)) +
         (text.size() <= 60 ? "" : "...");
}

// The library.json of the player folder `folder` to read: while a write in place of it was
// stopped, its recovery copy holds it whole.
fs::path FileToRead(const std::string& folder) {
  const fs::path recovery = fs::path(folder) / RecoveryCopyName(kLibraryFile);
  std::error_code failure;
  return fs::exists(recovery, failure) ? recovery : fs::path(folder) / kLibraryFile;
}

// The host path of the audio file that library.json names `name` in the player folder `folder`.
std::string AudioFileIn(const std::string& folder, const std::string& name) {
  const fs::path file = name;
  return file.is_absolute() ? file.string() : (fs::path(folder) / file).string();
}

}  // namespace

Library::Library(std::string folder, ImageTraffic* traffic)
    : folder_(folder), images_(folder, traffic), history_(folder) {}

bool Library::Exists(const std::string& folder) {
  std::error_code failure;
  return fs::exists(fs::path(folder) / kLibraryFile, failure);
}

std::unique_ptr<Library> Library::Load(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic) {
  return Read(folder, error, traffic, nullptr);
}

std::unique_ptr<Library> Library::Walk(const std::string& folder, std::string* error,
                                       const Visit& visit) {
  return Read(folder, error, nullptr, &visit);
}

std::string Library::Admit(LibraryTrack& track, std::unordered_set<std::string>& checked) {
  if (track.file && !ReadsAudioFiles())
    return "names an audio file, and tracks in audio files need the Linux build of the player";
  if (track.file)
    OpenAudio(track);
  else
    track.savedArtwork = track.ArtworkPaths();
  for (ArtworkItem& item : track.artwork) {
    item.serial = nextSerial_++;
    if (item.picture) continue;
    if (!checked.insert(item.path).second) continue;
    if (const auto problem = images_.Problem(item.path))
      return "names artwork " + Quote(item.path) + ", which is " + *problem;
  }
  return "";
}

std::unique_ptr<Library> Library::Read(const std::string& folder, std::string* error,
                                       ImageTraffic* traffic, const Visit* visit) {
  auto library = std::make_unique<Library>(folder, traffic);
  const fs::path file = FileToRead(folder);
  std::unordered_set<std::string> checked;  // the image files found to be images
  std::string problem;  // the first reason, found by a track, why the library cannot be loaded
  // Each track is found by its id in a list in the ids' order (a hash table took 40 bytes a
  // track); a walked library keeps only that list.
  std::vector<std::pair<int32_t, uint32_t>>& positions = library->positions_;
  // Walked: each track held alone while it is opened and visited.
  const auto walk = [&](LibraryTrack&& track) {
    if (!problem.empty()) return;
    std::vector<LibraryTrack>& held = library->tracks_;
    held.clear();
    held.push_back(std::move(track));
    problem = library->Admit(held[0], checked);
    if (problem.empty()) (*visit)(*library, positions.size(), held[0]);
    positions.emplace_back(held[0].id, static_cast<uint32_t>(positions.size()));
    library->SetFilePictures(0, {});
    library->holders_.clear();
    held.clear();
  };
  // Loaded: read in blocks of tracks and moved into one list of the right size at the end: a
  // list grown a track at a time would hold its old and new copies at once, again and again.
  std::vector<std::vector<LibraryTrack>> blocks;
  const size_t kBlock = 4096;
  const auto take = [&](LibraryTrack&& track, TrackFields&& fields) {
    if (visit) return walk(std::move(track));
    if (blocks.empty() || blocks.back().size() == kBlock) blocks.emplace_back().reserve(kBlock);
    blocks.back().push_back(std::move(track));
    library->form_.tracks.push_back(std::move(fields));
  };
  if (!ReadLibraryFile(file.string(), library->form_, take, error)) return nullptr;
  library->form_.tracks.shrink_to_fit();
  library->tracks_.reserve(library->form_.tracks.size());
  for (std::vector<LibraryTrack>& block : blocks) {
    std::move(block.begin(), block.end(), std::back_inserter(library->tracks_));
    std::vector<LibraryTrack>().swap(block);
  }
  const Json& document = library->form_.document;
  if (document.contains("repeat")) {
    if (!document["repeat"].is_boolean()) {
      *error = "has a \"repeat\" that is neither true nor false";
      return nullptr;
    }
    library->repeat_ = document["repeat"].get<bool>();
  }
  if (!visit) {
    positions.reserve(library->tracks_.size());
    for (size_t i = 0; i < library->tracks_.size(); ++i)
      positions.emplace_back(library->tracks_[i].id, static_cast<uint32_t>(i));
  }
  std::sort(positions.begin(), positions.end());
  const auto twice = std::adjacent_find(
      positions.begin(), positions.end(),
      [](const auto& a, const auto& b) { return a.first == b.first; });
  if (problem.empty() && twice != positions.end())
    problem = "has track id " + std::to_string(twice->first) + " more than once";
  for (size_t i = 0; problem.empty() && i < library->tracks_.size(); ++i)
    problem = library->Admit(library->tracks_[i], checked);
  if (!problem.empty()) {
    *error = problem;
    return nullptr;
  }
  // Pictures are read out of audio files, and the files made, whole, one after another.
  if (std::any_of(library->tracks_.begin(), library->tracks_.end(),
                  [](const LibraryTrack& track) { return track.file.has_value(); }))
    MapLargeBlocks();
  if (document.contains("current") && !document["current"].is_null()) {
    const Json& current = document["current"];
    if (const std::optional<int32_t> id = AsInt32(current))
      library->current_ = library->PositionOf(*id);
    if (!library->current_) {
      *error = "has a \"current\" track " + Quote(current) + " that is not in the list";
      return nullptr;
    }
  }
  return library;
}

void Library::OpenAudio(LibraryTrack& track) {
  const std::string file = AudioFile(track);
  const std::optional<FileStamp> stamp = StampOf(file);
  if (!stamp || !track.seen || !(track.seen->stamp == *stamp) || !track.seen->complete) {
    FileRecord record;
    uint64_t bytesRead = 0;
    std::string error;
    const bool read = stamp && ReadAudioFile(file, &record.tags, &record.pictures, &error, &bytesRead);
    images_.CountRead(bytesRead);
    if (!read) {
      // The texts it had stay, for the summary's rows.
      track.unavailable = stamp ? error : "missing";
      return;
    }
    track.TakeFile(*stamp, std::move(record.tags), std::move(record.pictures));
    changed_ = true;  // so that the record is written back
  }
  // Each picture held once per content. The front cover is listed first, as a player shows it
  // first, so that a track's first artwork is its front cover where it has one.
  for (auto& picture : track.seen->pictures) picture = images_.Hold(*picture);
  std::vector<std::shared_ptr<const EmbeddedPicture>> pictures = track.seen->pictures;
  std::stable_partition(pictures.begin(), pictures.end(),
                        [](const auto& picture) { return picture->type == kFrontCover; });
  for (const auto& picture : pictures) track.artwork.push_back({"", 0, picture});
  SetFilePictures(static_cast<size_t>(&track - tracks_.data()), std::move(pictures));
}

void Library::SetFilePictures(size_t position,
                              std::vector<std::shared_ptr<const EmbeddedPicture>> pictures) {
  LibraryTrack& track = tracks_[position];
  for (const auto& picture : track.filePictures) holders_[picture.get()].erase(position);
  track.filePictures = std::move(pictures);
  for (const auto& picture : track.filePictures) {
    holders_[picture.get()].insert(position);
    heldBytes_.erase(picture.get());  // on disk now
  }
}

std::optional<std::string> Library::PictureBytes(const EmbeddedPicture* picture) {
  const std::shared_ptr<const std::string> bytes = SharedPictureBytes(picture);
  if (!bytes) return std::nullopt;
  return *bytes;
}

std::shared_ptr<const std::string> Library::PictureInMemory(const EmbeddedPicture* picture) const {
  if (const auto held = heldBytes_.find(picture); held != heldBytes_.end()) return held->second;
  for (const auto& [known, bytes] : recent_)
    if (known == picture) return bytes;
  return nullptr;
}

std::shared_ptr<const std::string> Library::SharedPictureBytes(const EmbeddedPicture* picture) {
  if (std::shared_ptr<const std::string> bytes = PictureInMemory(picture)) return bytes;
  const auto holders = holders_.find(picture);
  if (holders == holders_.end()) return nullptr;
  // A few pictures are kept: those a run is working on, not a collection's. The oldest is let
  // go before another is read, not held beside it while it is read.
  const size_t kRecent = 1;
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  for (const size_t position : holders->second) {
    std::optional<std::string> bytes = ReadAudioPicture(AudioFile(tracks_[position]), *picture);
    if (!bytes) continue;
    images_.CountRead(bytes->size());
    recent_.emplace_back(picture, std::make_shared<const std::string>(std::move(*bytes)));
    return recent_.back().second;
  }
  return nullptr;
}

bool Library::PicturesChanged(const LibraryTrack& track) {
  if (!track.file || !track.unavailable.empty()) return false;
  std::vector<std::shared_ptr<const EmbeddedPicture>> now;
  for (const ArtworkItem& item : track.artwork) now.push_back(item.picture);
  return now != track.filePictures;  // held once per picture: the same pictures, the same pointers
}

std::vector<std::string> Library::ChangedAudioFiles() const {
  std::vector<std::string> files;
  for (const LibraryTrack& track : tracks_)
    if (PicturesChanged(track)) files.push_back(AudioFile(track));
  return files;
}

namespace {

// How many of the pictures the audio file of `track` holds on disk it would no longer hold.
size_t Dropped(const LibraryTrack& track) {
  size_t dropped = 0;
  for (const auto& picture : track.filePictures)
    dropped += std::none_of(track.artwork.begin(), track.artwork.end(),
                            [&](const ArtworkItem& item) { return item.picture == picture; });
  return dropped;
}

}  // namespace

size_t Library::PicturesDropped(const std::vector<UnwrittenFile>& except) const {
  std::set<std::string> left;
  for (const UnwrittenFile& file : except) left.insert(file.file);
  size_t dropped = 0;
  for (const LibraryTrack& track : tracks_)
    if (PicturesChanged(track) && !left.count(AudioFile(track))) dropped += Dropped(track);
  return dropped;
}

std::vector<UnwrittenFile> Library::RefusedAudioFiles() {
  std::vector<UnwrittenFile> refused;
  for (const LibraryTrack& track : tracks_) {
    if (!PicturesChanged(track)) continue;
    std::vector<EmbeddedPicture> pictures;
    for (const ArtworkItem& item : track.artwork) pictures.push_back(*item.picture);
    std::string why;
    const std::string file = AudioFile(track);
    if (!CheckAudioPictures(file, pictures,
                            [this](const EmbeddedPicture& picture) {
                              return SharedPictureBytes(images_.Hold(picture).get());
                            },
                            &why))
      refused.push_back({file, why});
  }
  return refused;
}

std::optional<uint64_t> Library::RecordRun(std::unordered_map<size_t, std::string>* heldBack,
                                           std::vector<bool>* recorded) {
  HistoryRun run;
  recorded->assign(tracks_.size(), false);
  size_t next = 0;  // the position of the next track to look at for a file to record
  // Each file to write handed to the history as it is found, its pictures kept first: the
  // record is written as it comes, never held whole.
  const auto nextFile = [&](HistoryFile* file) {
    for (; next < tracks_.size(); ++next) {
      const LibraryTrack& track = tracks_[next];
      if (!track.file || !PicturesChanged(track)) continue;
      *file = HistoryFile{AudioFile(track), {}, {}};
      bool kept = true;
      for (const auto& picture : track.filePictures) {
        file->before.push_back(*picture);
        kept = kept && history_.KeepPicture(*picture, [&] { return PictureBytes(picture.get()); });
      }
      for (const ArtworkItem& item : track.artwork) file->after.push_back(*item.picture);
      if (!kept) {
        (*heldBack)[next] = "its pictures cannot be kept in " + std::string(kPlayerFolder) +
                            "\\" + kHistoryFolder + " to be undone";
        continue;
      }
      (*recorded)[next++] = true;
      return true;
    }
    return false;
  };
  bool files = false;
  for (const LibraryTrack& track : tracks_) {
    if (track.file) {
      files = files || PicturesChanged(track);
    } else if (std::vector<std::string> paths = track.ArtworkPaths(); paths != track.savedArtwork) {
      run.tracks.push_back({track.id, track.savedArtwork, std::move(paths)});
    }
  }
  if (!files && run.tracks.empty()) return std::nullopt;
  std::string error;
  if (!history_.Record(run, &error, nextFile)) {
    // Every file to write, recorded before the failure or not yet looked at, stays as it is.
    for (size_t position = 0; position < tracks_.size(); ++position)
      if (tracks_[position].file && PicturesChanged(tracks_[position]) && !heldBack->count(position))
        (*heldBack)[position] = "the record of the run cannot be written: " + error;
    recorded->assign(tracks_.size(), false);
    return std::nullopt;
  }
  if (std::find(recorded->begin(), recorded->end(), true) == recorded->end() && run.tracks.empty())
    return std::nullopt;  // every file held back: no run
  return run.number;
}

void Library::SaveAudioFiles(std::vector<UnwrittenFile>* unwritten, size_t* written,
                             size_t* dropped,
                             const std::unordered_map<size_t, std::string>& heldBack,
                             std::optional<uint64_t> run, const std::vector<bool>& recorded) {
  // How many files still to be written are to take each picture they do not hold: a picture
  // whose last holder on disk drops it is kept in memory while any of them needs it.
  std::unordered_map<const EmbeddedPicture*, size_t> needed;
  std::vector<size_t> toWrite;
  for (size_t position = 0; position < tracks_.size(); ++position) {
    const LibraryTrack& track = tracks_[position];
    if (!PicturesChanged(track)) continue;
    if (const auto held = heldBack.find(position); held != heldBack.end()) {
      unwritten->push_back({AudioFile(track), held->second});
      continue;
    }
    toWrite.push_back(position);
    for (const ArtworkItem& item : track.artwork)
      if (std::find(track.filePictures.begin(), track.filePictures.end(), item.picture) ==
          track.filePictures.end())
        ++needed[item.picture.get()];
  }
  if (!toWrite.empty()) ReuseFreedMemory();  // each file is made and let go of whole
  uint64_t bytes = 0;
  for (const size_t position : toWrite)
    if (tracks_[position].seen) bytes += tracks_[position].seen->stamp.size;
  Progress progress("writing", toWrite.size(), bytes);
  std::set<fs::path> folders;  // flushed once each, after their files are written
  // Each file's new bytes go to a copy beside it, a group of files at a time, and a group's
  // copies take their files' places together once the next group is made: the disk takes each
  // copy while the next are made. A group is small, so that the copies take little more room on
  // disk than a large file or two.
  const size_t kGroupFiles = 16;
  const uint64_t kGroupBytes = 16 << 20;
  struct Copied {
    size_t position;
    std::string file;
    CopyBeside copy;
    std::vector<std::shared_ptr<const EmbeddedPicture>> now;
  };
  std::vector<Copied> group, made;  // the group put in place next, the group being made
  OldFiles oldFiles;
  uint64_t madeBytes = 0;
  // A group is put in place on a thread of its own while the next files are made, and the
  // library told of it before the next group is put in place, or at the end.
  std::vector<Copied> putting;                      // the group being put in place
  std::vector<std::pair<bool, std::string>> puts;   // of each of its files: put, or why not
  Workers putter(1);
  size_t putTicket = 0;
  const auto putDone = [&] {
    putter.Wait(putTicket);
    for (size_t i = 0; i < putting.size(); ++i) {
      Copied& copied = putting[i];
      if (!puts[i].first) {
        unwritten->push_back({copied.file, puts[i].second});
        continue;
      }
      LibraryTrack& track = tracks_[copied.position];
      if (written) ++*written;
      if (dropped) *dropped += Dropped(track);
      if (track.seen) track.seen->pictures = copied.now;
      SetFilePictures(copied.position, std::move(copied.now));
      if (track.seen) {
        if (const std::optional<FileStamp> stamp = StampOf(copied.file)) track.seen->stamp = *stamp;
      }
    }
    putting.clear();
  };
  const auto putInPlace = [&] {
    putDone();
    GiveBackFreedMemory();  // what the last group's files were made in
    // A picture that the group's files alone hold and all drop, which files still to be written
    // are to take, is read while they still hold it.
    const auto drops = [&](const Copied& copied, const EmbeddedPicture* picture) {
      return std::none_of(copied.now.begin(), copied.now.end(),
                          [&](const auto& kept) { return kept.get() == picture; });
    };
    for (const Copied& copied : group)
      for (const auto& picture : tracks_[copied.position].filePictures) {
        if (needed[picture.get()] == 0 || heldBytes_.count(picture.get()) ||
            !drops(copied, picture.get()))
          continue;
        const bool keptElsewhere = std::any_of(
            holders_[picture.get()].begin(), holders_[picture.get()].end(), [&](size_t holder) {
              const auto in = std::find_if(group.begin(), group.end(), [&](const Copied& other) {
                return other.position == holder;
              });
              return in == group.end() || !drops(*in, picture.get());
            });
        if (!keptElsewhere)
          if (std::shared_ptr<const std::string> bytes = SharedPictureBytes(picture.get()))
            heldBytes_[picture.get()] = std::move(bytes);
      }
    putting.swap(group);
    group.clear();
    puts.assign(putting.size(), {});
    putTicket = putter.Run([&] {
      for (size_t i = 0; i < putting.size(); ++i)
        puts[i].first = oldFiles.Replace(putting[i].copy, &puts[i].second, false);
    });
  };
  // The recipe for a file's old bytes kept in the history, with the pieces it takes.
  const auto keepRecipe = [&](const std::string& file, const std::string& recipe,
                              std::vector<std::string>& pieces, std::string* why) {
    std::vector<EmbeddedPicture> named;
    bool kept = true;
    for (std::string& piece : pieces) {
      named.push_back({"", 0, "", piece.size(), ContentHash(piece)});
      kept = kept && history_.KeepPicture(named.back(), [&] {
        return std::optional<std::string>(std::move(piece));  // needed no more
      });
    }
    if (!kept) *why = "a part of them cannot be written";
    if (kept && history_.KeepRecipe(*run, file, recipe, named, why)) return true;
    *why = "its old bytes cannot be kept in " + std::string(kPlayerFolder) + "\\" +
           kHistoryFolder + " to be undone: " + *why;
    return false;
  };
  // Each file's new bytes are made, checked and written beside it on a thread of its own (two
  // files at a time on two processors), and the copies taken in turn here: a recipe kept, the
  // copy added to its group. A file's thread is given the bytes of the pictures it is to take
  // and does not hold, and makes its recipe; nothing else of the library is touched there.
  struct Building {
    size_t position = 0;
    std::string file;
    std::vector<std::shared_ptr<const EmbeddedPicture>> now;
    std::vector<EmbeddedPicture> pictures;
    std::vector<std::pair<EmbeddedPicture, std::shared_ptr<const std::string>>> given;
    bool keep = false;  // a recipe to make
    uint64_t bytes = 0;  // of the file and the pictures it is given
    size_t ticket = 0;
    // Made on its thread:
    std::optional<CopyBeside> copy;
    std::string failure;
    bool missed = false;  // it asked for a picture it was not given (its file changed)
    bool beside = false;  // another file was being made while it was
    bool again = false;   // to be made again alone: a file before it was
    std::optional<std::string> recipe;
    std::vector<std::string> pieces;
  };
  // Makes the file's copy with the pictures of `bytesOf`, and its recipe when it is to have one.
  const auto make = [](Building* building, const ::PictureBytes& bytesOf) {
    const KeepOldBytes recipe = [building](const std::string& before, const std::string& after,
                                           const std::vector<HeldPicture>& dropped,
                                           std::vector<std::string>&& units, std::string*) {
      building->recipe = MakeRecipe(before, after, dropped, std::move(units), &building->pieces);
      return true;
    };
    building->recipe.reset();
    building->copy = WriteAudioPicturesBeside(building->file, building->pictures, bytesOf,
                                              &building->failure,
                                              building->keep ? recipe : KeepOldBytes());
  };
  const auto build = [&make](Building* building) {
    make(building, [building](const EmbeddedPicture& picture) {
      for (const auto& [known, bytes] : building->given)
        if (known == picture) return bytes;
      building->missed = true;
      return std::shared_ptr<const std::string>();
    });
  };
  std::deque<std::unique_ptr<Building>> building;  // in the order of the files
  Workers workers(2);
  // Two files are made at once while they are small (under 3 MB together, with the pictures
  // they are given): making one holds a few times its bytes and those of the pictures it
  // takes. Larger ones are made one at a time: at 4 MB, an Ogg file with two 1 MB covers made
  // beside another took a run's peak a megabyte higher, and the run no quicker.
  const size_t kAtOnce = 2;
  const uint64_t kAtOnceBytes = 3 << 20;
  uint64_t buildingBytes = 0;  // the files being made and the pictures they are given
  const auto finish = [&] {
    Building& done = *building.front();
    workers.Wait(done.ticket);
    buildingBytes -= done.bytes;
    const LibraryTrack& track = tracks_[done.position];
    progress.FileDone(track.seen ? track.seen->stamp.size : 0);
    if (done.missed || done.again || (!done.copy && done.beside)) {
      // Made again here, alone: its file holds other pictures than the library knew of (any
      // picture can be had here), or it could not be made while another file was. Then the
      // files after it that were made meanwhile are made again after it, so that a full disk
      // fails the same files as when they are made one at a time.
      const bool lostRoom = done.again || (!done.copy && !done.missed);
      for (const auto& other : building) {
        workers.Wait(other->ticket);
        if (!lostRoom || other.get() == &done || !other->copy) continue;
        std::error_code ignored;
        fs::remove(other->copy->temporary, ignored);
        other->copy.reset();
        other->again = true;
      }
      done.failure.clear();
      make(&done, [&](const EmbeddedPicture& picture) {
        for (const auto& [known, bytes] : done.given)
          if (known == picture && bytes) return bytes;
        return SharedPictureBytes(images_.Hold(picture).get());
      });
    }
    if (done.copy && done.recipe &&
        !keepRecipe(done.file, *done.recipe, done.pieces, &done.failure)) {
      std::error_code ignored;
      fs::remove(done.copy->temporary, ignored);
      done.copy.reset();
    }
    if (!done.copy) {
      unwritten->push_back({done.file, done.failure});
    } else {
      madeBytes += done.copy->size;
      made.push_back({done.position, done.file, std::move(*done.copy), std::move(done.now)});
      if (made.size() == kGroupFiles || madeBytes >= kGroupBytes) {
        putInPlace();
        group.swap(made);
        madeBytes = 0;
      }
    }
    building.pop_front();
  };
  const auto start = [&](size_t position) {
    auto next = std::make_unique<Building>();
    const LibraryTrack& track = tracks_[position];
    next->position = position;
    next->bytes = track.seen ? track.seen->stamp.size : 0;
    next->file = AudioFile(track);
    next->keep = run && recorded[position];
    std::vector<const EmbeddedPicture*> toGive;
    for (const ArtworkItem& item : track.artwork) {
      next->now.push_back(item.picture);
      next->pictures.push_back(*item.picture);
      const bool held = std::find(track.filePictures.begin(), track.filePictures.end(),
                                  item.picture) != track.filePictures.end();
      const bool given = std::any_of(toGive.begin(), toGive.end(),
                                     [&](const auto* known) { return *known == *item.picture; });
      if (!held && !given) {
        toGive.push_back(item.picture.get());
        next->bytes += item.picture->size;
      }
    }
    folders.insert(fs::path(next->file).parent_path());
    // A picture not in memory is read out of a file that holds it, once there is room for that
    // file too: reading holds it whole, and its tags as the tag library reads them.
    uint64_t reading = 0;
    for (const EmbeddedPicture* picture : toGive) {
      const auto holders = holders_.find(picture);
      if (PictureInMemory(picture) || holders == holders_.end() || holders->second.empty())
        continue;
      const LibraryTrack& holder = tracks_[*holders->second.begin()];
      reading = std::max(reading, holder.seen ? holder.seen->stamp.size : 0);
    }
    while (!building.empty() && (building.size() == kAtOnce ||
                                 buildingBytes + next->bytes + reading > kAtOnceBytes))
      finish();
    for (const EmbeddedPicture* picture : toGive)
      next->given.emplace_back(*picture, SharedPictureBytes(picture));
    for (const auto& picture : next->now)
      if (needed[picture.get()] > 0) --needed[picture.get()];
    buildingBytes += next->bytes;
    for (const auto& other : building) other->beside = next->beside = true;
    next->ticket = workers.Run([&build, target = next.get()] { build(target); });
    building.push_back(std::move(next));
  };
  for (const size_t position : toWrite) start(position);
  while (!building.empty()) finish();
  putInPlace();
  group.swap(made);
  putInPlace();
  putDone();
  for (const fs::path& folder : folders) SyncToDisk(folder.string());
}

bool Library::Save(std::string* error, std::vector<UnwrittenFile>* unwritten, size_t* written,
                   size_t* dropped) {
  if (!changed_) return true;
  std::unordered_map<size_t, std::string> heldBack;
  std::vector<bool> recorded;  // by position, the files of the run
  const std::optional<uint64_t> run =
      recordHistory_ ? RecordRun(&heldBack, &recorded) : std::nullopt;
  std::vector<UnwrittenFile> failed;
  SaveAudioFiles(&failed, written, dropped, heldBack, run, recorded);
  if (run && !failed.empty()) {  // the record says what was written
    std::vector<std::string> unchanged;
    for (const UnwrittenFile& file : failed) unchanged.push_back(file.file);
    std::string ignored;
    history_.Forget(*run, unchanged, &ignored);
  }
  form_.document["current"] = current_ ? Json(tracks_[*current_].id) : Json(nullptr);
  const auto write = [this](std::ostream& out) {
    WriteLibraryText(out, form_, tracks_);
  };
  if (!WriteAtomically(fs::path(folder_) / kLibraryFile, write, error)) return false;
  for (LibraryTrack& track : tracks_)
    if (!track.file) track.savedArtwork = track.ArtworkPaths();
  // A file that could not be written is tried again at the next save.
  changed_ = !failed.empty();
  if (unwritten) unwritten->insert(unwritten->end(), failed.begin(), failed.end());
  return true;
}

bool Library::SetArtworkPaths(int32_t trackId, const std::vector<std::string>& paths) {
  LibraryTrack* track = FindTrack(trackId);
  if (!track || track->file) return false;
  for (const std::string& path : paths)
    if (images_.Problem(path)) return false;
  track->artwork.clear();
  for (const std::string& path : paths) track->artwork.push_back({path, nextSerial_++, nullptr});
  changed_ = true;
  return true;
}

void Library::RemoveStrayCopies(const std::string& folder) {
  RemoveTemporaryCopies(folder, kLibraryFile);
  RemoveTemporaryCopies(fs::path(folder) / kArtworkFolder);
  History(folder).RemoveStrayCopies();
}

void Library::TidyAfterStoppedRuns() {
  const auto fileAt = [this](size_t position) {
    return tracks_[position].file ? AudioFile(tracks_[position]) : std::string();
  };
  for (const size_t position : TidyBeside(folder_, tracks_.size(), fileAt)) {
    LibraryTrack& track = tracks_[position];
    track.artwork.clear();
    track.unavailable.clear();
    SetFilePictures(position, {});
    OpenAudio(track);
    for (ArtworkItem& item : track.artwork) item.serial = nextSerial_++;
  }
}

void Library::TidyAfterStoppedRuns(const std::string& folder) {
  // Only the names of the audio files are needed: the tracks are read and let go.
  std::vector<std::string> files;
  LibraryFileForm form;
  std::string error;
  const bool read = ReadLibraryFile(
      FileToRead(folder).string(), form,
      [&](LibraryTrack&& track, TrackFields&&) {
        files.push_back(track.file ? AudioFileIn(folder, *track.file) : std::string());
      },
      &error);
  if (read)
    TidyBeside(folder, files.size(), [&](size_t position) { return files[position]; });
  else
    RemoveStrayCopies(folder);
}

std::vector<size_t> Library::TidyBeside(const std::string& folder, size_t count,
                                        const std::function<std::string(size_t)>& fileAt) {
  RemoveStrayCopies(folder);
  std::vector<size_t> putBack;
  // Where a kept file really is: a link's target's.
  const auto real = [](const fs::path& file) {
    std::error_code failure;
    return fs::is_symlink(fs::symlink_status(file, failure)) ? fs::weakly_canonical(file, failure)
                                                             : file;
  };
  // The folders of the kept files, and in each the copies a stopped writer may have left: few
  // or none, so that the kept names are gathered only for the folders that have some.
  std::set<std::string> folders = {real(fs::path(folder) / kLibraryFile).parent_path().string()};
  for (size_t position = 0; position < count; ++position)
    if (const std::string file = fileAt(position); !file.empty())
      folders.insert(real(file).parent_path().string());
  std::map<fs::path, std::vector<std::string>> strays;
  for (const std::string& place : folders) {
    std::error_code failure;
    for (auto entry = fs::directory_iterator(place, failure);
         !failure && entry != fs::directory_iterator(); entry.increment(failure)) {
      const std::string name = entry->path().filename().string();
      if (!name.empty() && name[0] == '.' && name.find(".tmp-") != std::string::npos)
        strays[place].push_back(name);
    }
  }
  if (strays.empty()) return putBack;
  // By folder, the names kept there, each with the position of its track (none: library.json).
  std::map<fs::path, std::map<std::string, std::optional<size_t>>> kept;
  const auto keep = [&](const fs::path& file, std::optional<size_t> position) {
    const fs::path where = real(file);
    if (strays.count(where.parent_path())) kept[where.parent_path()][where.filename().string()] = position;
  };
  keep(fs::path(folder) / kLibraryFile, std::nullopt);
  for (size_t position = 0; position < count; ++position)
    if (const std::string file = fileAt(position); !file.empty()) keep(file, position);
  for (const auto& [place, found] : strays) {
    std::error_code failure;
    const std::map<std::string, std::optional<size_t>>& names = kept[place];
    for (const std::string& name : found) {
      // The name it would be a copy of, or that name cut short: every kept name it may be.
      const std::string stem = name.substr(1, name.rfind(".tmp-") - 1);
      for (auto candidate = names.lower_bound(stem);
           candidate != names.end() && candidate->first.compare(0, stem.size(), stem) == 0;
           ++candidate) {
        if (IsTemporaryCopyName(name, candidate->first)) {
          fs::remove(place / name, failure);
          break;
        }
        if (name != RecoveryCopyName(candidate->first)) continue;
        // A write in place that was stopped: the file gets its old content back.
        std::string error;
        if (CopyInPlace((place / name).string(), (place / candidate->first).string(), &error))
          fs::remove(place / name, failure);
        if (candidate->second) putBack.push_back(*candidate->second);
        break;
      }
    }
  }
  return putBack;
}

std::optional<size_t> Library::PositionOf(int32_t id) const {
  const auto found = std::lower_bound(positions_.begin(), positions_.end(),
                                      std::pair<int32_t, uint32_t>(id, 0));
  if (found == positions_.end() || found->first != id) return std::nullopt;
  return found->second;
}

const LibraryTrack* Library::Find(int32_t id) const {
  const std::optional<size_t> position = PositionOf(id);
  return position && *position < tracks_.size() ? &tracks_[*position] : nullptr;  // walked: none
}

LibraryTrack* Library::FindTrack(int32_t id) {
  return const_cast<LibraryTrack*>(static_cast<const Library*>(this)->Find(id));
}

bool Library::Next() {
  if (!current_) return false;
  const size_t before = *current_;
  if (before + 1 < tracks_.size())
    current_ = before + 1;
  else if (repeat_)
    current_ = 0;
  changed_ |= *current_ != before;
  return true;
}

bool Library::Previous() {
  if (!current_) return false;
  if (*current_ > 0) {
    --*current_;
    changed_ = true;
  }
  return true;
}

void Library::SetCurrent(size_t position) {
  changed_ |= current_ != position;
  current_ = position;
}

std::optional<size_t> Library::ItemPosition(int32_t trackId, uint64_t serial) const {
  const LibraryTrack* track = Find(trackId);
  if (!track) return std::nullopt;
  for (size_t i = 0; i < track->artwork.size(); ++i)
    if (track->artwork[i].serial == serial) return i;
  return std::nullopt;
}

bool Library::DeleteItem(int32_t trackId, uint64_t serial) {
  const std::optional<size_t> position = ItemPosition(trackId, serial);
  if (!position) return false;
  std::vector<ArtworkItem>& items = FindTrack(trackId)->artwork;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
  changed_ = true;
  return true;
}

std::string Library::AudioFile(const LibraryTrack& track) const {
  return AudioFileIn(folder_, *track.file);
}

std::string Library::ImageFile(const ArtworkItem& item) const { return images_.File(item.path); }

std::optional<std::string> Library::ImageBytes(const ArtworkItem& item) {
  return item.picture ? PictureBytes(item.picture.get()) : images_.Read(item.path);
}

bool Library::SaveImage(int32_t trackId, uint64_t serial, const std::string& file, int* error) {
  const std::optional<size_t> position = ItemPosition(trackId, serial);
  if (!position) return false;
  const ArtworkItem& item = Find(trackId)->artwork[*position];
  savedPicture_ = nullptr;
  if (!item.picture) return images_.SaveFile(item.path, file, error);
  const std::shared_ptr<const std::string> bytes = SharedPictureBytes(item.picture.get());
  if (!bytes || !images_.Save(*bytes, file, error)) return false;
  savedFile_ = file;
  savedPicture_ = item.picture.get();
  return true;
}

std::optional<uint64_t> Library::AddImage(int32_t trackId, const std::string& file, bool first,
                                          bool reencoded) {
  LibraryTrack* track = FindTrack(trackId);
  if (!track || !track->unavailable.empty()) return std::nullopt;
  // The image the player saved there as a second name of one of its image files (a run's image,
  // added back to track after track): that file, its bytes not read again.
  if (!track->file && !reencoded)
    if (std::optional<std::string> path = images_.LinkedAt(file)) {
      const ArtworkItem item = {std::move(*path), nextSerial_++, nullptr};
      track->artwork.insert(first ? track->artwork.begin() : track->artwork.end(), item);
      changed_ = true;
      return item.serial;
    }
  // The picture the player saved there last, its bytes in memory: compared with the file's, not
  // read into memory again (a run adds its image to track after track).
  std::shared_ptr<const std::string> saved;
  if (track->file && !reencoded && savedPicture_ && file == savedFile_)
    if (saved = PictureInMemory(savedPicture_); saved && !FileHolds(file, *saved)) saved.reset();
  if (saved) images_.CountRead(saved->size());
  std::optional<std::string> bytes = saved ? std::nullopt : images_.Read(file);
  if (!saved && !bytes) return std::nullopt;
  const std::string& content = saved ? *saved : *bytes;
  const std::string mime = ImageMime(content);
  if (mime.empty()) return std::nullopt;
  // What a re-encoding player keeps: the same picture, other bytes.
  if (reencoded) *bytes += "\nre-encoded by the player";
  ArtworkItem item = {"", nextSerial_++, nullptr};
  if (track->file) {
    if (!CanHoldPicture(AudioFile(*track), mime)) return std::nullopt;
    // Embedded in the audio file as a front cover without a description. Its bytes are kept
    // until a file holds it on disk, unless one does already (the run's image, saved from one).
    item.picture = images_.Hold({mime, kFrontCover, "", content.size(),
                                 saved ? savedPicture_->hash : ContentHash(content)});
    const auto holders = holders_.find(item.picture.get());
    if (holders == holders_.end() || holders->second.empty())
      heldBytes_[item.picture.get()] =
          saved ? saved : std::make_shared<const std::string>(std::move(*bytes));
  } else if (std::optional<std::string> path = images_.Store(*bytes, mime, file)) {
    item.path = std::move(*path);
  } else {
    return std::nullopt;
  }
  track->artwork.insert(first ? track->artwork.begin() : track->artwork.end(), item);
  changed_ = true;
  return item.serial;
}
