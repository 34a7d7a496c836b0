// Sample descriptions as `stsd` entries: QuickTime's records (native byte
// order in memory) written field by field in big-endian, their extension
// atoms (already in file order) copied byte for byte.
#pragma once

#include "engine/movie/movie_records.h"
#include "engine/movie_file/atom_buffer.h"

namespace kest::engine::movie_file {

void WriteSampleDescriptionEntry(AtomBuffer& out, OSType mediaType,
                                 const movie::SampleDescription& description);

// The entry a media that never got a description is written with: readers
// refuse an `stsd` without entries, so an empty video track still declares
// uncompressed 24-bit pictures of the track's size (and an empty sound track
// 16-bit mono at its media's rate).
movie::SampleDescription PlaceholderDescription(const TrackRecord& track);

}  // namespace kest::engine::movie_file
