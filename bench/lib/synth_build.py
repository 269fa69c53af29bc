#!/usr/bin/env python3
"""Writes the synthetic game builds that bench/compare publishes and installs.

  synth_build.py first DIR MIB    a build of at least MIB MiB: a few hundred files of mixed sizes
                                  in nested folders, half of the bytes random (incompressible),
                                  half word-salad text (compressible), an executable, empty files
                                  and empty folders
  synth_build.py second OLD NEW   a copy of OLD with about a tenth of its bytes changed: edits,
                                  insertions and deletions of 16 KiB to 1 MiB at random places of
                                  many files (so chunk boundaries after them have to
                                  resynchronise), one file removed and one added
  synth_build.py small DIR COUNT  COUNT small files of 0.5 to 3.5 KB (half random, half text) in
                                  folders of 100, as games with many small assets have

Both draw from fixed seeds, so every run writes the same bytes. Prints the byte count of the
build it wrote and, for the second, how many bytes changed in how many files.
"""
import math
import os
import random
import sys

EXE = "Game.app/Contents/MacOS/game"
FOLDERS = [
    "Game.app/Contents/Resources",
    "data/levels",
    "data/levels/extra",
    "data/audio/music",
    "data/audio/voice",
    "data/textures",
    "data/textures/hd",
    "data/shaders",
    "data/scripts",
    "data/locale",
    "bin",
    "docs",
]
EMPTY_FOLDERS = ["data/cache", "data/mods/user"]


def words(rng: random.Random) -> list[bytes]:
    letters = b"abcdefghijklmnopqrstuvwxyz"
    return [bytes(rng.choices(letters, k=rng.randint(2, 11))) for _ in range(6000)]


def text(rng: random.Random, vocab: list[bytes], size: int) -> bytes:
    # Word salad with line breaks: zstd takes it to about a third, and no two chunks repeat.
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choices(vocab, k=rng.randint(4, 16)))
        out += line + b"\n"
    return bytes(out[:size])


def content(rng: random.Random, vocab: list[bytes], size: int, compressible: bool) -> bytes:
    return text(rng, vocab, size) if compressible else rng.randbytes(size)


def write_exe(root: str, rng: random.Random, size: int) -> None:
    """The build's launch executable: `size` random bytes, executable."""
    exe = os.path.join(root, EXE)
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    with open(exe, "wb") as f:
        f.write(rng.randbytes(size))
    os.chmod(exe, 0o755)


def first(root: str, mib: int) -> None:
    rng = random.Random(20260512)
    vocab = words(rng)
    target = mib << 20
    # Sizes log-uniform between 1 KiB and 16 MiB until the target is reached.
    sizes = []
    while sum(sizes) < target:
        sizes.append(int(math.exp(rng.uniform(math.log(1024), math.log(16 << 20)))))
    kinds = {"random": 0, "text": 0}
    total = 0
    for i, size in enumerate(sizes):
        folder = FOLDERS[i % len(FOLDERS)]
        kind = min(kinds, key=kinds.get)  # keeps the two halves even
        kinds[kind] += size
        ext = ".bin" if kind == "random" else ".txt"
        path = os.path.join(root, folder, f"asset{i:04d}{ext}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(rng, vocab, size, kind == "text"))
        total += size
    write_exe(root, rng, 300_000)
    total += 300_000
    for name in ("data/empty.cfg", "docs/empty.txt"):
        open(os.path.join(root, name), "wb").close()
    for folder in EMPTY_FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    print(f"{total} bytes in {len(sizes) + 3} files")


def second(old: str, new: str) -> None:
    rng = random.Random(20260513)
    vocab = words(rng)
    files = []
    for folder, _, names in os.walk(old):
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), old))
    files.sort()
    total = sum(os.path.getsize(os.path.join(old, f)) for f in files)
    budget = total // 10
    edited = {}
    changed = 0
    candidates = [f for f in files if os.path.getsize(os.path.join(old, f)) >= 64 << 10]
    while changed < budget:
        rel = rng.choice(candidates)
        data = edited.get(rel)
        if data is None:
            with open(os.path.join(old, rel), "rb") as f:
                data = bytearray(f.read())
        compressible = rel.endswith(".txt")
        length = int(math.exp(rng.uniform(math.log(16 << 10), math.log(1 << 20))))
        length = min(length, len(data) // 4)
        at = rng.randrange(0, len(data) - length)
        what = rng.choice(("edit", "edit", "insert", "delete"))
        if what == "edit":
            data[at : at + length] = content(rng, vocab, length, compressible)
        elif what == "insert":
            data[at:at] = content(rng, vocab, length, compressible)
        else:
            del data[at : at + length]
        edited[rel] = data
        changed += length
    removed = next(f for f in candidates[len(candidates) // 2 :] if f not in edited)
    added = "data/levels/extra/added.bin"
    added_bytes = rng.randbytes(3 << 20)
    changed += len(added_bytes)
    for rel in files:
        src, dst = os.path.join(old, rel), os.path.join(new, rel)
        if rel == removed:
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if rel in edited:
            with open(dst, "wb") as f:
                f.write(edited[rel])
        else:
            with open(src, "rb") as fi, open(dst, "wb") as fo:
                while block := fi.read(1 << 20):
                    fo.write(block)
        os.chmod(dst, os.stat(src).st_mode & 0o777)
    with open(os.path.join(new, added), "wb") as f:
        f.write(added_bytes)
    for folder in EMPTY_FOLDERS:
        os.makedirs(os.path.join(new, folder), exist_ok=True)
    size = sum(
        os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(new) for n in names
    )
    print(f"{size} bytes; {changed} bytes changed in {len(edited)} files, 1 removed, 1 added")


def small(root: str, count: int) -> None:
    rng = random.Random(20260514)
    vocab = words(rng)
    total = 0
    for i in range(count):
        size = rng.randint(500, 3500)
        path = os.path.join(root, f"assets/set{i // 100:03d}/item{i:05d}.dat")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(rng, vocab, size, i % 2 == 0))
        total += size
    write_exe(root, rng, 2000)
    print(f"{total + 2000} bytes in {count + 1} files")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "first":
        first(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "second":
        second(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "small":
        small(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
