#!/usr/bin/env python3
"""Hostile movie files, crafted from small real ones.

  crafted_files.py OUTDIR [--count N] [--seed S]   N files (default 200), 1-3 changes each
  crafted_files.py OUTDIR --each                   one file for every kind of change
  crafted_files.py OUT --from IN --sound-edits D:M,D:M...   IN with its sound track's edits replaced
                                                   (durations D in movie units, media times M, -1 for none)

The seeds are made by ffmpeg (QuickTime files with the movie atom last, so the
movie atom can grow or shrink without moving any sample). Each change rewrites
what a reader must not trust: sample counts far beyond what the file can hold,
extreme durations, time scales and edits, picture sizes of 65535, broken sound
descriptions, chunk offsets past the end, atom sizes that lie, cuts and flips.
"""
import argparse
import os
import random
import struct
import subprocess
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf", b"udta", b"mvex", b"moof", b"traf"}


class Atom:
    def __init__(self, kind, body=b"", children=None):
        self.kind = kind
        self.body = bytearray(body)
        self.children = children

    def bytes(self):
        payload = b"".join(c.bytes() for c in self.children) if self.children is not None else bytes(self.body)
        if len(payload) + 8 > 0xFFFFFFFF:
            return struct.pack(">I4sQ", 1, self.kind, len(payload) + 16) + payload
        return struct.pack(">I4s", len(payload) + 8, self.kind) + payload


def parse(data, start=0, end=None):
    end = len(data) if end is None else end
    atoms, at = [], start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        head = 8
        if size == 1 and at + 16 <= end:
            size = struct.unpack_from(">Q", data, at + 8)[0]
            head = 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            break
        if kind in CONTAINERS:
            atoms.append(Atom(kind, children=parse(data, at + head, at + size)))
        else:
            atoms.append(Atom(kind, data[at + head:at + size]))
        at += size
    return atoms


def walk(atoms, path=()):
    for atom in atoms:
        yield path + (atom.kind,), atom
        if atom.children is not None:
            yield from walk(atom.children, path + (atom.kind,))


def find(atoms, kind, handler=None):
    found = []
    for path, atom in walk(atoms):
        if atom.kind != kind:
            continue
        found.append(atom)
    if handler is None:
        return found
    # Only atoms inside tracks of the given handler ("vide", "soun").
    out = []
    for trak in find(atoms, b"trak"):
        hdlr = find(trak.children, b"hdlr")
        if hdlr and hdlr[0].body[8:12] == handler:
            out.extend(a for a in find(trak.children, kind))
    return out


def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def u64(value):
    return struct.pack(">Q", value & 0xFFFFFFFFFFFFFFFF)


# ---- the changes: each takes (atoms, random) and returns whether it changed anything

def stsz_count_huge(atoms, r):
    for a in r.sample(find(atoms, b"stsz"), 1) if find(atoms, b"stsz") else []:
        a.body[8:12] = u32(r.choice([40_000_000, 0xFFFFFFFF, 1 << 28]))
        return True
    return False


def stsz_constant_huge(atoms, r):
    for a in find(atoms, b"stsz")[:1]:
        a.body[:] = b"\0\0\0\0" + u32(r.choice([1, 2, 0xFFFFFFFF])) + u32(r.choice([40_000_000, 0xFFFFFFFF]))
        return True
    return False


def stts_huge(atoms, r):
    for a in find(atoms, b"stts")[:1]:
        a.body[:] = b"\0\0\0\0" + u32(1) + u32(r.choice([40_000_000, 0xFFFFFFFF])) + u32(r.choice([1, 0, 0xFFFFFFFF]))
        return True
    return False


def stts_extreme(atoms, r):
    for a in find(atoms, b"stts"):
        count = struct.unpack_from(">I", a.body, 4)[0]
        for i in range(min(count, (len(a.body) - 8) // 8)):
            a.body[8 + 8 * i + 4:8 + 8 * i + 8] = u32(r.choice([0, 0xFFFFFFFF, 0x80000000]))
        return True
    return False


def ctts_extreme(atoms, r):
    targets = find(atoms, b"ctts")
    if not targets:
        stbl = find(atoms, b"stbl", b"vide")
        if not stbl:
            return False
        stbl[0].children.append(Atom(b"ctts", b"\x01\0\0\0" + u32(2) + u32(1) + u32(0x80000000) + u32(5) + u32(0x7FFFFFFF)))
        return True
    for a in targets:
        a.body[0] = 1
        count = struct.unpack_from(">I", a.body, 4)[0]
        for i in range(min(count, (len(a.body) - 8) // 8)):
            a.body[8 + 8 * i + 4:8 + 8 * i + 8] = u32(r.choice([0x80000000, 0x7FFFFFFF, 0xFFFFFFFF]))
    return True


def elst(entries, version):
    body = bytes([version]) + b"\0\0\0" + u32(len(entries))
    for duration, media, rate in entries:
        body += (u64(duration) + u64(media) if version == 1 else u32(duration) + u32(media)) + u32(rate)
    return body


def set_edits(atoms, r, entries, version, handler=None):
    traks = find(atoms, b"trak")
    if handler is not None:
        traks = [t for t in traks if find(t.children, b"hdlr") and find(t.children, b"hdlr")[0].body[8:12] == handler]
    if not traks:
        return False
    trak = r.choice(traks)
    edts = [c for c in trak.children if c.kind == b"edts"]
    if not edts:
        edts = [Atom(b"edts", children=[])]
        trak.children.insert(1, edts[0])
    edts[0].children = [Atom(b"elst", elst(entries, version))]
    return True


def elst_extreme(atoms, r):
    big = (1 << 63) - 1
    choices = [
        ([(big, 0, 0x10000), (big, 0, 0x10000)], 1),     # durations whose sum leaves 64 bits
        ([(1 << 63, 0, 0x10000)], 1),                     # a duration no signed time holds
        ([(600, big, 0x10000)], 1),                       # a media time far past the media
        ([(0xFFFFFFFF, 0, 0x10000)] * 3, 0),
        ([(600, 0, 0)], 0),                               # rate 0
        ([(600, 0, 0x7FFFFFFF)], 0),                      # a huge rate
        ([(600, 0, 0x80000000)], 0),                      # a negative rate
    ]
    entries, version = r.choice(choices)
    return set_edits(atoms, r, entries, version)


def elst_one_bad(atoms, r):
    # Good edits around one whose media time lies before the media.
    return set_edits(atoms, r, [(300, 0xFFFFFFFF, 0x10000), (300, 0xFFFFFFF9, 0x10000), (600, 0, 0x10000)], 0)


def elst_count_lies(atoms, r):
    for a in find(atoms, b"elst")[:1]:
        a.body[4:8] = u32(r.choice([0xFFFFFFFF, 1 << 24, 2]))
        return True
    return set_edits(atoms, r, [(600, 0, 0x10000)], 0) and elst_count_lies(atoms, r)


def sound_edit_huge(atoms, r):
    # A sound track that claims to play for days: its exporter must stay within what the file holds.
    return set_edits(atoms, r, [(r.choice([0x7FFFFFFF, 0xFFFFFFFF]), 0, 0x10000)], 0, b"soun")


def timescales(atoms, r):
    kind = r.choice([b"mdhd", b"mvhd"])
    targets = find(atoms, kind)
    if not targets:
        return False
    a = r.choice(targets)
    value = r.choice([0, 1, 0xFFFFFFFF, 0x80000000, 7])
    if a.body[0] == 1:
        a.body[20:24] = u32(value)
        a.body[24:32] = u64(r.choice([0, 1 << 63, (1 << 64) - 1]))
    else:
        a.body[12:16] = u32(value)
        a.body[16:20] = u32(r.choice([0, 0xFFFFFFFF]))
    return True


def tkhd_size(atoms, r):
    for a in find(atoms, b"tkhd"):
        end = len(a.body)
        a.body[end - 8:end] = u32(0xFFFF0000) + u32(0xFFFF0000)
    return True


def stsd_picture_size(atoms, r):
    for a in find(atoms, b"stsd", b"vide")[:1]:
        if len(a.body) >= 8 + 36:
            size = r.choice([0xFFFF, 0, 0x8000])
            a.body[8 + 32:8 + 36] = struct.pack(">HH", size, r.choice([0xFFFF, size]))
            return True
    return False


def stsd_sound(atoms, r):
    for a in find(atoms, b"stsd", b"soun")[:1]:
        if len(a.body) >= 8 + 36:
            e = 8
            a.body[e + 24:e + 26] = struct.pack(">H", r.choice([0, 0xFFFF, 64]))
            a.body[e + 26:e + 28] = struct.pack(">H", r.choice([0, 0xFFFF, 7, 24]))
            a.body[e + 32:e + 36] = u32(r.choice([0, 0xFFFF0000, 1 << 16]))
            return True
    return False


def chunk_offsets(atoms, r):
    targets = find(atoms, b"stco") + find(atoms, b"co64")
    if not targets:
        return False
    a = r.choice(targets)
    width = 8 if a.kind == b"co64" else 4
    count = struct.unpack_from(">I", a.body, 4)[0]
    for i in range(min(count, (len(a.body) - 8) // width)):
        if r.random() < 0.5:
            a.body[8 + width * i:8 + width * (i + 1)] = (u64 if width == 8 else u32)(r.choice([0xFFFFFFFF, 0, 1 << 40]))
    return True


def stsc_bad(atoms, r):
    for a in find(atoms, b"stsc")[:1]:
        a.body[:] = b"\0\0\0\0" + u32(2) + u32(r.choice([0, 5])) + u32(r.choice([0xFFFFFFFF, 0])) + u32(1) + \
            u32(1) + u32(1) + u32(0x7FFFFFFF)
        return True
    return False


def handler_swap(atoms, r):
    hdlrs = find(atoms, b"hdlr")
    if not hdlrs:
        return False
    a = r.choice(hdlrs)
    a.body[8:12] = r.choice([b"vide", b"soun", b"text", b"\0\0\0\0"])
    return True


def many_tracks(atoms, r):
    moov = find(atoms, b"moov")
    traks = find(atoms, b"trak")
    if not moov or not traks:
        return False
    copy = Atom(b"trak", traks[0].bytes()[8:])
    moov[0].children.extend(Atom(b"trak", children=parse(copy.body)) for _ in range(r.choice([50, 300])))
    return True


CHANGES = [stsz_count_huge, stsz_constant_huge, stts_huge, stts_extreme, ctts_extreme, elst_extreme, elst_one_bad,
           elst_count_lies, sound_edit_huge, timescales, tkhd_size, stsd_picture_size, stsd_sound, chunk_offsets,
           stsc_bad, handler_swap, many_tracks]


# ---- changes to the bytes themselves, after the atoms are written

def lying_size(data, r):
    at = r.randrange(0, max(1, len(data) - 8))
    data[at:at + 4] = u32(r.choice([0, 1, 7, 0xFFFFFFFF, len(data) * 2]))


def cut(data, r):
    del data[r.randrange(8, max(9, len(data))):]


def flips(data, r):
    for _ in range(r.choice([1, 8, 64])):
        at = r.randrange(len(data))
        data[at] ^= 1 << r.randrange(8)


BYTE_CHANGES = [lying_size, cut, flips]

SEEDS = {
    "h264_pcm.mov": "-f lavfi -i testsrc=s=64x48:r=10 -f lavfi -i sine=r=8000:d=1 -t 1 -c:v libx264 -g 4 -bf 2 -c:a pcm_s16le",
    "h264_aac.mov": "-f lavfi -i testsrc=s=64x48:r=10 -f lavfi -i sine=r=16000:d=1 -t 1 -c:v libx264 -g 5 -c:a aac",
    "qtrle_edit.mov": "-itsoffset 0.3 -f lavfi -i testsrc=s=32x24:r=10 -f lavfi -i sine=r=8000:d=1 -t 1 -c:v qtrle -c:a pcm_s16le",
    "mjpeg_pcm8.mov": "-f lavfi -i testsrc=s=48x32:r=5 -f lavfi -i sine=r=11025:d=1 -t 1 -c:v mjpeg -c:a pcm_u8",
    "png.mov": "-f lavfi -i testsrc=s=32x32:r=5 -t 1 -c:v png",
    "mp4v.mp4": "-f lavfi -i testsrc=s=64x48:r=10 -f lavfi -i sine=r=8000:d=1 -t 1 -c:v mpeg4 -bf 1 -c:a aac",
}


def make_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    for name, arguments in SEEDS.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *arguments.split(), path], check=True)
        with open(path, "rb") as f:
            seeds[name] = f.read()
    return seeds


def craft(seed, changes, byte_changes, r):
    atoms = parse(seed)
    done = [c.__name__ for c in changes if c(atoms, r)]
    data = bytearray(b"".join(a.bytes() for a in atoms))
    for change in byte_changes:
        change(data, r)
        done.append(change.__name__)
    return bytes(data), done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--each", action="store_true", help="one file for every change, on every seed it applies to")
    parser.add_argument("--from", dest="source")
    parser.add_argument("--sound-edits")
    args = parser.parse_args()
    if args.source:
        with open(args.source, "rb") as f:
            atoms = parse(f.read())
        entries = [(int(d), int(m), 0x10000) for d, m in (e.split(":") for e in args.sound_edits.split(","))]
        if not set_edits(atoms, random.Random(0), entries, 0, b"soun"):
            return 1
        with open(args.out, "wb") as f:
            f.write(b"".join(a.bytes() for a in atoms))
        return 0
    os.makedirs(args.out, exist_ok=True)
    seeds = make_seeds(os.path.join(args.out, "seeds"))
    r = random.Random(args.seed)
    written = 0
    if args.each:
        for change in CHANGES + BYTE_CHANGES:
            for name, seed in seeds.items():
                if change in BYTE_CHANGES:
                    data, done = craft(seed, [], [change], r)
                else:
                    data, done = craft(seed, [change], [], r)
                    if not done:
                        continue
                with open(os.path.join(args.out, "%s-%s" % (change.__name__, name)), "wb") as f:
                    f.write(data)
                written += 1
    else:
        names = sorted(seeds)
        for i in range(args.count):
            name = r.choice(names)
            changes = r.sample(CHANGES, r.choice([1, 1, 2, 3]))
            byte_changes = [r.choice(BYTE_CHANGES)] if r.random() < 0.25 else []
            data, done = craft(seeds[name], changes, byte_changes, r)
            with open(os.path.join(args.out, "%05d-%s-%s" % (i, "+".join(done) or "none", name)), "wb") as f:
                f.write(data)
            written += 1
    print("%d files in %s" % (written, args.out))


if __name__ == "__main__":
    sys.exit(main())
