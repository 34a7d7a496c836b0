#include "engine/movie/sample_table.h"

#include <algorithm>

namespace kest::engine::movie {
namespace {

// Room for `more` entries, growing by doubling: reserving just what is
// needed would copy the whole table on every append.
template <class T>
void Reserve(std::vector<T>& entries, std::size_t more) {
    const std::size_t needed = entries.size() + more;
    if (needed > entries.capacity()) entries.reserve(std::max(needed, entries.capacity() * 2));
}

}  // namespace

void SampleTable::AppendRun(std::vector<Run>& runs, uint32_t count, uint32_t value) {
    if (!runs.empty() && runs.back().value == value) {
        runs.back().count += count;
    } else {
        runs.push_back(Run{count, value});
    }
}

void SampleTable::MakeRoomFor(size_t samples) {
    sizes_.reserve(sizes_.size() + samples);
    chunks_.reserve(chunks_.size() + samples);
}

void SampleTable::Append(uint32_t count, uint32_t size, uint32_t duration, bool sync,
                         uint32_t descriptionIndex, int64_t offset, bool continuesChunk) {
    if (count == 0) return;
    // Reserve every vector's room before changing any, so a failed allocation
    // leaves the table as it was.
    const bool extendsChunk = continuesChunk && !chunks_.empty() &&
                              chunks_.back().descriptionIndex == descriptionIndex;
    if (!extendsChunk) Reserve(chunks_, 1);
    Reserve(sizes_, 1);
    Reserve(durations_, 1);
    if (!sync && allSync_) {
        // The first key frame that is not: from now on the sync samples are listed.
        Reserve(syncSamples_, std::size_t(sampleCount_) + count);
        for (uint32_t number = 1; number <= sampleCount_; ++number) syncSamples_.push_back(number);
        allSync_ = false;
    } else if (sync && !allSync_) {
        Reserve(syncSamples_, count);
    }

    if (extendsChunk) {
        chunks_.back().sampleCount += count;
    } else {
        chunks_.push_back(Chunk{offset, count, descriptionIndex});
    }
    AppendRun(sizes_, count, size);
    AppendRun(durations_, count, duration);
    if (sync && !allSync_) {
        for (uint32_t i = 1; i <= count; ++i) syncSamples_.push_back(sampleCount_ + i);
    }
    sampleCount_ += count;
    duration_ += int64_t(count) * duration;
}

}  // namespace kest::engine::movie
