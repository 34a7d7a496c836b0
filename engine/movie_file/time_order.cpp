#include "engine/movie_file/time_order.h"

#include <algorithm>

namespace kest::engine::movie_file {
namespace {

struct PlacedChunk {
    const MediaRecord* media;
    size_t index;      // among the media's chunks
    double start;      // seconds of media time
    int64_t offset;
    int64_t size;
};

// Walks a table's runs (sizes or durations) a number of samples at a time.
class RunCursor {
public:
    explicit RunCursor(const std::vector<movie::Run>& runs) : runs_(runs) {}

    // The sum of the next `count` samples' values.
    int64_t Take(uint32_t count) {
        int64_t total = 0;
        while (count > 0 && run_ < runs_.size()) {
            const uint32_t n = std::min(count, runs_[run_].count - used_);
            total += int64_t(n) * runs_[run_].value;
            count -= n;
            used_ += n;
            if (used_ == runs_[run_].count) {
                ++run_;
                used_ = 0;
            }
        }
        return total;
    }

private:
    const std::vector<movie::Run>& runs_;
    size_t run_ = 0;
    uint32_t used_ = 0;
};

// Every chunk of every media, in the order they lie in the file.
std::vector<PlacedChunk> ChunksOf(const MovieRecord& movie) {
    std::vector<PlacedChunk> placed;
    for (const auto& track : movie.tracks) {
        const MediaRecord* media = track->media.get();
        if (media == nullptr) continue;
        const auto& samples = media->samples;
        RunCursor sizes(samples.Sizes()), durations(samples.Durations());
        int64_t time = 0;
        for (size_t i = 0; i < samples.Chunks().size(); ++i) {
            const movie::Chunk& chunk = samples.Chunks()[i];
            const double start = media->timeScale > 0 ? double(time) / media->timeScale : 0.0;
            placed.push_back(PlacedChunk{media, i, start, chunk.offset, sizes.Take(chunk.sampleCount)});
            time += durations.Take(chunk.sampleCount);
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedChunk& a, const PlacedChunk& b) { return a.offset < b.offset; });
    return placed;
}

}  // namespace

bool InTimeOrder(const MovieRecord& movie) {
    // Times from different clocks, rounded: a hair's difference is no disorder.
    constexpr double kSlack = kChunkSeconds + 1e-6;
    double latest = 0;
    for (const PlacedChunk& chunk : ChunksOf(movie)) {
        if (chunk.start < latest - kSlack) return false;
        latest = std::max(latest, chunk.start);
    }
    return true;
}

TimeOrderLayout PlanTimeOrder(const MovieRecord& movie, int64_t dataStart) {
    std::vector<PlacedChunk> chunks = ChunksOf(movie);
    // Chunks that start together keep the order they had: a media's own chunks never swap.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const PlacedChunk& a, const PlacedChunk& b) { return a.start < b.start; });
    TimeOrderLayout layout;
    int64_t at = dataStart;
    for (const PlacedChunk& chunk : chunks) {
        std::vector<int64_t>& offsets = layout.moved[chunk.media];
        offsets.resize(chunk.media->samples.Chunks().size());
        offsets[chunk.index] = at;
        // Chunks that follow one another in both files are copied as one stretch.
        if (!layout.copies.empty() && layout.copies.back().from + layout.copies.back().size == chunk.offset) {
            layout.copies.back().size += chunk.size;
        } else {
            layout.copies.push_back(ByteRange{chunk.offset, chunk.size});
        }
        at += chunk.size;
    }
    layout.dataEnd = at;
    return layout;
}

}  // namespace kest::engine::movie_file
