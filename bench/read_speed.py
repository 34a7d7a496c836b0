#!/usr/bin/python3
"""Reading speed of the library against its peers on the same 1080p movies.

(a) every frame in order: the library (QTMovieGetFrame), ffmpeg's command line
    decoding to raw BGRA, OpenCV's VideoCapture;
(b) 100 random indices (fixed seed): the library, OpenCV seeking with
    CAP_PROP_POS_FRAMES, PyAV seeking exactly (to the key frame before, then
    decoding forward to the frame's own presentation time), once with frame
    and slice threads on every core ("PyAV") and once with PyAV's own
    threading default ("PyAV-own").
(c) a thumbnail: open the movie, frame 0, close, as a host showing a movie's
    first picture does; the library, OpenCV and PyAV (threading on), the
    median of ten in one process, after one more that is not counted.
Each frame carries its index stamped as 5 x 2 blocks; every tool's frames are
checked against it. Prints frames per second, ratios, right frames and CPU
seconds (every thread of the measuring process and of what it started; for a
thumbnail the mean of one), then one line per case: the library, its best
peer, the ratio, and both CPU seconds.
Every measurement runs in a fresh process of its own, the library's included,
so no tool's speed depends on what ran before it: glibc's allocator, for one,
serves large blocks differently once a process has freed a few.
Every measurement, the library's and the peers', runs on the processors CPUS
names (taskset; all when unset) and is stopped after TIMEOUT seconds (default
300): a tool that hangs or fails is reported as failed, and the run goes on.
Run through bench/read_speed.sh (RUNS=5 bench/read_speed.sh for medians of 5
rounds, CPUS=0,1 for two processors, MOVIES="png.mov h264.mov" for some movies,
CASES="random thumbnail" for some cases, TOOLS="Kest_QT PyAV" for some tools,
AGAINST=other/Kest_QT.so for another build of the library taking turns with
this one, shown as "Kest_QT-B" and never counted as a peer, LOCK=/tmp/x.lock
for each measurement to hold that lock (flock) while it runs, on processors
others measure on too).
"""
import fcntl
import os
import random
import resource
import signal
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
CPUS = os.environ.get("CPUS", "")
TIMEOUT = float(os.environ.get("TIMEOUT", "300"))
MOVIES = os.environ.get("MOVIES", "").split()
CASE_NAMES = ("in-order", "random", "thumbnail")
CASES_RUN = os.environ.get("CASES", "").split() or list(CASE_NAMES)
TOOLS = os.environ.get("TOOLS", "").split()
AGAINST = os.environ.get("AGAINST", "")
LOCK = os.environ.get("LOCK", "")
OTHER = "Kest_QT-B"  # the build AGAINST names: shown beside ours, not a peer
THUMBNAILS = 10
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


class Failed(Exception):
    """A tool that hung or failed: what happened, for the report."""


def measured(command):
    """Runs one measuring process on CPUS, holding LOCK where it names one, and
    reads "<count> <seconds> <right> <CPU seconds>" from it. The process and whatever it started (ffmpeg) are one group, all
    stopped when it runs past TIMEOUT."""
    if LOCK:
        # Held for the measurement alone: waiting for it is no part of TIMEOUT.
        with open(LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                return measured_now(command)
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)
    return measured_now(command)


def measured_now(command):
    pin = ["taskset", "-c", CPUS] if CPUS else []
    process = subprocess.Popen(pin + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise Failed("hung: stopped after %.0f s" % TIMEOUT)
    if process.returncode != 0:
        raise Failed("failed (exit %d): %s" % (process.returncode, err.strip().splitlines()[-1:] or ""))
    count, seconds, right, cpu = out.split()
    return int(count), float(seconds), int(right), float(cpu)


def cpu_seconds():
    """This process's CPU seconds, every thread's, and those of the processes it started and waited for."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.process_time() + children.ru_utime + children.ru_stime


def ours(driver, library, path, mode, indices=()):
    return measured([driver, library, path, mode] + [str(i) for i in indices])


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


def thumbnails(path, one):
    """Open, frame 0, close, THUMBNAILS times after one not counted; the median
    seconds of one, as "<1> <seconds> <right> <mean CPU seconds of one>"."""
    one(path)
    cpu = cpu_seconds()
    times, right = [], 0
    for _ in range(THUMBNAILS):
        start = time.perf_counter()
        picture = one(path)
        times.append(time.perf_counter() - start)
        right += picture is not None and stamp_of(picture) == 0
    return 1, statistics.median(times), int(right == THUMBNAILS), (cpu_seconds() - cpu) / THUMBNAILS


def opencv_thumbnail(path):
    capture = cv2.VideoCapture(path)
    ok, picture = capture.read()
    capture.release()
    return picture if ok else None


def pyav_thumbnail(path):
    with av.open(path) as container:
        stream = container.streams.video[0]
        stream.thread_type = "AUTO"
        for frame in container.decode(stream):
            return frame.to_ndarray(format="bgra")
    return None


# The peers' measures, by name, for a fresh process to run (see peer()).
PEERS = {
    "ffmpeg-in-order": lambda path, indices: ffmpeg_in_order(path),
    "opencv-in-order": lambda path, indices: opencv_in_order(path),
    "pyav-in-order": lambda path, indices: pyav_in_order(path),
    "opencv-indices": lambda path, indices: opencv_indices(path, indices),
    "pyav-indices": lambda path, indices: pyav_indices(path, indices),
    "pyav-own-indices": lambda path, indices: pyav_indices(path, indices, every_thread=False),
    "opencv-thumbnail": lambda path, indices: thumbnails(path, opencv_thumbnail),
    "pyav-thumbnail": lambda path, indices: thumbnails(path, pyav_thumbnail),
}


def peer(measure, path, indices):
    """One peer's measurement, in a Python process of its own."""
    return measured([sys.executable, os.path.abspath(__file__), "--measure", measure, path]
                    + [str(i) for i in indices])


def interleaved(measures, runs):
    """Runs every measure once per round, round after round, so a machine that
    gets busier or quieter affects all tools alike, each round starting one
    tool further on; the median of each, or why it has none. A tool that failed once is not run again. Only the tools
    TOOLS names run (the library always)."""
    measures = [(name, measure) for name, measure in measures
                if name in ("Kest_QT", OTHER) or not TOOLS or name in TOOLS]
    results = {name: [] for name, _ in measures}
    failures = {}
    for run in range(runs):
        # Who goes first turns round by round, so no tool always meets the
        # machine as the same other tool left it.
        shift = run % len(measures) if measures else 0
        for name, measure in measures[shift:] + measures[:shift]:
            if name in failures:
                continue
            try:
                results[name].append(measure())
            except Failed as failure:
                failures[name] = str(failure)
    summary = {}
    for name, _ in measures:
        runs_of_tool = results[name]
        if name in failures:
            summary[name] = (None, failures[name], 0, None)
        else:
            rate = statistics.median(r[0] / r[1] for r in runs_of_tool)
            cpu = statistics.median(r[3] for r in runs_of_tool)
            summary[name] = (rate, min(r[2] for r in runs_of_tool), runs_of_tool[0][0], cpu)
    return summary


CASES = []  # (case, ours, best peer's name, its figure, ratio), for the closing table


def report(case, kind, summary, unit="fps"):
    """Prints each tool's figure, its ratio to ours (peer's time over ours:
    above 1 is the library ahead) and its CPU seconds, and keeps the case for
    the closing table."""
    mine, _, _, mine_cpu = summary["Kest_QT"]
    best = None
    for name, (rate, right, count, cpu) in summary.items():
        if rate is None:
            print("  %-9s  %-10s  %s" % (kind, name, right), flush=True)
            continue
        shown = rate if unit == "fps" else 1000 / rate
        ratio = "" if name == "Kest_QT" or mine is None else "  ratio %.2f" % (mine / rate)
        print("  %-9s  %-10s  %7.1f %s  right %d/%d  CPU %s%s" % (kind, name, shown, unit, right, count,
                                                               cpu_shown(cpu, unit), ratio), flush=True)
        if name not in ("Kest_QT", OTHER) and (best is None or rate > best[1]):
            best = (name, rate, cpu)
    if mine is not None and best is not None:
        show = (lambda r: r) if unit == "fps" else (lambda r: 1000 / r)
        CASES.append(("%s %s" % (case, kind), "%.1f %s" % (show(mine), unit), best[0],
                      "%.1f %s" % (show(best[1]), unit), mine / best[1], cpu_shown(mine_cpu, unit),
                      cpu_shown(best[2], unit)))


def cpu_shown(cpu, unit):
    """CPU seconds, or milliseconds for a thumbnail."""
    return "%.2f s" % cpu if unit == "fps" else "%.1f ms" % (cpu * 1000)


def main():
    if sys.argv[1] == "--measure":
        cpu = cpu_seconds()
        result = PEERS[sys.argv[2]](sys.argv[3], [int(i) for i in sys.argv[4:]])
        if len(result) == 3:
            result += (cpu_seconds() - cpu,)
        print(*result)
        return
    driver, own, folder = sys.argv[1:4]
    unknown = [case for case in CASES_RUN if case not in CASE_NAMES]
    if unknown:
        sys.exit("CASES: %s unknown (%s)" % (" ".join(unknown), " ".join(CASE_NAMES)))
    os.makedirs(folder, exist_ok=True)
    make_movies(folder)
    indices = random.Random(SEED).sample(range(FRAMES), RANDOM_COUNT)
    print("\n%s, processors: %s, %dx%d, %d frames; fps = median frames per second over %d interleaved rounds; "
          "right = frames carrying their own stamp" % (time.strftime("%Y-%m-%d", time.gmtime()),
                                                       CPUS or "all (%d)" % os.cpu_count(), WIDTH, HEIGHT,
                                                       FRAMES, RUNS))
    for label, name, _ in CODECS:
        if MOVIES and name not in MOVIES:
            continue
        path = os.path.join(folder, name)
        print("\n== %s (%s)" % (label, name), flush=True)

        def library(mode, arguments=()):
            """Ours, and the other build taking turns with it where AGAINST names one."""
            tools = [("Kest_QT", lambda: ours(driver, own, path, mode, arguments))]
            if AGAINST:
                tools.append((OTHER, lambda: ours(driver, AGAINST, path, mode, arguments)))
            return tools

        if "in-order" in CASES_RUN:
            report(label, "in order", interleaved(library("in-order") + [
                ("ffmpeg", lambda: peer("ffmpeg-in-order", path, [])),
                ("OpenCV", lambda: peer("opencv-in-order", path, [])),
                ("PyAV", lambda: peer("pyav-in-order", path, [])),
            ], RUNS))
        if "random" in CASES_RUN:
            report(label, "random", interleaved(library("indices", indices) + [
                ("OpenCV", lambda: peer("opencv-indices", path, indices)),
                ("PyAV", lambda: peer("pyav-indices", path, indices)),
                ("PyAV-own", lambda: peer("pyav-own-indices", path, indices)),
            ], RUNS))
        if "thumbnail" in CASES_RUN:
            # Thumbnails: the median time of one, shown in ms; the ratio is still the peer's time over ours.
            report(label, "thumbnail", interleaved(library("thumbnail", [THUMBNAILS]) + [
                ("OpenCV", lambda: peer("opencv-thumbnail", path, [])),
                ("PyAV", lambda: peer("pyav-thumbnail", path, [])),
            ], RUNS), unit="ms")
    print("\n%-40s %12s  %-9s %12s  %5s  %9s %9s" % ("case", "Kest_QT", "best peer", "", "ratio", "CPU ours",
                                                      "its CPU"))
    for case, mine, name, theirs, ratio, mine_cpu, their_cpu in CASES:
        print("%-40s %12s  %-9s %12s  %5.2f  %9s %9s" % (case, mine, name, theirs, ratio, mine_cpu, their_cpu))

if __name__ == "__main__":
    main()
