#include "engine/movie_file/sample_landing.h"

#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <optional>

namespace kest::engine::movie_file {
namespace {

using samples::UnlandedQueue;
using samples::UnlandedSamples;

bool IsReady(const UnlandedSamples& waiting) {
    return !waiting.making || waiting.making->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The bytes of samples that wait with them at hand: copies, and samples made
// (a sample that failed holds none); nothing for those still being made.
std::optional<size_t> BytesAtHand(const UnlandedSamples& waiting) {
    if (!waiting.making) return waiting.bytes.size();
    if (!IsReady(waiting)) return std::nullopt;
    try {
        return waiting.making->get().bytes.size();
    } catch (...) {
        return 0;
    }
}

// Bytes held in memory by samples that wait: copies, and samples made but
// stuck behind one that is not.
size_t WaitingBytes(const UnlandedQueue& queue) {
    size_t total = 0;
    for (const UnlandedSamples& waiting : queue) total += BytesAtHand(waiting).value_or(0);
    return total;
}

bool WithinBounds(const UnlandedQueue& queue) {
    return queue.size() <= samples::kMostUnlandedCalls && WaitingBytes(queue) <= samples::kMostUnlandedBytes;
}

// A maker that holds samples back would have to be hurried, which changes
// what it makes; its own bound on frames in flight keeps it close behind.
// Others land while what is on its way outlasts kMostUnlandedSeconds, or
// while it outlasts the shortest fragment and, with the open fragment,
// the most a fragment lasts before it can end: the two together are what a
// writer that dies loses, and a fragment ends only as its samples land.
bool WithinTime(const UnlandedQueue& queue, const MovieFileWriter& writer) {
    if (HoldsSamplesBack(queue.front().maker)) return true;
    for (const UnlandedSamples& waiting : queue) {
        const MediaRecord& media = *waiting.media;
        if (media.timeScale <= 0) continue;
        const double onTheirWay = MovieFileWriter::OnTheirWaySeconds(media);
        if (onTheirWay > samples::kMostUnlandedSeconds) return false;
        if (onTheirWay > kShortestFragmentSeconds &&
            onTheirWay + writer.OpenSeconds(media) > kMostAtRiskSeconds) {
            return false;
        }
    }
    return true;
}

// The made sample, waiting for it if it is not done. A promise broken (its
// maker gone before finishing) counts as a sample that could not be made.
const MadeSample* MadeOrNull(const SampleInMaking& making, OSErr* failure) {
    try {
        const MadeSample& made = making.get();
        if (made.result != noErr) {
            *failure = made.result;
            return nullptr;
        }
        return &made;
    } catch (const std::bad_alloc&) {
        *failure = memFullErr;
    } catch (...) {
        *failure = codecErr;
    }
    return nullptr;
}

void LandFront(UnlandedSamples& waiting, MovieFileWriter& writer) {
    MediaRecord& media = *waiting.media;
    media.unlandedCount -= waiting.count;
    media.unlandedDuration -= int64_t(waiting.count) * waiting.durationPerSample;
    if (media.failure != noErr) return;  // a failed media takes no more samples
    if (!waiting.making) {
        LandSamplesNow(media, writer, waiting.bytes.data(), waiting.bytes.size(), waiting.count,
                       waiting.durationPerSample, waiting.descriptionIndex, waiting.sync);
        return;
    }
    OSErr failure = noErr;
    const MadeSample* made = MadeOrNull(*waiting.making, &failure);
    if (made == nullptr) {
        FailMedia(media, &writer, failure);
        return;
    }
    // The bytes of a made sample are split evenly over the samples it stands for.
    if (made->bytes.empty() || made->bytes.size() % waiting.count != 0) {
        FailMedia(media, &writer, paramErr);
        return;
    }
    LandSamplesNow(media, writer, made->bytes.data(), made->bytes.size(), waiting.count,
                   waiting.durationPerSample, waiting.descriptionIndex, made->sync, made->bytes.Owner());
}

}  // namespace

void FailMedia(MediaRecord& media, MovieFileWriter* writer, OSErr error) {
    if (media.failure == noErr) media.failure = error;
    if (writer != nullptr) writer->NoteFailure(error);
}

OSErr FirstMediaFailure(const MovieRecord& movie) {
    for (const auto& track : movie.tracks) {
        if (track->media != nullptr && track->media->failure != noErr) return track->media->failure;
    }
    return noErr;
}

OSErr LandSamplesNow(MediaRecord& media, MovieFileWriter& writer, const uint8_t* bytes, size_t size,
                     uint32_t count, uint32_t durationPerSample, uint32_t descriptionIndex, bool sync,
                     std::shared_ptr<const void> keepAlive) {
    OSErr err = noErr;
    if (size / count > std::numeric_limits<uint32_t>::max()) err = paramErr;
    const uint32_t sampleSize = uint32_t(size / count);
    // Samples that last longer than a chunk go in as several chunks.
    for (uint32_t landed = 0; err == noErr && landed < count;) {
        SampleRun run{count - landed, sampleSize, durationPerSample, sync};
        run.count = writer.SamplesInOneChunk(media, run);
        const uint8_t* from = bytes + size_t(landed) * sampleSize;
        Placement placement;
        err = writer.LandSamples(media, from, size_t(run.count) * sampleSize, run, descriptionIndex, &placement,
                                 keepAlive);
        if (err != noErr) break;
        try {
            media.samples.Append(run.count, sampleSize, durationPerSample, sync, descriptionIndex,
                                 placement.offset, placement.continuesChunk);
            media.sampleBytes += size;
        } catch (const std::bad_alloc&) {
            err = memFullErr;
        }
        landed += run.count;
    }
    if (err != noErr) FailMedia(media, &writer, err);
    return err;
}

uint64_t ExpectedBytes(const MediaRecord& media, uint32_t count) {
    const uint32_t landed = media.samples.SampleCount();
    return landed == 0 ? 0 : media.sampleBytes / landed * count;
}

uint64_t UnlandedBytes(const MovieRecord& movie) {
    uint64_t total = 0;
    for (const UnlandedSamples& waiting : movie.unlanded) {
        const std::optional<size_t> atHand = BytesAtHand(waiting);
        total += atHand ? *atHand : ExpectedBytes(*waiting.media, waiting.count);
    }
    return total;
}

void LandUnlandedSamples(MovieRecord& movie, MovieFileWriter& writer, Landing wait) {
    UnlandedQueue& queue = movie.unlanded;
    while (!queue.empty()) {
        if (!IsReady(queue.front())) {
            if (wait == Landing::kReadyOnly) return;
            if (wait == Landing::kWithinBounds && WithinBounds(queue) && WithinTime(queue, writer)) return;
            // No frame comes while this waits: a sample held back for more must come out now.
            HurryMaker(queue.front().maker);
        }
        LandFront(queue.front(), writer);
        queue.pop_front();
    }
    // Samples refused for want of room were refused after those handed over
    // before them, which land as they can; once they are in, every media
    // fails, so each step after reports the disk full.
    if (wait == Landing::kAll && writer.Full()) {
        for (const auto& track : movie.tracks) {
            if (track->media != nullptr) FailMedia(*track->media, &writer, dskFulErr);
        }
    }
}

}  // namespace kest::engine::movie_file
