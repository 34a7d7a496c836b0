#include "engine/files/native_path.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace kest::engine {
namespace {

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

bool Exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

}  // namespace

OSErr NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t) {
    if (spec == nullptr) return paramErr;
    std::memset(spec, 0, sizeof *spec);
    if (path == nullptr || path[0] == '\0') return paramErr;
    const size_t length = ::strnlen(path, kNativePathCapacity);
    if (length >= size_t(kNativePathCapacity)) return bdNamErr;
    std::memcpy(spec->nativePath, path, length + 1);

    size_t nameStart = length;
    while (nameStart > 0 && !IsSeparator(path[nameStart - 1])) --nameStart;
    const size_t nameLength = std::min<size_t>(length - nameStart, sizeof spec->name - 1);
    spec->name[0] = static_cast<unsigned char>(nameLength);
    std::memcpy(spec->name + 1, path + nameStart, nameLength);
    return Exists(spec->nativePath) ? noErr : fnfErr;
}

std::string OpenablePath(const FSSpec& spec) {
    // On Windows the native path is in the ANSI code page; the conversion to
    // UTF-8 for FFmpeg belongs here when the Windows build arrives.
    return std::string(spec.nativePath, ::strnlen(spec.nativePath, kNativePathCapacity));
}

}  // namespace kest::engine
