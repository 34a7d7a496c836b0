/* A 32-bit host that is not large-address-aware, as many are: 2 GB of
 * address space for itself and every library it loads. It writes a movie of
 * 3840x2160 frames in one codec on every processor, reads every frame back in
 * order, and checks that each frame got in and came out right and that the
 * memory the library committed (beyond what the host itself holds) stayed
 * within the budget it is given, all along: a thread of its own walks the
 * address space with VirtualQuery every few milliseconds.
 *
 * Usage: kest_uhd_host <Kest_QT.dll> <codec> <frames> <movie path> <budget in MB>
 * Prints one line per check ("ok" or "FAIL") and the peaks it measured. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "checks.h"
#include "kest_qt.h"

enum { kWidth = 3840, kHeight = 2160 };

/* The bytes of the process's address space committed. */
static uint64_t Committed(void) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uint64_t committed = 0;
    const char* at = (const char*)system.lpMinimumApplicationAddress;
    MEMORY_BASIC_INFORMATION region;
    while (at < (const char*)system.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region) != 0) {
        if (region.State == MEM_COMMIT) committed += region.RegionSize;
        at = (const char*)region.BaseAddress + region.RegionSize;
    }
    return committed;
}

/* The watcher: the most bytes committed since the last look. */
static volatile LONG theWatching = 1;
static CRITICAL_SECTION thePeakLock;
static uint64_t thePeak;

static DWORD WINAPI Watch(void* unused) {
    (void)unused;
    while (theWatching) {
        const uint64_t now = Committed();
        EnterCriticalSection(&thePeakLock);
        if (now > thePeak) thePeak = now;
        LeaveCriticalSection(&thePeakLock);
        Sleep(2);
    }
    return 0;
}

static uint64_t TakePeak(void) {
    EnterCriticalSection(&thePeakLock);
    const uint64_t peak = thePeak;
    thePeak = Committed();
    LeaveCriticalSection(&thePeakLock);
    return peak;
}

/* Smooth triangles that move with the frame's index, far apart from one frame to the next. */
static uint8_t Triangle(int v) {
    const int t = v & 511;
    return (uint8_t)(t < 256 ? t : 511 - t);
}

static void Paint(uint8_t* pixels, int index) {
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = pixels + (size_t)y * kWidth * 4;
        for (int x = 0; x < kWidth; ++x, p += 4) {
            p[0] = Triangle(x / 8 + 64 * index);
            p[1] = Triangle(y / 4 + 32 * index);
            p[2] = Triangle((x + y) / 16 + 96 * index);
            p[3] = (uint8_t)(128 + Triangle(x / 32 + 48 * index) / 2);
        }
    }
}

/* The mean difference per channel of every 7th pixel from the picture sent
 * (its alpha where the codec keeps alpha, else 255). */
static double Difference(const uint8_t* drawn, const uint8_t* sent, int alpha) {
    uint64_t sum = 0, count = 0;
    for (size_t p = 0; p < (size_t)kWidth * kHeight; p += 7) {
        for (int c = 0; c < 4; ++c) {
            const int expected = c == 3 && !alpha ? 255 : sent[p * 4 + c];
            sum += (uint64_t)abs(drawn[p * 4 + c] - expected);
        }
        count += 4;
    }
    return (double)sum / (double)count;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: kest_uhd_host <Kest_QT.dll> <codec> <frames> <movie path> <budget in MB>\n");
        return 2;
    }
    const char* codec = argv[2];
    const int frames = atoi(argv[3]);
    const char* path = argv[4];
    const uint64_t budget = (uint64_t)atoi(argv[5]) << 20;
    const int alpha = strcmp(codec, "ap4h") == 0 || strcmp(codec, "png") == 0;
    const int lossless = strcmp(codec, "png") == 0;
    const double tolerance = lossless ? 0.0 : 3.0;

    const size_t size = (size_t)kWidth * kHeight * 4;
    uint8_t* sent = malloc(size);
    uint8_t* drawn = malloc(size);
    if (sent == NULL || drawn == NULL || frames <= 0) return 1;
    memset(drawn, 0, size);
    Paint(sent, 0);
    InitializeCriticalSection(&thePeakLock);
    const uint64_t host = Committed();
    thePeak = host;
    HANDLE watcher = CreateThread(NULL, 0, Watch, NULL, 0, NULL);

    HMODULE library = LoadLibraryA(argv[1]);
    if (!Check(library != NULL, "LoadLibraryA(%s)", argv[1])) return 1;
    int32_t (*config)(const QTFrame*) = (void*)GetProcAddress(library, "QTConfig");
    QTMovieContext* (*fileCreate)(const char*, const QTFrame*, int32_t, int32_t, double, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t) = (void*)GetProcAddress(library, "QTFileCreate");
    int32_t (*saveFrame)(QTMovieContext*, const QTFrame*) = (void*)GetProcAddress(library, "QTSaveFrame");
    int32_t (*saveClose)(QTMovieContext*) = (void*)GetProcAddress(library, "QTSaveClose");
    int32_t (*isMovie)(const char*, int32_t*, int32_t*, int32_t*, int32_t*, double*, double*) =
        (void*)GetProcAddress(library, "QTIsMovieSequence");
    QTMovieContext* (*openMovie)(const char*) = (void*)GetProcAddress(library, "QTOpenMovie");
    int32_t (*getFrame)(QTMovieContext*, int32_t, QTFrame*) = (void*)GetProcAddress(library, "QTMovieGetFrame");
    int32_t (*closeMovie)(QTMovieContext*) = (void*)GetProcAddress(library, "QTCloseMovie");
    if (!config || !fileCreate || !saveFrame || !saveClose || !isMovie || !openMovie || !getFrame || !closeMovie) {
        return 1;
    }

    /* The codec through the windowless choice, in the C runtime the DLL shares. */
    char choice[96];
    snprintf(choice, sizeof choice, "KEST_QT_COMPRESSION=codec=%s,quality=%s", codec, lossless ? "lossless" : "high");
    _putenv(choice);
    if (!Check(config(NULL) == 1, "QTConfig takes codec %s", codec)) return 1;
    _putenv("KEST_QT_COMPRESSION=");

    QTFrame frame = {kWidth, kHeight, 0, sent};
    QTMovieContext* writing = fileCreate(path, &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    if (!Check(writing != NULL, "QTFileCreate of a %dx%d movie", kWidth, kHeight)) return 1;
    int in = 0;
    for (int i = 0; i < frames; ++i) {
        Paint(sent, i);
        if (saveFrame(writing, &frame) == 1) {
            ++in;
        } else if (in == i) {
            printf("note  frame %d is the first that did not get in\n", i);
        }
    }
    Check(in == frames, "QTSaveFrame took %d of %d frames in %s", in, frames, codec);
    Check(saveClose(writing) == 1, "QTSaveClose finished the movie");
    const uint64_t written = TakePeak();

    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    const int opened = isMovie(path, &width, &height, &count, &zero, &rate, &unit) == 1;
    Check(opened && width == kWidth && height == kHeight && count == frames,
          "QTIsMovieSequence: %dx%d, %d frames", width, height, count);
    QTMovieContext* reading = openMovie(path);
    int right = 0;
    double worst = 0;
    if (Check(reading != NULL, "QTOpenMovie")) {
        QTFrame into = {kWidth, kHeight, 0, drawn};
        for (int i = 0; i < frames; ++i) {
            Paint(sent, i);
            const int got = getFrame(reading, i, &into) == 1;
            const double difference = got ? Difference(drawn, sent, alpha) : 255.0;
            if (difference > worst) worst = difference;
            if (got && difference <= tolerance) {
                ++right;
            } else {
                printf("note  frame %d: %s, mean difference %.2f\n", i, got ? "drawn" : "not drawn", difference);
            }
        }
        closeMovie(reading);
    }
    Check(right == frames, "QTMovieGetFrame drew %d of %d frames right (worst mean difference %.2f, at most %.1f)",
          right, frames, worst, tolerance);
    const uint64_t read = TakePeak();

    theWatching = 0;
    WaitForSingleObject(watcher, INFINITE);
    const double mb = 1024.0 * 1024.0;
    printf("note  the host alone commits %.0f MB\n", host / mb);
    Check(written - host <= budget, "writing: the library committed at most %.0f MB (budget %.0f MB)",
          (written - host) / mb, budget / mb);
    Check(read - host <= budget, "reading: the library committed at most %.0f MB (budget %.0f MB)",
          (read - host) / mb, budget / mb);
    free(sent);
    free(drawn);
    return ChecksFailed() == 0 ? 0 : 1;
}
