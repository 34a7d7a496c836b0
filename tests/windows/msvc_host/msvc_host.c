/* A host built the MSVC way: compiled for the *-pc-windows-msvc targets and
 * linked with lld-link against the package's Kest_QT.lib, so every call goes
 * through the import library and the header's prototypes under MSVC's
 * conventions (decorated cdecl names on 32-bit x86, a double among the
 * arguments of QTFileCreate). There is no MSVC C runtime here, so it is
 * freestanding: kernel32 only, declared below, and its own memset/memcpy.
 *
 * Run in an empty folder, with KEST_QT_COMPRESSION=codec=png in the
 * environment the process starts with (so the frames come back exactly).
 * Prints "ok"/"FAIL" a check and exits with the number of failures. */
#include <stddef.h>
#include <stdint.h>

#include "kest_qt.h"

/* ---- what the host needs of kernel32 ---- */
#define KERNEL32_CALL __declspec(dllimport) __stdcall
typedef void* Handle;
Handle KERNEL32_CALL GetStdHandle(uint32_t which);
int KERNEL32_CALL WriteFile(Handle file, const void* bytes, uint32_t count, uint32_t* written, void* overlapped);
uint32_t KERNEL32_CALL GetFileAttributesA(const char* path);
__declspec(noreturn) void KERNEL32_CALL ExitProcess(uint32_t code);

/* What the compiler may call for struct copies and clears, and the marker
 * MSVC-style objects that use floating point refer to. */
void* memset(void* to, int value, size_t count) {
    volatile uint8_t* bytes = to;
    while (count-- > 0) *bytes++ = (uint8_t)value;
    return to;
}
void* memcpy(void* to, const void* from, size_t count) {
    volatile uint8_t* out = to;
    const uint8_t* in = from;
    while (count-- > 0) *out++ = *in++;
    return to;
}
int _fltused = 0;

/* ---- output ---- */
static int thePassed = 0, theFailed = 0;

static void Write(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    uint32_t written = 0;
    WriteFile(GetStdHandle((uint32_t)-11), text, (uint32_t)length, &written, NULL);
}

static void WriteNumber(long value) {
    char digits[24];
    int at = (int)sizeof digits - 1;
    digits[at] = '\0';
    const int negative = value < 0;
    unsigned long magnitude = negative ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--at] = '-';
    Write(digits + at);
}

static int Check(int passed, const char* what) {
    Write(passed ? "ok    " : "FAIL  ");
    Write(what);
    Write("\n");
    if (passed) ++thePassed; else ++theFailed;
    return passed;
}

static int FileExists(const char* path) { return GetFileAttributesA(path) != 0xFFFFFFFFu; }

/* ---- the runs ---- */
enum { kWidth = 64, kHeight = 48, kFrames = 10, kSampleRate = 44100 };
static uint8_t thePainted[kWidth * kHeight * 4];
static uint8_t theDrawn[kWidth * kHeight * 4];
static int16_t theSound[2 * (kSampleRate / 25)];

static void Paint(uint8_t* pixels, int index) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels + (y * kWidth + x) * 4;
            p[0] = (uint8_t)(x * 3 + index * 7);
            p[1] = (uint8_t)(y * 5 + index);
            p[2] = (uint8_t)(index * 20);
            p[3] = 255;
        }
    }
}

static int Same(const uint8_t* a, const uint8_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}

static void WriteAndReadRun(void) {
    QTFrame frame = {kWidth, kHeight, 0, thePainted};
    Paint(thePainted, 0);
    QTMovieContext* writing = QTFileCreate("msvc.mov", &frame, 0, 0, 25.0, 0, 0, 0, 2, kSampleRate, 16);
    if (!Check(writing != NULL, "QTFileCreate of msvc.mov at 25 fps with 16-bit stereo sound")) return;
    int saved = 1;
    for (int i = 0; i < kFrames; ++i) {
        Paint(thePainted, i);
        saved &= QTSaveFrame(writing, &frame) == 1;
        for (int s = 0; s < kSampleRate / 25; ++s) {
            theSound[2 * s] = (int16_t)((i * 1764 + s) * 16 % 20000 - 10000);
            theSound[2 * s + 1] = (int16_t)(-theSound[2 * s] / 2);
        }
        saved &= QTSaveAudio(writing, theSound, (int32_t)sizeof theSound) == 1;
    }
    Check(saved, "QTSaveFrame and QTSaveAudio took 10 frames and their sound");
    Check(QTSaveClose(writing) == 1, "QTSaveClose finishes msvc.mov");

    int32_t width = 0, height = 0, frames = 0, zero = -1;
    double rate = 0, unit = 0;
    Check(QTIsMovieSequence("msvc.mov", NULL, NULL, NULL, NULL, NULL, NULL) == 1, "QTIsMovieSequence quick probe");
    Check(QTIsMovieSequence("msvc.mov", &width, &height, &frames, &zero, &rate, &unit) == 1 && width == kWidth &&
              height == kHeight && frames == kFrames && zero == 0 && rate == 25.0,
          "QTIsMovieSequence gives 64x48, 10 frames at 25 fps");

    QTMovieContext* reading = QTOpenMovie("msvc.mov");
    if (!Check(reading != NULL, "QTOpenMovie of msvc.mov")) return;
    QTFrame drawn = {kWidth, kHeight, 0xDEADBEEFu, theDrawn};
    static const int kIndices[] = {7, 2, 9, 0};
    for (size_t i = 0; i < sizeof kIndices / sizeof kIndices[0]; ++i) {
        Paint(thePainted, kIndices[i]);
        memset(theDrawn, 0, sizeof theDrawn);
        const int got = QTMovieGetFrame(reading, kIndices[i], &drawn) == 1;
        Write("      frame ");
        WriteNumber(kIndices[i]);
        Write(":\n");
        Check(got && Same(theDrawn, thePainted, sizeof theDrawn), "QTMovieGetFrame draws it exactly as it was sent");
    }
    Check(QTWriteAudio(reading, "msvc.wav") == 1 && FileExists("msvc.wav"), "QTWriteAudio makes msvc.wav");
    QTCloseMovie(reading);
}

static void NothingToWorkOnRun(void) {
    Check(QTSaveClose(NULL) == 1, "QTSaveClose(null) is 1");
    Check(QTOpenMovie("missing.mov") == NULL, "QTOpenMovie of a missing file is null");
    Check(QTReadAudio(NULL, "missing.mov", 0, 0) == 0, "QTReadAudio(null) is 0");
}

void mainCRTStartup(void) {
    Check(QTAvailable() == 1, "QTAvailable() is 1");
    Check(QTConfig(NULL) == 1, "QTConfig takes PNG from KEST_QT_COMPRESSION");
    NothingToWorkOnRun();
    WriteAndReadRun();
    WriteNumber(thePassed);
    Write(" passed, ");
    WriteNumber(theFailed);
    Write(" failed\n");
    ExitProcess((uint32_t)theFailed);
}
