// The reading exports of a library loaded at run time, as a host loads it:
// shared by the benchmark drivers that read movies.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "kest_qt.h"

struct ReadingExports {
    decltype(&QTIsMovieSequence) isMovie;
    decltype(&QTOpenMovie) open;
    decltype(&QTMovieGetFrame) getFrame;
    decltype(&QTCloseMovie) close;
};

// Exits with status 2, saying why, when the library or one of them is missing.
inline ReadingExports LoadReadingExports(const char* path) {
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    const auto find = [library](const char* name) {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr) {
            std::fprintf(stderr, "no %s\n", name);
            std::exit(2);
        }
        return symbol;
    };
    return {reinterpret_cast<decltype(&QTIsMovieSequence)>(find("QTIsMovieSequence")),
            reinterpret_cast<decltype(&QTOpenMovie)>(find("QTOpenMovie")),
            reinterpret_cast<decltype(&QTMovieGetFrame)>(find("QTMovieGetFrame")),
            reinterpret_cast<decltype(&QTCloseMovie)>(find("QTCloseMovie"))};
}
