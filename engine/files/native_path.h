// Turning the host's native path strings into FSSpec records, and back
// into the strings the file layer and FFmpeg open.
#pragma once

#include <string>

#include "quicktime/types.h"

namespace kest::engine {

// Fills the FSSpec for the path (the file need not exist: fnfErr then, with
// the record filled all the same). bdNamErr for a path too long.
OSErr NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t flags);

// The path to hand to the file layer and to FFmpeg (UTF-8 where the platform wants it).
std::string OpenablePath(const FSSpec& spec);

}  // namespace kest::engine
