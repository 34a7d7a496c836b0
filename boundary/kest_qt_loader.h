// The twelve exports of a Kest_QT library loaded at run time and resolved by
// name, as a host that does not link the library reaches them. The tree's own
// hosts of that kind (qtmovie, the benchmarks' drivers, the interoperability
// check) share this one loader; it is not installed.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kest_qt.h"

namespace kest {

struct LoadedExports {
    decltype(&QTAvailable) Available = nullptr;
    decltype(&QTCloseMovie) CloseMovie = nullptr;
    decltype(&QTConfig) Config = nullptr;
    decltype(&QTFileCreate) FileCreate = nullptr;
    decltype(&QTIsMovieSequence) IsMovieSequence = nullptr;
    decltype(&QTMovieGetFrame) MovieGetFrame = nullptr;
    decltype(&QTOpenMovie) OpenMovie = nullptr;
    decltype(&QTReadAudio) ReadAudio = nullptr;
    decltype(&QTSaveAudio) SaveAudio = nullptr;
    decltype(&QTSaveClose) SaveClose = nullptr;
    decltype(&QTSaveFrame) SaveFrame = nullptr;
    decltype(&QTWriteAudio) WriteAudio = nullptr;
};

namespace loader_detail {

template <class Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) error = std::string("the library has no ") + name;
    return function != nullptr;
}

}  // namespace loader_detail

// Resolves every export of the library `handle` (from dlopen), in the order
// of their names; on failure `error` names the first one missing.
inline bool ResolveExports(void* handle, LoadedExports& exports, std::string& error) {
    using loader_detail::Resolve;
    return Resolve(handle, "QTAvailable", exports.Available, error) &&
           Resolve(handle, "QTCloseMovie", exports.CloseMovie, error) &&
           Resolve(handle, "QTConfig", exports.Config, error) &&
           Resolve(handle, "QTFileCreate", exports.FileCreate, error) &&
           Resolve(handle, "QTIsMovieSequence", exports.IsMovieSequence, error) &&
           Resolve(handle, "QTMovieGetFrame", exports.MovieGetFrame, error) &&
           Resolve(handle, "QTOpenMovie", exports.OpenMovie, error) &&
           Resolve(handle, "QTReadAudio", exports.ReadAudio, error) &&
           Resolve(handle, "QTSaveAudio", exports.SaveAudio, error) &&
           Resolve(handle, "QTSaveClose", exports.SaveClose, error) &&
           Resolve(handle, "QTSaveFrame", exports.SaveFrame, error) &&
           Resolve(handle, "QTWriteAudio", exports.WriteAudio, error);
}

// Loads the library at `path`, which stays loaded for the process, and
// resolves every export; on failure `error` says why (the loader's own words,
// or the export missing).
inline bool LoadExports(const char* path, LoadedExports& exports, std::string& error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return false;
    }
    return ResolveExports(handle, exports, error);
}

// The same for a program that cannot go on without the library: when it
// fails, says why on standard error after the program's name and exits with
// status 2.
inline LoadedExports LoadExportsOrExit(const char* program, const char* path) {
    LoadedExports exports;
    if (std::string error; !LoadExports(path, exports, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(2);
    }
    return exports;
}

}  // namespace kest
