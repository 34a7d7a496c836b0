// The movie files open for writing, by the 16-bit reference numbers that
// QuickTime's callers hold them by.
#pragma once

#include <memory>

#include "engine/movie_file/movie_file_writer.h"

namespace kest::engine::movie_file {

// A number not in use (never 0), the writer moved in; 0 when every number is
// taken, the writer then left with the caller.
int16_t RegisterOpenFile(std::unique_ptr<MovieFileWriter>& writer);
// Null for a number not open. The writer stays registered.
MovieFileWriter* FindOpenFile(int16_t refNum);
// Null for a number not open.
std::unique_ptr<MovieFileWriter> UnregisterOpenFile(int16_t refNum);

}  // namespace kest::engine::movie_file
