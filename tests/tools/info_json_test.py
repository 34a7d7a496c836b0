#!/usr/bin/env python3
"""qtmovie info --json against ffprobe on the same files: three movies (ours
in H.264 with PCM sound, ours in ProRes 4444 with alpha, one ffmpeg made in
H.264 with AAC at 30000/1001) and a file that is no movie.
Usage: info_json_test.py QTMOVIE LIBRARY"""
import json
import os
import subprocess
import sys
import tempfile

qtmovie, library = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def run(*arguments):
    return subprocess.run(arguments, capture_output=True, text=True)


with tempfile.TemporaryDirectory() as work:
    ours = os.path.join(work, "ours.mov")
    alpha = os.path.join(work, "alpha.mov")
    theirs = os.path.join(work, "theirs.mp4")
    notes = os.path.join(work, "notes.txt")
    q = [qtmovie, "--library", library]
    assert run(*q, "encode", ours, "--pattern", "1", "--size", "96x64", "--tone").returncode == 0
    assert run(*q, "encode", alpha, "--pattern", "0.5", "--size", "64x48", "--codec", "ap4h").returncode == 0
    assert run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30000/1001", "-f", "lavfi",
               "-i", "sine=r=44100", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
               "-color_primaries", "bt709", "-color_trc", "bt709", "-c:a", "aac", theirs).returncode == 0
    with open(notes, "w") as f:
        f.write("not a movie\n")

    said = run(*q, "info", "--json", ours, alpha, theirs, notes)
    check(said.returncode == 1, "exit status 1 when one of the files is no movie (%d)" % said.returncode)
    objects = json.loads(said.stdout)
    check([o["file"] for o in objects] == [ours, alpha, theirs, notes], "one object a file, in order")
    check(objects[3]["movie"] is False and objects[3]["error"] == "not a movie", "the file that is no movie says so")

    for movie, info in zip((ours, alpha, theirs), objects):
        name = os.path.basename(movie)
        probe = json.loads(run("ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", movie).stdout)
        check(info["movie"] and len(info["tracks"]) == len(probe["streams"]), "%s: every track" % name)
        check(abs(info["duration"] - float(probe["format"]["duration"])) < 0.001, "%s: its duration" % name)
        for track, stream in zip(info["tracks"], probe["streams"]):
            keys = [("type", "codec_type"), ("codec", "codec_name"), ("codec_tag", "codec_tag_string"),
                    ("frames", "nb_frames")]
            if track["type"] == "video":
                keys += [("width", "width"), ("height", "height"), ("pixel_format", "pix_fmt"),
                         ("frame_rate", "avg_frame_rate")]
                colour = track["color"]
                check((colour["matrix"], colour["range"], colour["primaries"], colour["transfer"]) ==
                      (stream.get("color_space", ""), stream.get("color_range", ""),
                       stream.get("color_primaries", ""), stream.get("color_transfer", "")),
                      "%s track %d: its colour %s" % (name, track["index"], colour))
            if track["type"] == "audio":
                keys += [("sample_rate", "sample_rate"), ("channels", "channels"), ("sample_format", "sample_fmt")]
            for ours_key, their_key in keys:
                mine, theirs_value = str(track[ours_key]), str(stream.get(their_key, ""))
                if their_key == "avg_frame_rate" and theirs_value.endswith("/1"):
                    theirs_value = theirs_value[:-2]
                check(mine == theirs_value, "%s track %d: %s %s (ffprobe %s)" % (name, track["index"], ours_key,
                                                                                  mine, theirs_value))
        check(info["width"] == info["tracks"][0]["width"] and info["height"] == info["tracks"][0]["height"],
              "%s: the library's size is the video's" % name)
    check(objects[1]["tracks"][0]["alpha"] is True and objects[0]["tracks"][0]["alpha"] is False,
          "alpha where the movie has it, only there")

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
