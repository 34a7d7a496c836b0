// A movie of the shared model made from a file libavformat opens: one track
// per picture or sound stream, with its media time scale, samples (counted
// from the sample table or the packets, never by decoding), sample
// descriptions and edits, and the reading state the renderer draws from.
#pragma once

#include <memory>
#include <string>

#include "engine/movie/movie_records.h"

namespace kest::engine::import {

// Null for a file that is no movie or is broken; throws only std::bad_alloc.
std::unique_ptr<MovieRecord> ImportMovie(const std::string& path);

}  // namespace kest::engine::import
