// The clean aperture of a picture: the part of the coded picture a movie
// shows, from the `clap` atom of its image description. Codecs that code only
// even sizes (4:2:0) or whole blocks are given padded pictures, and the
// aperture says where the picture itself lies in them.
#pragma once

#include <optional>

#include "engine/movie/movie_records.h"

namespace kest::engine::render {

struct Aperture {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The aperture the description's `clap` gives, in whole pixels of a picture
// of the description's coded size; nothing when it has none, or one that
// does not lie inside the picture.
std::optional<Aperture> CleanApertureOf(const movie::SampleDescription& description);

}  // namespace kest::engine::render
