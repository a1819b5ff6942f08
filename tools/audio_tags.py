#!/usr/bin/python3
"""Reads and writes the tags and pictures of audio files through mutagen, independently of the
player's TagLib code: the tests check the player's work with it, and the demo's music was
tagged with it.

  audio_tags.py read FILE
      prints {"version": ..., "id3v1": ..., "tags": {...}, "pictures": [...]} as JSON
  audio_tags.py write FILE [--title T] [--album A] [--artist R] [--track N] [--disc N]
                           [--album-artist R] [--compilation 0|1]
                           [--id3 3|4] [--picture IMAGE[:TYPE[:DESCRIPTION]]]...
                           [--mp4-cover-format N]
      sets the tags given and makes the pictures given (none: no pictures) the file's own
  audio_tags.py enrich FILE [--id3 2|3|4]
      adds to a file made by write the tags that taggers and players leave and that a tag
      library may render anew: in an ID3v2 tag of the version given (built here byte by byte:
      no library writes version 2.2 or keeps RVAD) text frames ending in a NUL, RVAD or RVA2,
      COMM, USLT, TXXX, PRIV, POPM, UFID, with the pictures among them; in Vorbis comments,
      fields of keys in any case and empty ones after the pictures, and in FLAC a CUESHEET
      block after the comment; in MP4, freeform, lyrics, tempo and sort atoms
  audio_tags.py layout FILE
      prints, as JSON, the raw units of the file's tags other than pictures, in order, each
      with the SHA-256 of its bytes: ID3v2 frames (and the tag's version), FLAC blocks, Vorbis
      comment fields and the other Ogg header packets, MP4 atoms outside the cover list; and
      how many old-style COVERART picture fields and COVERARTMIME fields an Ogg file has
  audio_tags.py add-coverart FILE IMAGE
      adds IMAGE to an Ogg file as an old-style COVERART field, and its COVERARTMIME field
  audio_tags.py write-many PLAN
      the same for many files at once: PLAN is a JSON list of {"copy": SOURCE, "file": FILE,
      "album": A, "track": N, "pictures": [IMAGE, ...]}, each FILE a copy of SOURCE
"""
import argparse
import base64
import hashlib
import json
import struct
import sys

from mutagen.aiff import AIFF
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TCMP, TIT2, TPE1, TPE2, TPOS, TRCK
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

# The formats whose tags are an ID3v2 tag: MP3's own, AIFF's and WAV's in a chunk.
ID3_KINDS = ("mp3", "aiff", "aif", "wav")


def id3_of(path, k):
    """The ID3v2 tag of the file (None when it has none), and the file it is saved through."""
    if k == "mp3":
        try:
            return ID3(path), None
        except Exception:
            return None, None
    f = WAVE(path) if k == "wav" else AIFF(path)
    return f.tags, f


def kind(path):
    return path.rsplit(".", 1)[-1].lower()


def mime_of(data):
    if data.startswith(b"\x89PNG"):
        return "image/png"
    if data.startswith(b"GIF8"):
        return "image/gif"
    if data.startswith(b"RIFF") and data[8:12] == b"WEBP":
        return "image/webp"
    if data.startswith(b"BM"):
        return "image/bmp"
    return "image/jpeg"


def describe(data, mime, type_, desc, width=0, height=0):
    return {"mime": mime, "type": type_, "desc": desc, "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(), "width": width, "height": height}


def read(path):
    k = kind(path)
    out = {"tags": {}, "pictures": []}
    if k in ID3_KINDS:
        tags, _ = id3_of(path, k)
        if k == "mp3":
            with open(path, "rb") as f:
                f.seek(-128, 2)
                out["id3v1"] = f.read(3) == b"TAG"
        if tags is not None:
            out["version"] = "2.%d" % tags.version[1]
            for key, name in (("TIT2", "title"), ("TALB", "album"), ("TPE1", "artist"),
                              ("TRCK", "track"), ("TPOS", "disc")):
                if key in tags:
                    out["tags"][name] = str(tags[key].text[0])
            for frame in tags.getall("APIC"):
                out["pictures"].append(describe(frame.data, frame.mime, int(frame.type),
                                                frame.desc))
    elif k == "flac":
        f = FLAC(path)
        for key in ("title", "album", "artist", "tracknumber", "discnumber"):
            if f.get(key):
                out["tags"][key.replace("number", "")] = f[key][0]
        for p in f.pictures:
            out["pictures"].append(describe(p.data, p.mime, int(p.type), p.desc, p.width,
                                            p.height))
    elif k in ("m4a", "mp4"):
        f = MP4(path)
        t = f.tags or {}
        for key, name in (("\xa9nam", "title"), ("\xa9alb", "album"), ("\xa9ART", "artist")):
            if key in t:
                out["tags"][name] = t[key][0]
        if "trkn" in t:
            out["tags"]["track"] = str(t["trkn"][0][0])
        if "disk" in t:
            out["tags"]["disc"] = str(t["disk"][0][0])
        for c in t.get("covr", []):
            fmt = {MP4Cover.FORMAT_JPEG: "image/jpeg", MP4Cover.FORMAT_PNG: "image/png"}
            out["pictures"].append(describe(bytes(c), fmt.get(c.imageformat, "?"), 3, ""))
    else:
        f = OggOpus(path) if k == "opus" else OggVorbis(path)
        for key in ("title", "album", "artist", "tracknumber", "discnumber"):
            if f.get(key):
                out["tags"][key.replace("number", "")] = f[key][0]
        for b64 in f.get("metadata_block_picture", []):
            p = Picture(base64.b64decode(b64))
            out["pictures"].append(describe(p.data, p.mime, int(p.type), p.desc, p.width,
                                            p.height))
    return out


def image_size(data):
    if data.startswith(b"\x89PNG"):
        return struct.unpack(">II", data[16:24])
    i = 2
    while i + 9 < len(data):
        marker = data[i + 1]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return 0, 0


def write(args):
    path, k = args.file, kind(args.file)
    pictures = []
    for given in args.picture or []:
        parts = given.split(":", 2)
        with open(parts[0], "rb") as f:
            data = f.read()
        pictures.append((data, int(parts[1]) if len(parts) > 1 else 3,
                         parts[2] if len(parts) > 2 else ""))
    if k in ID3_KINDS:
        tags, container = id3_of(path, k)
        if tags is None and container is not None:
            container.add_tags()
            tags = container.tags
        elif tags is None:
            tags = ID3()
        for key, frame, value in (("TIT2", TIT2, args.title), ("TALB", TALB, args.album),
                                  ("TPE1", TPE1, args.artist), ("TRCK", TRCK, args.track),
                                  ("TPOS", TPOS, args.disc), ("TPE2", TPE2, args.album_artist),
                                  ("TCMP", TCMP, args.compilation)):
            if value is not None:
                tags.setall(key, [frame(encoding=3, text=[value])])
        tags.delall("APIC")
        for data, type_, desc in pictures:
            tags.add(APIC(encoding=3, mime=mime_of(data), type=type_, desc=desc, data=data))
        if container is None:
            tags.save(path, v2_version=args.id3, v1=0)
        else:
            container.save(v2_version=args.id3)
    elif k in ("m4a", "mp4"):
        f = MP4(path)
        if f.tags is None:
            f.add_tags()
        for key, value in (("\xa9nam", args.title), ("\xa9alb", args.album),
                           ("\xa9ART", args.artist), ("aART", args.album_artist)):
            if value is not None:
                f.tags[key] = [value]
        if args.compilation is not None:
            f.tags["cpil"] = args.compilation != "0"
        if args.track is not None:
            f.tags["trkn"] = [(int(args.track), 0)]
        if args.disc is not None:
            f.tags["disk"] = [(int(args.disc), 0)]
        f.tags.pop("covr", None)
        def cover_format(data):
            if args.mp4_cover_format is not None:
                return args.mp4_cover_format
            return MP4Cover.FORMAT_PNG if mime_of(data) == "image/png" else MP4Cover.FORMAT_JPEG
        if pictures:
            f.tags["covr"] = [MP4Cover(d, cover_format(d)) for d, _, _ in pictures]
        f.save()
    else:
        f = FLAC(path) if k == "flac" else OggOpus(path) if k == "opus" else OggVorbis(path)
        for key, value in (("title", args.title), ("album", args.album), ("artist", args.artist),
                           ("tracknumber", args.track), ("discnumber", args.disc),
                           ("albumartist", args.album_artist), ("compilation", args.compilation)):
            if value is not None:
                f[key] = [value]
        blocks = []
        for data, type_, desc in pictures:
            p = Picture()
            p.data, p.mime, p.type, p.desc = data, mime_of(data), type_, desc
            p.width, p.height = image_size(data)
            p.depth = 24
            blocks.append(p)
        if k == "flac":
            f.clear_pictures()
            for p in blocks:
                f.add_picture(p)
        else:
            f.pop("metadata_block_picture", None)
            if blocks:
                f["metadata_block_picture"] = [base64.b64encode(p.write()).decode("ascii")
                                               for p in blocks]
        f.save()


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_frame(major, fid, body):
    if major == 2:
        return fid + struct.pack(">I", len(body))[1:] + body
    size = struct.pack(">I", len(body)) if major == 3 else syncsafe(len(body))
    return fid + size + b"\0\0" + body


def rich_id3_tag(major, tags, pictures):
    """An ID3v2 tag of version `major`, made byte by byte, with `pictures` among its frames."""
    utf16 = lambda t: b"\xff\xfe" + t.encode("utf-16-le")
    if major == 2:
        frames = [id3_frame(2, fid.encode(), b"\0" + value.encode("latin-1") + b"\0")
                  for fid, value in (("TT2", tags["title"]), ("TAL", tags["album"]),
                                     ("TP1", tags["artist"]), ("TRK", tags["track"]))]
        frames.insert(1, id3_frame(2, b"COM", b"\0eng\0an old comment"))
        for data, type_, desc in pictures:
            fmt = {"image/png": b"PNG", "image/gif": b"GIF"}.get(mime_of(data), b"JPG")
            frames.insert(2, id3_frame(2, b"PIC", b"\0" + fmt + bytes([type_]) +
                                       desc.encode("latin-1") + b"\0" + data))
        frames.append(id3_frame(2, b"TXX", b"\1" + utf16("Rich\0") + utf16("yes")))
    else:
        frames = [id3_frame(major, fid.encode(), b"\0" + value.encode("latin-1") + b"\0")
                  for fid, value in (("TIT2", tags["title"]), ("TALB", tags["album"]),
                                     ("TPE1", tags["artist"]), ("TRCK", tags["track"]))]
        volume = (b"RVAD", b"\x03\x10\x01\x02\x03\x04\x00\x00\x00\x00") if major == 3 else \
                 (b"RVA2", b"track\0\x01\x00\x20\x10\x40\x00")
        frames += [id3_frame(major, *volume),
                   id3_frame(major, b"COMM", b"\0eng\0a comment, kept"),
                   id3_frame(major, b"USLT", b"\1eng" + utf16("\0") + utf16("la la la")),
                   id3_frame(major, b"TXXX", b"\0MusicBrainz Album Id\0" +
                             b"0123-4567-89ab-cdef")]
        for data, type_, desc in pictures:
            frames.insert(3, id3_frame(major, b"APIC", b"\0" + mime_of(data).encode() + b"\0" +
                                       bytes([type_]) + desc.encode("latin-1") + b"\0" + data))
        frames += [id3_frame(major, b"PRIV", b"owner.example\0\x00\x01\xff\xfe"),
                   id3_frame(major, b"POPM", b"rater@example\0\xc4\x00\x00\x00\x05"),
                   id3_frame(major, b"UFID", b"http://musicbrainz.org\0abc")]
    body = b"".join(frames) + b"\0" * 300
    return b"ID3" + bytes([major, 0, 0]) + syncsafe(len(body)) + body


def riff_chunks(data):
    """The top-level chunks of an AIFF or WAV file: (offset, id, size), and its byte order."""
    order = ">" if data[:4] == b"FORM" else "<"
    chunks, at = [], 12
    while at + 8 <= len(data):
        size = struct.unpack(order + "I", data[at + 4:at + 8])[0]
        chunks.append((at, data[at:at + 4], size))
        at += 8 + size + (size & 1)
    return chunks, order


def enrich(args):
    path, k = args.file, kind(args.file)
    if k in ID3_KINDS:
        facts = read(path)
        tags = {key: facts["tags"].get(key, "") for key in ("title", "album", "artist", "track")}
        tags_, _ = id3_of(path, k)
        pictures = [(p.data, int(p.type), p.desc) for p in tags_.getall("APIC")] if tags_ else []
        tag = rich_id3_tag(args.id3, tags, pictures)
        with open(path, "rb") as f:
            data = f.read()
        if k == "mp3":
            if data[:3] == b"ID3":
                data = data[10 + sum(b << (7 * (3 - i)) for i, b in enumerate(data[6:10])):]
            data = tag + data
        else:
            chunks, order = riff_chunks(data)
            at, _, size = next(c for c in chunks if c[1] in (b"ID3 ", b"id3 "))
            chunk = data[at:at + 4] + struct.pack(order + "I", len(tag)) + tag + \
                b"\0" * (len(tag) & 1)
            data = data[:at] + chunk + data[at + 8 + size + (size & 1):]
            data = data[:4] + struct.pack(order + "I", len(data) - 8) + data[8:]
        with open(path, "wb") as f:
            f.write(data)
    elif k in ("m4a", "mp4"):
        f = MP4(path)
        f.tags["----:com.apple.iTunes:My Custom Key"] = [b"kept as it was"]
        f.tags["\xa9lyr"] = ["la la la"]
        f.tags["tmpo"] = [120]
        f.tags["soal"] = ["Album, The"]
        f.save()
    else:
        f = FLAC(path) if k == "flac" else OggOpus(path) if k == "opus" else OggVorbis(path)
        f.tags.extend([("My Custom Key", "kept"), ("EMPTY", ""), ("lower key", "v"),
                       ("MUSICBRAINZ_ALBUMID", "0123")])
        if k == "flac":
            from mutagen.flac import CueSheet, CueSheetTrack, CueSheetTrackIndex, VCFLACDict
            sheet = CueSheet(None)
            sheet.media_catalog_number, sheet.lead_in_samples, sheet.compact_disc = b"", 0, False
            sheet.tracks = [CueSheetTrack(1, 0, b""), CueSheetTrack(255, 44100, b"")]
            sheet.tracks[0].indexes = [CueSheetTrackIndex(1, 0)]
            sheet.tracks[1].indexes = []
            at = next(i for i, b in enumerate(f.metadata_blocks) if isinstance(b, VCFLACDict))
            f.metadata_blocks.insert(at + 1, sheet)
            f.cuesheet = sheet
        f.save()


def ogg_packets(path):
    from mutagen.ogg import OggPage
    with open(path, "rb") as f:
        pages = []
        while True:
            try:
                pages.append(OggPage(f))
            except Exception:
                break
    return OggPage.to_packets(pages[:8], strict=False)


def layout(path):
    """The raw units of the file's tags other than pictures, each with its bytes' SHA-256."""
    k = kind(path)
    sha = lambda b: hashlib.sha256(b).hexdigest()[:16]
    with open(path, "rb") as f:
        data = f.read()
    out = {"units": []}
    def id3_units(tag):
        major = tag[3]
        out["version"] = "2.%d" % major
        body = tag[10:10 + sum(b << (7 * (3 - i)) for i, b in enumerate(tag[6:10]))]
        at, head = 0, 6 if major == 2 else 10
        while at + head <= len(body) and body[at] != 0:
            fid = body[at:at + (3 if major == 2 else 4)]
            size = int.from_bytes(body[at + 3:at + 6], "big") if major == 2 else \
                struct.unpack(">I", body[at + 4:at + 8])[0] if major == 3 else \
                sum(b << (7 * (3 - i)) for i, b in enumerate(body[at + 4:at + 8]))
            if fid not in (b"APIC", b"PIC"):
                out["units"].append(fid.decode() + " " + sha(body[at:at + head + size]))
            at += head + size
    if k == "mp3":
        id3_units(data)
        out["units"].append("after the tag " + sha(data[10 + sum(
            b << (7 * (3 - i)) for i, b in enumerate(data[6:10])):]))
    elif k in ("aiff", "aif", "wav"):
        chunks, _ = riff_chunks(data)
        for at, cid, size in chunks:
            if cid in (b"ID3 ", b"id3 "):
                id3_units(data[at + 8:at + 8 + size])
            else:
                out["units"].append(cid.decode("latin-1") + " " + sha(data[at:at + 8 + size]))
    elif k == "flac":
        at = 4
        while True:
            code, size = data[at] & 0x7F, int.from_bytes(data[at + 1:at + 4], "big")
            if code != 6:
                out["units"].append("block %d " % code + sha(data[at + 1:at + 4 + size]))
            last = data[at] & 0x80
            at += 4 + size
            if last:
                break
        out["units"].append("frames " + sha(data[at:]))
    elif k in ("m4a", "mp4"):
        # Chunk offsets are given from the start of the media data, which moves when the tags
        # before it grow or shrink.
        media = data.find(b"mdat") + 4
        def walk(start, end, path_):
            at = start
            while at + 8 <= end:
                size, name = struct.unpack(">I4s", data[at:at + 8])
                size = end - at if size == 0 else size
                name = name.decode("latin-1")
                if name in ("moov", "udta", "meta", "ilst", "trak", "mdia", "minf", "stbl"):
                    out["units"].append(path_ + name)
                    walk(at + 8 + (4 if name == "meta" else 0), at + size, path_ + name + "/")
                elif name in ("stco", "co64"):
                    width = 4 if name == "stco" else 8
                    count = struct.unpack(">I", data[at + 12:at + 16])[0]
                    offsets = [int.from_bytes(data[at + 16 + i * width:at + 16 + (i + 1) * width],
                                              "big") - media for i in range(count)]
                    out["units"].append(path_ + name + " " + sha(repr(offsets).encode()))
                elif name != "covr":
                    out["units"].append(path_ + name + " " + sha(data[at:at + size]))
                at += size
        walk(0, len(data), "")
    else:
        packets = ogg_packets(path)
        prefix = 7 if k == "ogg" else 8
        comment = packets[1]
        vendor = struct.unpack("<I", comment[prefix:prefix + 4])[0]
        at = prefix + 4 + vendor
        out["units"].append("vendor " + sha(comment[:at]))
        count = struct.unpack("<I", comment[at:at + 4])[0]
        at += 4
        for _ in range(count):
            size = struct.unpack("<I", comment[at:at + 4])[0]
            field = comment[at + 4:at + 4 + size]
            key = field.split(b"=")[0].upper()
            if key in (b"COVERART", b"COVERARTMIME"):
                name = key.decode("ascii").lower()
                out[name] = out.get(name, 0) + 1
            elif key != b"METADATA_BLOCK_PICTURE":
                out["units"].append("field " + field.decode("utf-8"))
            at += 4 + size
        out["units"].append("after the fields " + sha(comment[at:]))
        out["units"] += ["packet %d " % i + sha(packets[i]) for i in (0, 2)]
    return out


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("read")
    r.add_argument("file")
    w = sub.add_parser("write")
    w.add_argument("file")
    for option in ("title", "album", "artist", "track", "disc", "album-artist", "compilation"):
        w.add_argument("--" + option)
    w.add_argument("--id3", type=int, default=3)
    w.add_argument("--picture", action="append")
    w.add_argument("--mp4-cover-format", type=int,
                   help="the cover kind to store in an M4A (0: none said, which TagLib cannot keep)")
    e = sub.add_parser("enrich")
    e.add_argument("file")
    e.add_argument("--id3", type=int, default=3)
    sub.add_parser("layout").add_argument("file")
    c = sub.add_parser("add-coverart")
    c.add_argument("file")
    c.add_argument("image")
    m = sub.add_parser("write-many")
    m.add_argument("plan")
    args = parser.parse_args()
    if args.command == "write-many":
        import shutil
        with open(args.plan) as f:
            plan = json.load(f)
        for entry in plan:
            shutil.copyfile(entry["copy"], entry["file"])
            write(parser.parse_args(
                ["write", entry["file"], "--album", entry["album"], "--track", str(entry["track"]),
                 "--title", "Track %d" % entry["track"], "--artist", "Artist"] +
                sum((["--picture", p] for p in entry["pictures"]), [])))
    elif args.command == "enrich":
        enrich(args)
    elif args.command == "add-coverart":
        f = OggOpus(args.file) if kind(args.file) == "opus" else OggVorbis(args.file)
        with open(args.image, "rb") as image:
            f.tags.append(("COVERART", base64.b64encode(image.read()).decode("ascii")))
        f.tags.append(("COVERARTMIME", "image/jpeg"))
        f.save()
    elif args.command == "layout":
        json.dump(layout(args.file), sys.stdout, indent=1)
        print()
    elif args.command == "read":
        json.dump(read(args.file), sys.stdout, sort_keys=True)
        print()
    else:
        write(args)


if __name__ == "__main__":
    main()
