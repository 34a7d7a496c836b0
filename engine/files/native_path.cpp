#include "engine/files/native_path.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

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

#if defined(_WIN32)
std::string AnsiToUtf8(const std::string& ansi) {
    if (ansi.empty()) return {};
    const int wideLength =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()), nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring wide(size_t(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()), wide.data(), wideLength);
    const int utf8Length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(size_t(utf8Length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}
#endif

}  // namespace kest::engine
