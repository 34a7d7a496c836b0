// Files by the UTF-8 paths that OpenablePath gives. The C library's calls
// take UTF-8 on Linux but the ANSI code page on Windows, so there each path
// goes through the wide-character call instead.
#pragma once

#include <cstdio>
#include <string>

namespace kest::engine {

// fopen for a UTF-8 path; null when the file cannot be opened.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// remove() for a UTF-8 path; true when the file is gone (errno says why not).
bool RemoveFile(const std::string& utf8Path);

// What is at a UTF-8 path: nothing, a regular file, or something else (a folder, say).
enum class PathKind { kNothing, kFile, kOther };
PathKind KindOfPath(const std::string& utf8Path);

}  // namespace kest::engine
