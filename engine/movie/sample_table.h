// Where a media's samples are, how long they last and which are key frames,
// kept as runs: a movie of a million equal frames holds a few dozen bytes of
// timing and sizes, not a record per sample. The same table serves a media
// being written (samples appended) and one read from a file (filled from its
// sample table atoms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest::engine::movie {

// `count` consecutive samples sharing one value (a size or a duration).
struct Run {
    uint32_t count;
    uint32_t value;
};

// Samples stored back to back in the file, all with one sample description.
struct Chunk {
    int64_t offset;               // absolute, in the media's data file
    uint32_t sampleCount;
    uint32_t descriptionIndex;    // 1-based
};

class SampleTable {
public:
    // Appends `count` samples of `size` bytes and `duration` units each, stored
    // from `offset` on. `continuesChunk` says the bytes follow the previous
    // chunk's directly and nothing else was written in between.
    void Append(uint32_t count, uint32_t size, uint32_t duration, bool sync,
                uint32_t descriptionIndex, int64_t offset, bool continuesChunk);

    // Room for this many more samples, each of its own size and chunk at the
    // most, when a media is filled from a whole index: the tables then grow
    // once instead of being copied over and over as they double.
    void MakeRoomFor(size_t samples);

    uint32_t SampleCount() const { return sampleCount_; }
    int64_t Duration() const { return duration_; }
    const std::vector<Run>& Sizes() const { return sizes_; }
    const std::vector<Run>& Durations() const { return durations_; }
    const std::vector<Chunk>& Chunks() const { return chunks_; }
    bool AllSync() const { return allSync_; }
    // 1-based numbers of the sync samples; meaningful only when !AllSync().
    const std::vector<uint32_t>& SyncSamples() const { return syncSamples_; }

private:
    static void AppendRun(std::vector<Run>& runs, uint32_t count, uint32_t value);

    uint32_t sampleCount_ = 0;
    int64_t duration_ = 0;
    std::vector<Run> sizes_;
    std::vector<Run> durations_;
    std::vector<Chunk> chunks_;
    bool allSync_ = true;
    std::vector<uint32_t> syncSamples_;
};

}  // namespace kest::engine::movie
