// Pictures written into the tags of an audio file's bytes, every other byte of the tags kept as
// it stood: the ID3v2 frames, FLAC blocks, Vorbis comment fields and MP4 atoms that are not
// pictures stay, byte for byte and in their order, and so does the ID3v2 version. Only the
// pictures are written anew. Nothing here trusts the bytes: any bytes give an answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/audio_file.h"

// A picture as a file holds it, with its bytes (held elsewhere).
struct FilePicture {
  std::string_view bytes;
  std::string mime;
  int type = kFrontCover;
  std::string description;
};

// Each of these hands back the bytes of the file `file` with `pictures`, in this order, in
// place of the pictures its tag holds; nothing, with the reason in `error`, when its tag cannot
// be edited so. `*removed`, when given, counts the picture units it took out (frames, blocks,
// fields, or images of a cover list), whether or not a tag library can read them.

// An MP3 file: its ID3v2 tag at the start, a new ID3v2.4 tag when it has none.
std::optional<std::string> WithMp3Pictures(const std::string& file,
                                           const std::vector<FilePicture>& pictures,
                                           std::string* error,
                                           size_t* removed = nullptr);
// An AIFF or WAV file: the ID3v2 tag of its "ID3 " chunk, a new chunk after its last (inside
// the file's size, which then covers it) when it has none.
std::optional<std::string> WithRiffPictures(const std::string& file,
                                            const std::vector<FilePicture>& pictures,
                                            std::string* error,
                                            size_t* removed = nullptr);
// A FLAC file: its PICTURE blocks, the new ones where the first stood, else before the padding.
std::optional<std::string> WithFlacPictures(const std::string& file,
                                            const std::vector<FilePicture>& pictures,
                                            std::string* error,
                                            size_t* removed = nullptr);
// An MP4 file: its cover list ("covr" in moov/udta/meta/ilst), the chunk offsets of the media
// after it moved by the change. An MP4 file without an item list is one of the cases refused.
std::optional<std::string> WithMp4Pictures(const std::string& file,
                                           const std::vector<FilePicture>& pictures,
                                           std::string* error,
                                           size_t* removed = nullptr);
// Whether the MP4 file `file` has an item list (moov/udta/meta/ilst) to hold a cover list.
bool HasMp4ItemList(const std::string& file);
// Why the MP4 file `file` cannot take new pictures without other bytes of it going wrong, if
// that is so: a fragmented file (its fragments' offsets and seek index would not move with the
// tags), a meta atom without version and flags (QuickTime's, which TagLib lays out anew).
std::optional<std::string> Mp4Unwritable(const std::string& file);

// A Vorbis comment packet (Ogg Vorbis's "\x03vorbis...", Opus's "OpusTags...") with `pictures`
// as its picture fields (METADATA_BLOCK_PICTURE; the old COVERART ones go), the new ones where
// the first stood, else last. `*fields`, when given, gets where each field taken out stands in
// `packet` (its offset and length).
std::optional<std::string> WithXiphPictures(
    const std::string& packet, const std::vector<FilePicture>& pictures, std::string* error,
    size_t* removed = nullptr, std::vector<std::pair<size_t, size_t>>* fields = nullptr);

// Why the pages of the Ogg file `file` cannot safely be laid out again around a new comment
// packet, or nothing: every page whole and matching its checksum, all of one stream, numbered
// from 0, the first beginning the stream, each page's continuation flag agreeing with the page
// before it.
std::optional<std::string> OggPagesProblem(const std::string& file);
// An Ogg Vorbis or Opus file with `pictures` in its comment packet (see WithXiphPictures), the
// pages that held it laid out anew (WithOggPacket); only a file whose pages hang together (see
// OggPagesProblem).
std::optional<std::string> WithOggPictures(const std::string& file,
                                           const std::vector<FilePicture>& pictures,
                                           std::string* error, size_t* removed = nullptr,
                                           std::vector<std::string>* fields = nullptr);
// The pictures of the Ogg Vorbis or Opus file `file`, read without the tag library where each
// is in its plainest form: its comment's picture fields all METADATA_BLOCK_PICTURE, each the
// base64 of a FLAC picture block, padded, whose lengths add up, whose type is a known one and
// whose MIME type and description are printable ASCII. Their bytes go to `*bytes`, one string a
// picture (the pictures point into them). Nothing when any picture is in another form, or the
// file's pages are not whole and in order (as OggPagesProblem has them, their checksums aside,
// which TagLib does not sum either): the tag library is left to read those.
std::optional<std::vector<FilePicture>> PlainOggPictures(const std::string& file,
                                                         std::vector<std::string>* bytes);
// The bytes of the first picture of the Ogg Vorbis or Opus file `file` that `wanted` picks,
// read as PlainOggPictures reads them, the file let go before a picture is decoded, and only
// the fields up to it decoded. Nothing when none is picked, or a picture field up to it or the
// file's pages are not in their plainest form.
std::optional<std::string> PlainOggPicture(std::string file,
                                           const std::function<bool(const FilePicture&)>& wanted);
// Whether the Ogg file `after` keeps the audio of the Ogg file `before`: its pages whole and in
// order (as OggPagesProblem has them, their checksums aside), its first packet (the codec's
// header, which says what the audio is) the same, and so its last page's granule position
// (where the audio ends).
bool OggAudioKept(const std::string& before, const std::string& after);
// Packet `index` of the Ogg file `file` (of one stream), or nothing when it has none that ends;
// only its `length` bytes from `from` on, when given (nothing when it is shorter than `from`).
std::optional<std::string> OggPacket(const std::string& file, size_t index, size_t from = 0,
                                     size_t length = std::string::npos);
// The Ogg file `file` (of one stream) with `packet` in place of its packet `index`: the pages
// that held it laid out anew (the other packets on them kept, in pages of at most 255
// segments), the pages after numbered on and summed again when their count changed, every
// other byte as it was. Nothing when the file has no such packet.
std::optional<std::string> WithOggPacket(const std::string& file, size_t index,
                                         const std::string& packet);
