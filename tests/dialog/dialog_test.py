#!/usr/bin/python3
"""The compression settings dialog as a user drives it: a host calls QTConfig
or QTFileCreate, the dialog opens on an Xvfb display of the test's own, and
xdotool picks a codec, a quality and key frames by keyboard and by mouse.
What the host then writes is checked with ffprobe; the open dialog's
screenshot must show the test frame in its preview.

    dialog_test.py linux DIALOG_HOST LIBRARY QTMOVIE SCREENSHOT_DIR
    dialog_test.py windows DIALOG_HOST.exe Kest_QT.dll WINE_RUN SCREENSHOT_DIR

The Linux face is the dialog program beside the library; the Windows face
is the DLL's own dialog, its host run under wine on the same kind of display.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy

FACE, HOST, LIBRARY, TOOL, SHOTS = sys.argv[1:6]
WINDOWS = FACE == "windows"
# Keys a moment apart, so a loaded machine takes them in order (wine more slowly); the
# buttons of the Windows dialog lie elsewhere.
KEY_PAUSE = 0.6 if WINDOWS else 0.4
OK_BUTTON, CANCEL_BUTTON = ((152, 23), (57, 23)) if WINDOWS else ((46, 20), (136, 20))
TITLE = "Compression Settings"
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def start_display():
    """An Xvfb of the test's own, on a number no other server holds (low numbers are left to desktops)."""
    for number in range(100 + os.getpid() % 400, 1000):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        # -noreset: by default the server resets whenever its last client leaves,
        # and a dialog connecting during that reset finds no display.
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                   "-noreset"],
                                  stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=":%d" % number)
        for _ in range(100):
            if server.poll() is not None:
                break
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0:
                return server, ":%d" % number
            time.sleep(0.1)
        server.kill()
        server.wait()
    sys.exit("no display could be started")


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], env=display_env, capture_output=True, text=True).stdout.strip()


def wait_for_dialog(seconds=90 if WINDOWS else 30):
    started = time.time()
    deadline = started + seconds
    while time.time() < deadline:
        found = xdotool("search", "--name", TITLE).split()
        if found:
            print("      the dialog is up after %.1f s" % (time.time() - started), flush=True)
            time.sleep(0.5)  # mapped; let it draw and take input
            xdotool("windowfocus", "--sync", found[0])
            time.sleep(0.2)
            return found[0]
        time.sleep(0.1)
    return None


def wait_closed(seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline and xdotool("search", "--name", TITLE):
        time.sleep(0.1)


def keys(*names):
    for name in names:
        xdotool("key", name)
        time.sleep(KEY_PAUSE)


def click(window, from_right, from_bottom):
    geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).splitlines())
    x = int(geometry["X"]) + int(geometry["WIDTH"]) - from_right
    y = int(geometry["Y"]) + int(geometry["HEIGHT"]) - from_bottom
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("click", "1")


def click_ok(window):
    click(window, *OK_BUTTON)


def click_cancel(window):
    click(window, *CANCEL_BUTTON)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], env=display_env, check=True)
    return cv2.imread(path)


def host(*steps, env=None):
    """The host running the steps, in the work folder (movies are named relative to it)."""
    if WINDOWS:
        env = dict(env or display_env, KEST_WINE_DISPLAY=(env or display_env).get("DISPLAY", ""))
        command = [TOOL, os.path.basename(HOST), ".\\" + os.path.basename(LIBRARY), *steps]
    else:
        command = [HOST, LIBRARY, *steps]
    return subprocess.Popen(command, env=env or display_env, stdout=subprocess.PIPE, text=True, cwd=work)


def finish(process, seconds=120 if WINDOWS else 30):
    try:
        out, _ = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        out, _ = process.communicate()
    return out.split("\n") + ["", "", "", ""]


def probe(movie):
    codec = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", movie], capture_output=True, text=True).stdout
    keys_at = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=flags", "-of", "csv=p=0", movie], capture_output=True, text=True).stdout
    key_frames = [i for i, flags in enumerate(keys_at.split()) if flags.startswith("K")]
    return codec.strip(), key_frames


def test_frame():
    """The host's test frame (dialog_host.c), as BGR."""
    y, x = numpy.mgrid[0:360, 0:640]
    frame = numpy.zeros((360, 640, 3), numpy.uint8)
    frame[..., 0] = x * 255 // 639
    frame[..., 1] = y * 255 // 359
    frame[..., 2] = numpy.where((x // 40 + y // 40) % 2 == 1, 230, 30)
    return frame


def find_preview(shot):
    """Where the test frame shows in the screenshot, at the size that fits best, and its PSNR there."""
    frame = test_frame()
    best = (-1, None, None)
    for width in range(300, 520, 2):
        height = round(width * 360 / 640)
        template = cv2.resize(frame, (width, height), interpolation=cv2.INTER_AREA)
        scores = cv2.matchTemplate(shot, template, cv2.TM_CCOEFF_NORMED)
        _, score, _, at = cv2.minMaxLoc(scores)
        if score > best[0]:
            best = (score, at, template)
    score, at, template = best
    region = shot[at[1]:at[1] + template.shape[0], at[0]:at[0] + template.shape[1]]
    return score, cv2.PSNR(region, template), at, template.shape


def no_dialog_program_left():
    """No dialog program of this build is still running (other builds' tests may run theirs)."""
    program = os.path.join(os.path.dirname(os.path.abspath(LIBRARY)), "kest-qt-settings")
    return subprocess.run(["pgrep", "-f", "^%s --socket" % program], capture_output=True).returncode != 0


os.makedirs(SHOTS, exist_ok=True)
work = tempfile.mkdtemp(prefix="kest-dialog-test.")
if WINDOWS:
    for program in (HOST, LIBRARY):
        shutil.copy(program, work)
server, display = start_display()
display_env = {k: v for k, v in os.environ.items() if k not in ("KEST_QT_COMPRESSION", "WAYLAND_DISPLAY")}
display_env["DISPLAY"] = display
try:
    # 1. All by keyboard: MPEG-4 Video, high quality, a key frame every 15 frames, Enter.
    run = host("config", "create", "keyboard.mov", "45")
    movie = os.path.join(work, "keyboard.mov")
    window = wait_for_dialog()
    check(window is not None, "QTConfig opens the dialog")
    # MPEG-4 Video follows H.264, and HEVC where the build has it.
    keys("alt+t", *["Down"] * (1 if WINDOWS else 2), "alt+q", "Right", "alt+k", "alt+k", "Tab", "Home", "shift+End", "1", "5", "Return")
    out = finish(run)
    check(out[0] == "config 1", "Enter confirms: QTConfig returns 1 (%s)" % out[0])
    check(out[1] == "create 1", "the next QTFileCreate writes its movie without a dialog (%s)" % out[1])
    codec, key_frames = probe(movie)
    check(codec == "mpeg4", "the movie has the codec chosen, MPEG-4 Video (%s)" % codec)
    check(key_frames == [0, 15, 30], "a key frame every 15 frames, as chosen (%s)" % key_frames)

    # 2. By mouse, cancels, and the settings last confirmed: PNG confirmed with the OK button;
    # then Cancel and Escape return 0 and change nothing; the next dialog opens on PNG.
    run = host("config", "config", "config", "config", "create", "mouse.mov", "3")
    movie = os.path.join(work, "mouse.mov")
    window = wait_for_dialog()
    keys("alt+t", "Up", "Up", "Up")
    time.sleep(0.5)
    click_ok(window)
    wait_closed()
    window = wait_for_dialog()
    keys("alt+t", "Down")  # a change, then cancelled
    click_cancel(window)
    wait_closed()
    window = wait_for_dialog()
    keys("alt+t", "Down", "Escape")
    wait_closed()
    window = wait_for_dialog()
    keys("Return")
    out = finish(run)
    check(out[:4] == ["config 1", "config 0", "config 0", "config 1"],
          "OK by mouse confirms, Cancel and Escape cancel (%s)" % out[:4])
    codec, _ = probe(movie)
    check(codec == "png", "a later dialog opens on the settings last confirmed, PNG (%s)" % codec)

    # 3. The first QTFileCreate shows the dialog with the first frame as its preview; the size
    # shown changes with the quality.
    run = host("create", "first.mov", "5")
    movie = os.path.join(work, "first.mov")
    window = wait_for_dialog()
    check(window is not None, "the first QTFileCreate of the process opens the dialog")
    time.sleep(2)
    subprocess.run(["import", "-window", window, os.path.join(SHOTS, "dialog-%s.png" % FACE)], env=display_env)
    shot = screenshot(os.path.join(work, "screen.png"))
    score, psnr, at, shape = find_preview(shot)
    check(score > 0.9 and psnr > 24,
          "the preview shows the movie's first frame (match %.3f, PSNR %.1f dB at %s, %s)" % (score, psnr, at, shape))
    below = (slice(at[1] + shape[0] + 20, at[1] + shape[0] + 64), slice(at[0], at[0] + shape[1]))
    before = shot[below].copy()
    keys("alt+q", "Left", "Left")
    time.sleep(2)
    after = screenshot(os.path.join(work, "lower.png"))[below]
    check(numpy.abs(before.astype(int) - after.astype(int)).sum() > 0, "the size shown changes with the quality")
    keys("Return")
    out = finish(run)
    check(out[0] == "create 1", "the movie is written once the dialog is confirmed (%s)" % out[0])
    check(probe(movie)[0] == "h264", "with the codec shown, H.264")

    if WINDOWS:
        # Without a display wine shows no window: the windowless result.
        out = finish(host("config", env={k: v for k, v in display_env.items() if k != "DISPLAY"}))
        check(out[0] == "config 1", "no display: confirmed without a window (%s)" % out[0])

    if not WINDOWS:
        # 4. qtmovie config: the choice printed in the form KEST_QT_COMPRESSION takes.
        run = subprocess.Popen([TOOL, "--library", LIBRARY, "config"], env=display_env, stdout=subprocess.PIPE,
                               text=True)
        wait_for_dialog()
        keys("alt+t", "Up", "alt+q", "Left", "Return")
        out = finish(run)
        check(out[0] == "codec=jpeg,quality=low,keyframes=10", "qtmovie config prints the choice (%s)" % out[0])

        # 5. No window: the windowless result within a second or two, and no process left.
        def timed(env, what, during=None):
            started = time.time()
            run = host("config", env=env)
            if during:
                during()
            out = finish(run, 20)
            seconds = time.time() - started
            check(out[0] == "config 1" and seconds < (during and 4 or 2.5) and no_dialog_program_left(),
                  "%s: confirmed without a window in %.2f s, no process left (%s)" % (what, seconds, out[0]))

        without = {k: v for k, v in display_env.items() if k != "DISPLAY"}
        timed(without, "no display")
        timed(dict(display_env, DISPLAY=":%d" % (int(display[1:]) + 57)), "a display no one serves")
        timed(dict(display_env, KEST_QT_SETTINGS_PROGRAM=os.path.join(work, "missing")), "the program missing")
        timed(dict(display_env, KEST_QT_COMPRESSION="codec=png"), "a choice named in KEST_QT_COMPRESSION")

        def kill_dialog():
            window = wait_for_dialog()
            pid = xdotool("getwindowpid", window) if window else ""
            if pid:
                os.kill(int(pid), 9)
        timed(display_env, "the program killed while open", kill_dialog)
finally:
    server.terminate()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)

print("%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
