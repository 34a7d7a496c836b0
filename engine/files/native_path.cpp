#include "engine/files/native_path.h"

#include <algorithm>
#include <cstring>

#include "engine/files/file_open.h"

namespace kest::engine {
namespace {

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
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
    return KindOfPath(OpenablePath(*spec)) != PathKind::kNothing ? noErr : fnfErr;
}

std::string OpenablePath(const FSSpec& spec) {
    const std::string native(spec.nativePath, ::strnlen(spec.nativePath, kNativePathCapacity));
#if defined(_WIN32)
    // A Windows host's path is in the ANSI code page, while FFmpeg and the file
    // layer take UTF-8 (and open through the wide-character calls), so a name
    // like "caf\xE9.mov" reaches the same file. A path that does not convert
    // gives an empty string, which opens nothing.
    return AnsiToUtf8(native);
#else
    return native;
#endif
}


}  // namespace kest::engine
