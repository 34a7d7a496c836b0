// Sample descriptions of a movie read from a file: the file's own stsd
// entries turned into QuickTime's native records, or, for containers that
// carry none, records made up from what the stream says.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <optional>
#include <vector>

#include "engine/movie/movie_records.h"

namespace kest::engine::import {

// An stsd entry (big-endian, as stored) as a native record followed by its
// extension atoms unchanged; nothing when the entry is too short for its layout.
std::optional<movie::SampleDescription> DescriptionFromEntry(OSType mediaType,
                                                             const std::vector<uint8_t>& entry);

// A record for a stream whose container has no QuickTime description:
// codec type, size and depth (32 where the pixels carry alpha, else 24) for
// pictures; format, channels, sample size and rate for sound.
movie::SampleDescription SynthesisedImageDescription(const AVStream& stream);
movie::SampleDescription SynthesisedSoundDescription(const AVStream& stream);

}  // namespace kest::engine::import

namespace kest::engine {

// Copies description `index` (1-based) of the media into the handle, resized
// to fit; the handle is left as it was for an index out of range.
void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle description);

}  // namespace kest::engine
