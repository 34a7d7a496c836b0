/* Writing and reading speed through the exports of a library loaded at run
 * time, the same program for the Linux library and the Windows DLLs (under
 * wine), so they are measured alike: `frames` pictures of 1920x1080 written
 * with the codec KEST_QT_COMPRESSION names (the library's default codec
 * without it), then every frame of that movie read back in order.
 *
 * Usage: frame_speed <library> <frames> <movie path>
 * Prints one line: "write <fps> fps, read <fps> fps, <bytes> bytes". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kest_qt.h"

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library Load(const char* path) { return LoadLibraryA(path); }
static void* Find(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static double Now(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}
#else
#include <dlfcn.h>
#include <time.h>
typedef void* Library;
static Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library library, const char* name) { return dlsym(library, name); }
static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}
#endif

enum { kWidth = 1920, kHeight = 1080, kLoop = 8 };

/* Soft moving gradients with a little grain: a loop of distinct pictures. */
static void Paint(uint8_t* pixels, int index) {
    uint32_t grain = 12345u + (uint32_t)index;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = (int)(grain >> 29) - 4;
            uint8_t* p = pixels + ((size_t)y * kWidth + x) * 4;
            p[0] = (uint8_t)((x + index * 8) * 255 / (kWidth + kLoop * 8) + noise);
            p[1] = (uint8_t)(y * 255 / kHeight);
            p[2] = (uint8_t)(128 + noise + index * 4);
            p[3] = 255;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: frame_speed <library> <frames> <movie path>\n");
        return 2;
    }
    const int frames = atoi(argv[2]);
    Library library = Load(argv[1]);
    if (library == NULL || frames <= 0) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    int32_t (*config)(const QTFrame*) = Find(library, "QTConfig");
    QTMovieContext* (*fileCreate)(const char*, const QTFrame*, int32_t, int32_t, double, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t) = Find(library, "QTFileCreate");
    int32_t (*saveFrame)(QTMovieContext*, const QTFrame*) = Find(library, "QTSaveFrame");
    int32_t (*saveClose)(QTMovieContext*) = Find(library, "QTSaveClose");
    QTMovieContext* (*openMovie)(const char*) = Find(library, "QTOpenMovie");
    int32_t (*getFrame)(QTMovieContext*, int32_t, QTFrame*) = Find(library, "QTMovieGetFrame");
    if (!config || !fileCreate || !saveFrame || !saveClose || !openMovie || !getFrame) return 1;

    const size_t size = (size_t)kWidth * kHeight * 4;
    uint8_t* loop = malloc(size * kLoop);
    uint8_t* drawn = malloc(size);
    if (loop == NULL || drawn == NULL) return 1;
    for (int i = 0; i < kLoop; ++i) Paint(loop + size * i, i);
    const char* choice = getenv("KEST_QT_COMPRESSION");
    if (choice != NULL && choice[0] != '\0' && config(NULL) != 1) {
        fprintf(stderr, "the library does not take %s\n", choice);
        return 1;
    }

    QTFrame frame = {kWidth, kHeight, 0, loop};
    double started = Now();
    QTMovieContext* writing = fileCreate(argv[3], &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    if (writing == NULL) return 1;
    for (int i = 0; i < frames; ++i) {
        frame.pixels = loop + size * (i % kLoop);
        if (saveFrame(writing, &frame) != 1) return 1;
    }
    if (saveClose(writing) != 1) return 1;
    const double written = Now() - started;

    started = Now();
    QTMovieContext* reading = openMovie(argv[3]);
    if (reading == NULL) return 1;
    QTFrame out = {kWidth, kHeight, 0, drawn};
    for (int i = 0; i < frames; ++i) {
        if (getFrame(reading, i, &out) != 1) return 1;
    }
    saveClose(reading);
    const double read = Now() - started;

    long bytes = -1;
    FILE* movie = fopen(argv[3], "rb");
    if (movie != NULL) {
        fseek(movie, 0, SEEK_END);
        bytes = ftell(movie);
        fclose(movie);
    }
    printf("write %.1f fps, read %.1f fps, %ld bytes\n", frames / written, frames / read, bytes);
    return 0;
}
