// Samples still being made. The standard compressor works ahead: a frame call
// snapshots the host's pixels, queues them to its encoder threads and at once
// returns a data handle that stands for the sample to come. The handle is
// marked here; AddMediaSample takes the mark off, enters the sample in the
// media and lands its bytes in the file, in call order, once they are ready.
// The size and sync flag handed over with a marked handle are placeholders:
// the made sample's own bytes and flag are what count.
#pragma once

#include <future>
#include <optional>
#include <vector>

#include "quicktime/types.h"

namespace kest::engine {

struct MadeSample {
    OSErr result = noErr;         // anything else: the sample could not be made
    std::vector<uint8_t> bytes;
    bool sync = false;
};

using SampleInMaking = std::shared_future<MadeSample>;

// Marks `data` as standing for `sample`, replacing an older mark on it.
void MarkSampleInMaking(Handle data, SampleInMaking sample);
// Takes the mark off `data`; empty when the handle holds its bytes already.
std::optional<SampleInMaking> TakeSampleInMaking(Handle data);
// Forgets a mark, for a handle being disposed of.
void ForgetSampleInMaking(Handle data);

}  // namespace kest::engine
