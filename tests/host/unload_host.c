/* A host that never closes what it opened: it loads the library at run time,
 * leaves contexts of every kind open (a movie being written with no frames,
 * one with frames and sound, one being read with frames made ahead), and
 * then either unloads the library or simply returns from main. Either way the
 * process must end, promptly and without a crash; the test's time limit
 * catches a hang. Built for Linux (dlopen) and for Windows (LoadLibrary).
 *
 * Usage: unload_host <library> exit|unload <folder to write in> */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kest_qt.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
typedef HMODULE Library;
static Library Load(const char* path) { return LoadLibraryA(path); }
static void* Find(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static int Unload(Library library) { return FreeLibrary(library) != 0; }
static void Pause(int milliseconds) { Sleep((DWORD)milliseconds); }
static int ThreadCount(void) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}
#define SEPARATOR "\\"
#else
#include <dirent.h>
#include <dlfcn.h>
#include <time.h>
typedef void* Library;
static Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library library, const char* name) { return dlsym(library, name); }
static int Unload(Library library) { return dlclose(library) == 0; }
static void Pause(int milliseconds) {
    const struct timespec wait = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}
static int ThreadCount(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) return -1;
    int count = 0;
    for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}
#define SEPARATOR "/"
#endif

enum { kWidth = 320, kHeight = 240 };

static uint8_t thePixels[kWidth * kHeight * 4];

static void Paint(int index) {
    for (int i = 0; i < kWidth * kHeight; ++i) {
        thePixels[4 * i] = (uint8_t)(i % kWidth + index * 5);
        thePixels[4 * i + 1] = (uint8_t)(i / kWidth * 3);
        thePixels[4 * i + 2] = (uint8_t)(index * 9);
        thePixels[4 * i + 3] = 255;
    }
}

static int Fail(const char* what) {
    printf("FAIL  %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[2], "exit") != 0 && strcmp(argv[2], "unload") != 0)) {
        fprintf(stderr, "usage: unload_host <library> exit|unload <folder>\n");
        return 2;
    }
    char made[1024], written[1024], empty[1024];
    snprintf(made, sizeof made, "%s" SEPARATOR "made.mov", argv[3]);
    snprintf(written, sizeof written, "%s" SEPARATOR "left_open.mov", argv[3]);
    snprintf(empty, sizeof empty, "%s" SEPARATOR "left_empty.mov", argv[3]);
    const int threadsBefore = ThreadCount();

    Library library = Load(argv[1]);
    if (library == NULL) return Fail("the library loads");
    QTMovieContext* (*fileCreate)(const char*, const QTFrame*, int32_t, int32_t, double, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t) = Find(library, "QTFileCreate");
    int32_t (*saveFrame)(QTMovieContext*, const QTFrame*) = Find(library, "QTSaveFrame");
    int32_t (*saveAudio)(QTMovieContext*, const void*, int32_t) = Find(library, "QTSaveAudio");
    int32_t (*saveClose)(QTMovieContext*) = Find(library, "QTSaveClose");
    QTMovieContext* (*openMovie)(const char*) = Find(library, "QTOpenMovie");
    int32_t (*getFrame)(QTMovieContext*, int32_t, QTFrame*) = Find(library, "QTMovieGetFrame");
    if (!fileCreate || !saveFrame || !saveAudio || !saveClose || !openMovie || !getFrame) {
        return Fail("the exports resolve");
    }
    QTFrame frame = {kWidth, kHeight, 0, thePixels};

    /* A finished movie to read. */
    QTMovieContext* making = fileCreate(made, &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    if (making == NULL) return Fail("a movie to read is made");
    for (int i = 0; i < 40; ++i) {
        Paint(i);
        if (!saveFrame(making, &frame)) return Fail("a frame of the movie to read is saved");
    }
    if (!saveClose(making)) return Fail("the movie to read is finished");

    /* Left open: nothing written yet; frames and sound written; frames read in order. */
    if (fileCreate(empty, &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0) == NULL) return Fail("an empty movie is begun");
    QTMovieContext* writing = fileCreate(written, &frame, 0, 0, 25.0, 0, 0, 0, 2, 48000, 16);
    if (writing == NULL) return Fail("a movie with sound is begun");
    static int16_t sound[2 * 1920];
    for (int i = 0; i < 12; ++i) {
        Paint(i);
        if (!saveFrame(writing, &frame) || !saveAudio(writing, sound, (int32_t)sizeof sound)) {
            return Fail("frames and sound are saved to the movie left open");
        }
    }
    QTMovieContext* reading = openMovie(made);
    if (reading == NULL) return Fail("the finished movie opens");
    for (int i = 0; i < 8; ++i) {
        if (!getFrame(reading, i, &frame)) return Fail("frames are read in order");
    }
    printf("ok    contexts left open, %d threads (%d before loading)\n", ThreadCount(), threadsBefore);

    if (strcmp(argv[2], "unload") == 0) {
        if (!Unload(library)) return Fail("the library unloads");
        printf("ok    unloaded with contexts open\n");
        /* Whatever the library left running must not touch code that is gone. */
        Pause(1500);
        printf("ok    1.5 s later, %d threads\n", ThreadCount());
    }
    printf("ok    returning from main\n");
    fflush(stdout);
    return 0;
}
