#!/usr/bin/python3
"""Reads and writes the tags and pictures of audio files through mutagen, independently of the
player's TagLib code: the tests check the player's work with it, and the demo's music was
tagged with it.

  audio_tags.py read FILE
      prints {"version": ..., "id3v1": ..., "tags": {...}, "pictures": [...]} as JSON
  audio_tags.py write FILE [--title T] [--album A] [--artist R] [--track N] [--disc N]
                           [--id3 3|4] [--picture IMAGE[:TYPE[:DESCRIPTION]]]...
                           [--mp4-cover-format N]
      sets the tags given and makes the pictures given (none: no pictures) the file's own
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
from mutagen.id3 import APIC, ID3, TALB, TIT2, TPE1, TPOS, TRCK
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
                                  ("TPOS", TPOS, args.disc)):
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
                           ("\xa9ART", args.artist)):
            if value is not None:
                f.tags[key] = [value]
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
                           ("tracknumber", args.track), ("discnumber", args.disc)):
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


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("read")
    r.add_argument("file")
    w = sub.add_parser("write")
    w.add_argument("file")
    for option in ("title", "album", "artist", "track", "disc"):
        w.add_argument("--" + option)
    w.add_argument("--id3", type=int, default=3)
    w.add_argument("--picture", action="append")
    w.add_argument("--mp4-cover-format", type=int,
                   help="the cover kind to store in an M4A (0: none said, which TagLib cannot keep)")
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
    elif args.command == "read":
        json.dump(read(args.file), sys.stdout, sort_keys=True)
        print()
    else:
        write(args)


if __name__ == "__main__":
    main()
