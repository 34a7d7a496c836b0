// The order a movie's media data lies in: what a reader playing the file from
// its start needs, since it reads every track's samples as it goes. A chunk
// lasts at most kChunkSeconds, and chunks lie in the order of the times they
// start, so no reader has to read far ahead in one track to find the next
// samples of another.
//
// Samples reach the file in the order the host hands them over. Where that is
// not near enough to time order (sound taken in after the pictures, or handed
// over long before them), the finished movie is written again beside its
// file, in time order, and takes its place.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/movie/movie_records.h"
#include "engine/movie_file/movie_atoms.h"

namespace kest::engine::movie_file {

// The longest a chunk lasts (a single sample that lasts longer is a chunk of its own).
inline constexpr double kChunkSeconds = 0.5;

// A stretch of the old file's bytes, copied to the next place in the new one.
struct ByteRange {
    int64_t from;
    int64_t size;
};

struct TimeOrderLayout {
    std::vector<ByteRange> copies;  // back to back in the new file, from its data start on
    ChunkOffsets moved;             // each media's chunk offsets in the new file
    int64_t dataEnd = 0;            // where the new file's data ends
};

// Whether the movie's chunks lie near enough to time order as they are: none
// starts more than a chunk's length before one that comes before it in the file.
bool InTimeOrder(const MovieRecord& movie);

// The movie's chunks in the order of their start times, laid from `dataStart` on.
TimeOrderLayout PlanTimeOrder(const MovieRecord& movie, int64_t dataStart);

}  // namespace kest::engine::movie_file
