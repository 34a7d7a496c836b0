// The movie atom: everything about a movie except its sample data. Built
// whole in memory when the movie is finished, since only then are its sizes
// and the versions of its headers known.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/movie/movie_records.h"
#include "engine/movie_file/atom_buffer.h"

namespace kest::engine::movie_file {

// Where each media's chunks lie when not where its sample table says: a movie
// whose data is laid out again in another file, one offset a chunk.
using ChunkOffsets = std::unordered_map<const MediaRecord*, std::vector<int64_t>>;

void WriteMoov(AtomBuffer& out, const MovieRecord& movie, const ChunkOffsets* moved = nullptr);

// A track the movie atom of a fragmented movie describes, with how many
// sample descriptions it lists: fragments may refer to those and no others.
struct DescribedTrack {
    uint32_t trackId;
    uint32_t descriptionCount;
};

// The movie atom that opens a movie written in fragments: its tracks and
// their descriptions, no samples, and the `mvex` that says fragments follow.
void WriteFragmentedMoov(AtomBuffer& out, const MovieRecord& movie, std::vector<DescribedTrack>* described);

}  // namespace kest::engine::movie_file
