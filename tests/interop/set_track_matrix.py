#!/usr/bin/env python3
"""Copies a QuickTime movie with the first track header's matrix replaced:
   set_track_matrix.py IN.mov OUT.mov hflip|vflip|transpose|antitranspose
hflip mirrors left to right, vflip top to bottom; transpose swaps the axes
(a quarter turn and a mirroring), antitranspose swaps them the other way; the
translation keeps the picture inside its box, as a writer that sets it does."""
import struct
import sys


def find(data, start, end, kind):
    at = start
    while at + 8 <= end:
        size, name = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > end:
            return None
        if name == kind:
            return at, size
        at += size
    return None


def main():
    source, target, mirror = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    moov = find(data, 0, len(data), b"moov")
    trak = find(data, moov[0] + 8, moov[0] + moov[1], b"trak")
    tkhd = find(data, trak[0] + 8, trak[0] + trak[1], b"tkhd")
    at = tkhd[0]
    if data[at + 8] != 0:
        raise SystemExit("only version-0 track headers")
    width, height = struct.unpack(">II", data[at + 84:at + 92])
    one = 0x10000
    if mirror == "hflip":
        matrix = [-one, 0, 0, 0, one, 0, width, 0, 0x40000000]
    elif mirror == "vflip":
        matrix = [one, 0, 0, 0, -one, 0, 0, height, 0x40000000]
    elif mirror == "transpose":
        matrix = [0, one, 0, one, 0, 0, 0, 0, 0x40000000]
    elif mirror == "antitranspose":
        matrix = [0, -one, 0, -one, 0, 0, height, width, 0x40000000]
    else:
        raise SystemExit("hflip, vflip, transpose or antitranspose")
    data[at + 48:at + 84] = struct.pack(">9i", *matrix)
    open(target, "wb").write(data)


main()
