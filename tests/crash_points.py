#!/usr/bin/python3
"""Every moment of failure: a run of artwork-batch, a player-library undo and a player-library
import (over the library it makes again) of a small mixed music folder, with one system call killed or failed in turn.

  crash_points.py BUILD_DIR SOURCE_DIR [--every]

Each command is run once under `strace -c` to count the calls of each kind that write, rename,
remove, sync or open (write, writev, fsync, rename, unlink, openat, chown, chmod, mkdir). Then,
from the same state each time, it is run again once per chosen call, that call killed (SIGKILL
as it is made) or failed (an error it may meet: ENOSPC, EIO, EPERM). With --every every call of
every kind is chosen; without, a spread: the first, the last and three evenly between.

strace's injection does it, not a library of ours preloaded into the programs: it reaches every
call a program makes, the C++ library's, TagLib's and the loader's as much as ours, and it puts
nothing of ours into the process under test.

After each case:
  - every audio file holds its bytes of before or those a clean run leaves, unless the command
    said something on standard error (a file it could not write, a track that keeps its own);
  - library.json and the history load (`show`, `history`);
  - the command that finishes the job does (a run from the first track; undo again; import
    again), and then no temporary copy is left anywhere on the drive or in the music folder;
  - undo back to the start gives every track the artwork it had before any run, and every
    audio file the bytes it had.
Prints one line per case that broke one of these, and the counts; exits 1 if any broke.
"""
import os
import shutil
import subprocess
import sys
import tempfile

KINDS = {"write": "ENOSPC", "writev": "ENOSPC", "fsync": "EIO", "rename": "ENOSPC",
         "unlink": "EIO", "openat": "ENOSPC", "chown": "EPERM", "chmod": "EPERM",
         "mkdir": "ENOSPC"}
AUDIO = (".mp3", ".flac", ".m4a", ".ogg", ".opus")


class Bench:
    def __init__(self, build, source, root):
        self.batch = os.path.join(build, "artwork-batch")
        self.library = os.path.join(build, "standin", "player-library")
        self.source = source
        self.case = os.path.join(root, "case")  # every case runs here: the library names paths
        self.drive = os.path.join(self.case, "drive")
        self.music = os.path.join(self.case, "music")
        self.root = root

    def env(self):
        return dict(os.environ, DRIVE_C=self.drive, LC_ALL="C")

    def run(self, argv, inject=None, count=None):
        """Runs argv on the case's drive; under strace when a call is to be injected or counted."""
        if inject or count:
            trace = ["strace", "-f", "-qq", "-o", count or os.devnull]
            trace += ["-c"] if count else []
            trace += ["-e", "trace=" + ",".join(KINDS)]
            if inject:
                kind, nth, how = inject
                action = "signal=SIGKILL" if how == "kill" else "error=" + KINDS[kind]
                trace += ["-e", "inject=%s:%s:when=%d" % (kind, action, nth)]
            argv = trace + argv
        return subprocess.run(argv, cwd=self.drive, env=self.env(), capture_output=True,
                              timeout=120)

    def player_library(self, *arguments, **options):
        return self.run([self.library] + list(arguments), **options)

    def artwork(self):
        """Each track's artwork as `show` shows it, by id; None when the library does not load."""
        shown = self.player_library("show")
        if shown.returncode != 0:
            return None
        lines = shown.stdout.decode("utf-8", "replace").splitlines()
        column = lines[0].index("artwork")
        return {line.split()[1]: line[column:] for line in lines[1:]}

    def audio_files(self):
        files = {}
        for folder, _, names in os.walk(self.music):
            for name in names:
                if name.endswith(AUDIO) and not name.startswith("."):
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        files[path] = f.read()
        return files

    def strays(self):
        return [os.path.join(folder, name)
                for top in (self.drive, self.music) for folder, _, names in os.walk(top)
                for name in names if ".tmp-" in name]

    def save(self, name):
        """Keeps the case as it stands, to start cases from."""
        kept = os.path.join(self.root, name)
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(self.case, kept, symlinks=True)

    def restore(self, name):
        shutil.rmtree(self.case, ignore_errors=True)
        shutil.copytree(os.path.join(self.root, name), self.case, symlinks=True)


def checked(result, what):
    if result.returncode != 0:
        sys.exit("crash_points: %s failed: %s" % (what, result.stderr.decode(errors="replace")))
    return result


def prepare(bench):
    """The states cases start from: the music imported, and after one run."""
    os.makedirs(bench.drive)
    shutil.copytree(os.path.join(bench.source, "demo", "music"), bench.music)
    checked(bench.player_library("import", bench.music), "import")
    bench.save("imported")
    states = {"original": bench.artwork()}
    checked(bench.run([bench.batch]), "the batch")
    bench.save("run")
    states["tidied"] = bench.artwork()
    return states


def spread(count, every):
    if every or count <= 5:
        return list(range(1, count + 1))
    return sorted({1, count} | {1 + (count - 1) * k // 4 for k in range(1, 4)})


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    every = "--every" in sys.argv[3:]
    bench = Bench(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                  tempfile.mkdtemp(prefix="crash-points-"))
    try:
        states = prepare(bench)
        bench.restore("imported")
        original_files = bench.audio_files()
        # Each command: the state it starts from, the state a clean run of it leaves (files and
        # artwork), and the command that finishes its job.
        commands = {
            "batch": ("imported", [bench.batch], "tidied",
                      lambda: (bench.player_library("current", "1"), bench.run([bench.batch]))),
            "undo": ("run", [bench.library, "undo"], "original",
                     lambda: (bench.player_library("undo"),)),
            "import": ("imported", [bench.library, "import", "--force", bench.music], "original",
                       lambda: (bench.player_library("import", "--force", bench.music),)),
        }
        broken, cases = [], {}
        for name, (start, argv, clean, finish) in commands.items():
            bench.restore(start)
            before = bench.audio_files()
            checked(bench.run(argv), name)
            after = bench.audio_files()
            bench.restore(start)
            counts = os.path.join(bench.root, "counts")
            checked(bench.run(argv, count=counts), name + " counted")
            calls = {}
            with open(counts) as f:
                for line in f:
                    fields = line.split()
                    if fields and fields[-1] in KINDS and fields[-2].isdigit():
                        calls[fields[-1]] = int(fields[-3] if len(fields) == 6 else fields[-2])
            for kind, count in sorted(calls.items()):
                for nth in spread(count, every):
                    for how in ("kill", "fail"):
                        case = "%s: %s %d of %d %s" % (name, kind, nth, count,
                                                       "killed" if how == "kill" else
                                                       "failed (%s)" % KINDS[kind])
                        cases[(name, kind, how)] = cases.get((name, kind, how), 0) + 1
                        broken += check(bench, case, start, argv, (kind, nth, how), before,
                                        after, states[clean], finish, states["original"],
                                        original_files)
        for problem in broken:
            print("BROKEN - " + problem)
        total = sum(cases.values())
        print("crash_points: %d cases (%s), %d broken" % (
            total, ", ".join("%s %s %s %d" % (n, k, h, c) for (n, k, h), c in sorted(cases.items())),
            len(broken)))
        return 1 if broken else 0
    finally:
        shutil.rmtree(bench.root, ignore_errors=True)


def tidied(bench, artwork):
    """Whether a run from the first track changes nothing of `artwork`, the library's now."""
    bench.player_library("current", "1")
    rerun = bench.run([bench.batch])
    return b"player: wrote" not in rerun.stderr and bench.artwork() == artwork


def check(bench, case, start, argv, inject, before, after, clean, finish, original, original_files):
    """The problems of one case, each a line."""
    problems = []
    bench.restore(start)
    result = bench.run(argv, inject=inject)
    said = result.stderr.strip() != b""
    for path, bytes_now in bench.audio_files().items():
        if bytes_now not in (before.get(path), after.get(path)) and not said:
            problems.append("%s: %s is neither as it was nor as a run leaves it, and nothing "
                            "was said" % (case, os.path.relpath(path, bench.case)))
    for command in ("show", "history"):
        if bench.player_library(command).returncode != 0:
            problems.append("%s: %s cannot load the library afterwards" % (case, command))
    finish()
    finished = bench.artwork()
    # A run that named a file it could not read saw that track without artwork, and chose
    # its album's picture without it: finished, its library is tidied all the same (another
    # run changes nothing), though maybe otherwise than a clean run's.
    if finished != clean and not (said and argv[0] == bench.batch and tidied(bench, finished)):
        problems.append("%s: finishing the job left other artwork than a clean run" % case)
    for stray in bench.strays():
        problems.append("%s: %s left behind" % (case, os.path.relpath(stray, bench.case)))
    for _ in range(4):
        if bench.player_library("undo").stdout.startswith(b"No run to undo"):
            break
    if bench.artwork() != original:
        problems.append("%s: undo back to the start did not give back the artwork of before" % case)
    for path, bytes_now in bench.audio_files().items():
        if bytes_now != original_files.get(path):
            problems.append("%s: undo back to the start did not give %s back its bytes" %
                            (case, os.path.relpath(path, bench.case)))
    return problems


if __name__ == "__main__":
    sys.exit(main())
