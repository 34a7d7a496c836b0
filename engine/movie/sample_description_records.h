// QuickTime's sample description records as they arrive in handles: which
// layout a media type's record has, and how many bytes the record itself
// takes before its extension atoms.
#pragma once

#include <cstddef>
#include <span>

#include "engine/movie/movie_records.h"
#include "quicktime/types.h"

namespace kest::engine::movie {

// The fixed part of a record: 86 for an ImageDescription; 36, 52 or 72 for a
// sound description of version 0, 1 or 2; 0 for a layout we do not know.
size_t RecordSizeOf(OSType mediaType, const std::vector<uint8_t>& record);

// Takes the description out of a handle for a media of the given type: the
// bytes its size field counts, which must hold the whole record and fit the
// handle. paramErr (badImageDescription for video) when they do not.
OSErr TakeSampleDescription(OSType mediaType, Handle description, SampleDescription* out);
// The same check, without the copy: `out` views the handle's bytes, valid
// while the handle is neither resized nor disposed of.
OSErr ViewSampleDescription(OSType mediaType, Handle description, std::span<const uint8_t>* out);

}  // namespace kest::engine::movie
