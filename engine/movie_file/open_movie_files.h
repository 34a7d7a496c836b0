// The movie files open for writing, by the 16-bit reference numbers that
// QuickTime's callers hold them by.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/movie_file/movie_file_writer.h"

namespace kest::engine::movie_file {

// A number not in use (never 0), the writer moved in; 0 when every number is
// taken, the writer then left with the caller.
int16_t RegisterOpenFile(std::unique_ptr<MovieFileWriter>& writer);
// Null for a number not open. The writer stays registered.
MovieFileWriter* FindOpenFile(int16_t refNum);
// Null for a number not open.
std::unique_ptr<MovieFileWriter> UnregisterOpenFile(int16_t refNum);
// Whether a movie being written is, or will be, the file at `path` (links followed).
bool IsBeingWritten(const std::string& path);

// Files opened read-only share the numbers of the files being written: a
// number names one open file, whichever kind. Only the path is held; a movie
// made from the file opens its own streams, so the two close in either order.
int16_t RegisterReadOnlyFile(const std::string& path);  // 0 when every number is taken
std::optional<std::string> FindReadOnlyFile(int16_t refNum);
bool UnregisterReadOnlyFile(int16_t refNum);  // false for a number not open read-only

}  // namespace kest::engine::movie_file
