// Samples still being made. The standard compressor works ahead: a frame call
// snapshots the host's pixels, queues them to its encoder threads and at once
// returns a data handle that stands for the sample to come. The handle is
// marked here; AddMediaSample takes the mark off, enters the sample in the
// media and lands its bytes in the file, in call order, once they are ready.
// The size and sync flag handed over with a marked handle are placeholders:
// the made sample's own bytes and flag are what count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "quicktime/types.h"

namespace kest::engine {

// A made sample's bytes, held however their maker had them (a vector, a pooled
// buffer, an encoder's packet) and shared from there, never copied: the file's
// writing thread keeps them alive until they are written.
class SampleBytes {
public:
    SampleBytes() = default;
    SampleBytes(std::vector<uint8_t> bytes);  // NOLINT: a vector is the plain case
    // Bytes that stay put as long as `owner` lives.
    SampleBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::shared_ptr<const void>& Owner() const { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

struct MadeSample {
    OSErr result = noErr;         // anything else: the sample could not be made
    SampleBytes bytes;
    bool sync = false;
};

using SampleInMaking = std::shared_future<MadeSample>;

// Who makes a sample: a number of its own for each maker (an encoding pool), never 0, never
// given twice in a process.
uint64_t NewMakerId();

// Marks `data` as standing for `sample`, made by `maker` (0: one that need never be hurried),
// replacing an older mark on it.
void MarkSampleInMaking(Handle data, SampleInMaking sample, uint64_t maker = 0);
// Takes the mark off `data`, and says who makes the sample; empty when the handle holds its
// bytes already.
std::optional<SampleInMaking> TakeSampleInMaking(Handle data, uint64_t* maker = nullptr);
// Forgets a mark, for a handle being disposed of.
void ForgetSampleInMaking(Handle data);

// Some makers hold samples back until more frames come (an encoder on frame threads). Whoever
// is about to wait for a sample tells its maker to hurry first: held samples then come out
// without further frames, so a caller that stops giving frames to wait can never wait forever.
// Only that maker hurries (an encoder that hurries starts again from a key frame), so a movie
// that waits leaves the encoders of every other movie as they are.
void AddHurry(uint64_t maker, std::function<void()> hurry);
void RemoveHurry(uint64_t maker);
void HurryMaker(uint64_t maker);
// Every maker at once.
void HurrySamplesInMaking();
// Whether the maker may hold samples back: waiting for one of its samples then means hurrying it.
bool HoldsSamplesBack(uint64_t maker);

}  // namespace kest::engine
