/*
 * Builds an ordered list of places where the library may be, opens the first that dlopen accepts
 * and hands its handle to kest::ResolveExports, which works on the caller's table. A given path,
 * or else a non-empty environment variable, replaces the whole search, so a wrong one fails
 * instead of falling back to another copy.
 */
#include "kest_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qtmovie {
namespace {

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating null, so the path is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return ".";
    std::string path(buffer.data(), size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> Candidates(const std::string& path) {
    if (!path.empty()) return {path};
    if (const char* named = std::getenv("KEST_QT_LIBRARY"); named != nullptr && *named != '\0') return {named};
    const std::string here = ProgramFolder();
    std::vector<std::string> candidates = {here + "/Kest_QT.so", here + "/../Kest_QT.so"};
#ifdef KEST_QT_INSTALLED_LIBDIR
    candidates.push_back(here + "/" KEST_QT_INSTALLED_LIBDIR "/Kest_QT.so");
#endif
    // Last, the installed library by its versioned name, wherever the system's loader finds it.
    candidates.push_back(KEST_QT_SONAME);
    return candidates;
}

}  // namespace

bool LoadKestLibrary(const std::string& path, KestLibrary& library, std::string& error) {
    void* handle = nullptr;
    std::string tried;
    for (const std::string& candidate : Candidates(path)) {
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        // Each failure's text is taken before the next dlopen can replace it.
        tried += (tried.empty() ? "" : "; ") + std::string(dlerror());
    }
    if (handle == nullptr) {
        error = "cannot load Kest_QT: " + tried;
        return false;
    }
    return kest::ResolveExports(handle, library, error);
}

}  // namespace qtmovie
