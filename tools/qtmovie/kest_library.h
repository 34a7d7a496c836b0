// The library as this host reaches it: loaded at run time, the twelve
// exports resolved by name, nothing else.
#pragma once

#include <string>

#include "kest_qt_loader.h"

namespace qtmovie {

using KestLibrary = kest::LoadedExports;

// Loads the library from `path`, or when it is empty from $KEST_QT_LIBRARY,
// else from Kest_QT.so beside this program, one folder up (the build tree) or
// in the library folder of the tree it is installed in, else the installed
// libKest_QT.so.1 wherever the system's loader finds it.
// On failure says why in `error`. The library stays loaded for the process.
bool LoadKestLibrary(const std::string& path, KestLibrary& library, std::string& error);

}  // namespace qtmovie
