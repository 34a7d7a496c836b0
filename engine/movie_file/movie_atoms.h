// The movie atom: everything about a movie except its sample data. Built
// whole in memory when the movie is finished, since only then are its sizes
// and the versions of its headers known.
#pragma once

#include "engine/movie/movie_records.h"
#include "engine/movie_file/atom_buffer.h"

namespace kest::engine::movie_file {

void WriteMoov(AtomBuffer& out, const MovieRecord& movie);

}  // namespace kest::engine::movie_file
