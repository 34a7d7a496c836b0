#!/usr/bin/python3
"""Reading speed of the library against its peers on the same 1080p movies.

(a) every frame in order: the library (QTMovieGetFrame), ffmpeg's command line
    decoding to raw BGRA, OpenCV's VideoCapture;
(b) 100 random indices (fixed seed): the library, OpenCV seeking with
    CAP_PROP_POS_FRAMES, PyAV seeking exactly (to the key frame before, then
    decoding forward to the frame's own presentation time), once with frame
    and slice threads on every core ("PyAV") and once with PyAV's own
    threading default ("PyAV-own").
Each frame carries its index stamped as 5 x 2 blocks; every tool's frames are
checked against it. Prints frames per second, ratios and right frames.
Every measurement runs in a fresh process of its own, the library's included,
so no tool's speed depends on what ran before it: glibc's allocator, for one,
serves large blocks differently once a process has freed a few.
Run through bench/read_speed.sh (RUNS=5 bench/read_speed.sh for medians of 5 rounds).
"""
import os
import random
import statistics
import subprocess
import sys
import time

import av
import cv2
import numpy as np

WIDTH, HEIGHT, FRAMES, RATE = 1920, 1080, 300, 30
BIT = "mod(floor(N/pow(2\\,floor(X*5/W)+5*floor(Y*2/H)))\\,2)"
# The stamp drawn small and scaled up without blurring, with moving noise so
# the codecs have real work.
SOURCE = ("color=c=black:s=160x120:r={rate},format=rgb24,"
          "geq=r='25+190*{bit}':g='60+120*{bit}':b='120-60*{bit}',"
          "scale={w}:{h}:flags=neighbor,noise=alls=8:allf=t+u").format(rate=RATE, bit=BIT, w=WIDTH, h=HEIGHT)
CODECS = [
    ("H.264", "h264.mov", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "250"]),
    ("H.264, a key frame every 10", "h264_key10.mov", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"]),
    ("ProRes 422", "prores422.mov", ["-c:v", "prores_ks", "-profile:v", "2"]),
    ("Photo-JPEG", "photojpeg.mov", ["-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"]),
    ("PNG", "png.mov", ["-c:v", "png", "-pix_fmt", "rgb24"]),
]
RUNS = int(os.environ.get("RUNS", "3"))  # rounds; each figure is their median
RANDOM_COUNT = 100
SEED = 1234


def stamp_of(bgr):
    """The index stamped on a frame (any 3- or 4-channel BGR picture)."""
    value = 0
    for b in range(10):
        x = (2 * (b % 5) + 1) * WIDTH // 10
        y = (2 * (b // 5) + 1) * HEIGHT // 4
        if bgr[y, x, 2] > 128:
            value |= 1 << b
    return value


def make_movies(folder):
    for _, name, options in CODECS:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print("making", name, flush=True)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", SOURCE, "-frames:v", str(FRAMES)]
                           + options + [path], check=True)


def ours_in_order(driver, library, path):
    out = subprocess.run([driver, library, path, "in-order"], check=True, capture_output=True, text=True).stdout
    frames, seconds, right = out.split()
    return int(frames), float(seconds), int(right)


def ours_indices(driver, library, path, indices):
    out = subprocess.run([driver, library, path, "indices"] + [str(i) for i in indices], check=True,
                         capture_output=True, text=True).stdout
    frames, seconds, right = out.split()
    return int(frames), float(seconds), int(right)


def ffmpeg_in_order(path):
    frame_bytes = WIDTH * HEIGHT * 4
    start = time.perf_counter()
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vsync", "passthrough",
                                "-f", "rawvideo", "-pix_fmt", "bgra", "-"], stdout=subprocess.PIPE,
                               bufsize=frame_bytes)
    frames = right = 0
    while True:
        data = process.stdout.read(frame_bytes)
        if len(data) < frame_bytes:
            break
        picture = np.frombuffer(data, np.uint8).reshape(HEIGHT, WIDTH, 4)
        right += stamp_of(picture) == frames
        frames += 1
    process.wait()
    return frames, time.perf_counter() - start, right


def opencv_in_order(path):
    start = time.perf_counter()
    capture = cv2.VideoCapture(path)
    frames = right = 0
    while True:
        ok, picture = capture.read()
        if not ok:
            break
        right += stamp_of(picture) == frames
        frames += 1
    capture.release()
    return frames, time.perf_counter() - start, right


def pyav_in_order(path):
    start = time.perf_counter()
    frames = right = 0
    with av.open(path) as container:
        stream = container.streams.video[0]
        stream.thread_type = "AUTO"
        for frame in container.decode(stream):
            right += stamp_of(frame.to_ndarray(format="bgra")) == frames
            frames += 1
    return frames, time.perf_counter() - start, right


def opencv_indices(path, indices):
    start = time.perf_counter()
    capture = cv2.VideoCapture(path)
    right = 0
    for index in indices:
        capture.set(cv2.CAP_PROP_POS_FRAMES, index)
        ok, picture = capture.read()
        right += ok and stamp_of(picture) == index
    capture.release()
    return len(indices), time.perf_counter() - start, right


def pyav_indices(path, indices, every_thread=True):
    start = time.perf_counter()
    right = 0
    with av.open(path) as container:
        stream = container.streams.video[0]
        if every_thread:
            stream.thread_type = "AUTO"
        # Presentation times of every frame, from the packets, so each seek can be exact.
        times = sorted(p.pts for p in container.demux(stream) if p.pts is not None)
        for index in indices:
            target = times[index]
            container.seek(target, backward=True, any_frame=False, stream=stream)
            for frame in container.decode(stream):
                if frame.pts is None or frame.pts < target:
                    continue
                right += frame.pts == target and stamp_of(frame.to_ndarray(format="bgra")) == index
                break
    return len(indices), time.perf_counter() - start, right


# The peers' measures, by name, for a fresh process to run (see peer()).
PEERS = {
    "ffmpeg-in-order": lambda path, indices: ffmpeg_in_order(path),
    "opencv-in-order": lambda path, indices: opencv_in_order(path),
    "pyav-in-order": lambda path, indices: pyav_in_order(path),
    "opencv-indices": lambda path, indices: opencv_indices(path, indices),
    "pyav-indices": lambda path, indices: pyav_indices(path, indices),
    "pyav-own-indices": lambda path, indices: pyav_indices(path, indices, every_thread=False),
}


def peer(measure, path, indices):
    """One peer's measurement, in a Python process of its own."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", measure, path]
                         + [str(i) for i in indices], check=True, capture_output=True, text=True).stdout
    frames, seconds, right = out.split()
    return int(frames), float(seconds), int(right)


def interleaved(measures, runs):
    """Runs every measure once per round, round after round, so a machine that
    gets busier or quieter affects all tools alike; median fps of each."""
    results = {name: [] for name, _ in measures}
    for _ in range(runs):
        for name, measure in measures:
            results[name].append(measure())
    summary = {}
    for name, runs_of_tool in results.items():
        fps = statistics.median(r[0] / r[1] for r in runs_of_tool)
        summary[name] = (fps, min(r[2] for r in runs_of_tool), runs_of_tool[0][0])
    return summary


def report(kind, summary):
    ours = summary["Kest_QT"][0]
    for name, (fps, right, count) in summary.items():
        ratio = "" if name == "Kest_QT" else "  ratio %.2f" % (ours / fps)
        print("  %-9s  %-10s  %7.1f fps  right %d/%d%s" % (kind, name, fps, right, count, ratio), flush=True)


def main():
    if sys.argv[1] == "--measure":
        frames, seconds, right = PEERS[sys.argv[2]](sys.argv[3], [int(i) for i in sys.argv[4:]])
        print(frames, seconds, right)
        return
    driver, library, folder = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    make_movies(folder)
    indices = random.Random(SEED).sample(range(FRAMES), RANDOM_COUNT)
    print("\nfps = median frames per second over %d interleaved rounds; "
          "right = frames carrying their own stamp" % RUNS)
    for label, name, _ in CODECS:
        path = os.path.join(folder, name)
        print("\n== %s (%s, %dx%d, %d frames)" % (label, name, WIDTH, HEIGHT, FRAMES), flush=True)
        report("in order", interleaved([
            ("Kest_QT", lambda: ours_in_order(driver, library, path)),
            ("ffmpeg", lambda: peer("ffmpeg-in-order", path, [])),
            ("OpenCV", lambda: peer("opencv-in-order", path, [])),
            ("PyAV", lambda: peer("pyav-in-order", path, [])),
        ], RUNS))
        report("random", interleaved([
            ("Kest_QT", lambda: ours_indices(driver, library, path, indices)),
            ("OpenCV", lambda: peer("opencv-indices", path, indices)),
            ("PyAV", lambda: peer("pyav-indices", path, indices)),
            ("PyAV-own", lambda: peer("pyav-own-indices", path, indices)),
        ], RUNS))


if __name__ == "__main__":
    main()
