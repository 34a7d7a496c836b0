/* A host for the dialog tests: loads the library at run time and runs the
 * steps its arguments name, printing each step's result as it comes:
 *
 *   dialog_host LIBRARY STEP...
 *     config          QTConfig with the test frame  -> "config 1"
 *     config-none     QTConfig without a frame      -> "config-none 1"
 *     config-small    QTConfig with the 128x96 top left of the test frame (a size some codecs refuse)
 *     create FILE N   QTFileCreate with the test frame, N frames, QTSaveClose -> "create 1"
 *
 * The same source builds the Windows host (LoadLibrary) run under wine.
 * The test frame is 640x360: blue rises left to right, green top to bottom,
 * red in squares of 40 (30 or 230), alpha 255. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kest_qt.h"

#ifdef _WIN32
#include <windows.h>
#define OpenLibrary(path) ((void*)LoadLibraryA(path))
#define Symbol(library, name) ((void*)GetProcAddress((HMODULE)(library), name))
#else
#include <dlfcn.h>
#define OpenLibrary(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define Symbol(library, name) dlsym(library, name)
#endif

enum { kWidth = 640, kHeight = 360 };

typedef int32_t(KEST_QT_CALL* ConfigFunction)(const QTFrame*);
typedef QTMovieContext*(KEST_QT_CALL* CreateFunction)(const char*, const QTFrame*, int32_t, int32_t, double, int32_t,
                                          int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(KEST_QT_CALL* SaveFrameFunction)(QTMovieContext*, const QTFrame*);
typedef int32_t(KEST_QT_CALL* SaveCloseFunction)(QTMovieContext*);

static void Draw(uint8_t* pixels, int shift) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels + ((size_t)y * kWidth + x) * 4;
            p[0] = (uint8_t)(x * 255 / (kWidth - 1));
            p[1] = (uint8_t)(y * 255 / (kHeight - 1));
            p[2] = (((x + shift) / 40 + y / 40) % 2) ? 230 : 30;
            p[3] = 255;
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: dialog_host LIBRARY STEP...\n");
        return 2;
    }
    void* library = OpenLibrary(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "dialog_host: cannot load %s\n", argv[1]);
        return 2;
    }
    ConfigFunction config = (ConfigFunction)Symbol(library, "QTConfig");
    CreateFunction create = (CreateFunction)Symbol(library, "QTFileCreate");
    SaveFrameFunction saveFrame = (SaveFrameFunction)Symbol(library, "QTSaveFrame");
    SaveCloseFunction saveClose = (SaveCloseFunction)Symbol(library, "QTSaveClose");
    if (!config || !create || !saveFrame || !saveClose) return 2;

    static uint8_t pixels[kWidth * kHeight * 4];
    QTFrame frame = {kWidth, kHeight, 0, pixels};
    Draw(pixels, 0);
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "config") == 0) {
            printf("config %d\n", (int)config(&frame));
        } else if (strcmp(argv[i], "config-small") == 0) {
            static uint8_t small[128 * 96 * 4];
            for (int y = 0; y < 96; ++y) memcpy(small + (size_t)y * 128 * 4, pixels + (size_t)y * kWidth * 4, 128 * 4);
            QTFrame corner = {128, 96, 0, small};
            printf("config-small %d\n", (int)config(&corner));
        } else if (strcmp(argv[i], "config-none") == 0) {
            printf("config-none %d\n", (int)config(NULL));
        } else if (strcmp(argv[i], "create") == 0 && i + 2 < argc) {
            const char* path = argv[++i];
            const int frames = atoi(argv[++i]);
            Draw(pixels, 0);
            QTMovieContext* movie = create(path, &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
            int ok = movie != NULL;
            for (int f = 0; ok && f < frames; ++f) {
                Draw(pixels, f * 4);
                ok = saveFrame(movie, &frame);
            }
            if (movie != NULL) ok = saveClose(movie) && ok;
            printf("create %d\n", ok);
        } else {
            fprintf(stderr, "dialog_host: unknown step %s\n", argv[i]);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
