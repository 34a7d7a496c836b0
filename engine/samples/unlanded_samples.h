// Samples a media has been given whose bytes are not in the file yet: either
// still being made (a sample in making), or waiting behind one that is, so
// that the file keeps the order of the calls. A movie holds its queue; the
// movie file writer lands the front of it as soon as the front is ready.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/samples/samples_in_making.h"
#include "quicktime/types.h"

namespace kest::engine::samples {

// One AddMediaSample call, entered in its media's timing already.
struct UnlandedSamples {
    MediaRecord* media = nullptr;
    uint32_t count = 0;
    uint32_t durationPerSample = 0;
    uint32_t descriptionIndex = 0;  // 1-based
    bool sync = true;
    std::optional<SampleInMaking> making;  // the bytes to come; or, when empty,
    std::vector<uint8_t> bytes;            // the caller's bytes, copied
    uint64_t maker = 0;                    // who makes the bytes to come, to hurry it
};

// How much may wait before the caller is held up: enough to keep every
// encoder thread busy, little enough that a slow sample cannot pile up
// the memory of a whole movie.
constexpr size_t kMostUnlandedCalls = 64;
constexpr size_t kMostUnlandedBytes = size_t(256) << 20;
// Nor, where waiting for a sample changes nothing of how it is made, more than
// this much of any media's time: what has not landed is lost with a writer
// that dies, beside the fragment it had open.
constexpr double kMostUnlandedSeconds = 1.0;

using UnlandedQueue = std::deque<UnlandedSamples>;

}  // namespace kest::engine::samples
