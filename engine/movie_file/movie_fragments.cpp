/*
 * Gathers the samples written since the last fragment closed and turns them into a `moof` atom.
 * Add files each run under a part, which becomes one `traf`, and appends it to a single list
 * shared by all tracks; WritePart later picks a part's runs back out of that list by index. Totals
 * per track grow alongside and answer the questions about seconds. WriteMoof leaves all this state
 * as it was, so Clear has to come before the next fragment's samples.
 */
#include "engine/movie_file/movie_fragments.h"

#include <algorithm>

namespace kest::engine::movie_file {
namespace {

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x1;
constexpr uint32_t kDescriptionIndex = 0x2;
constexpr uint32_t kDefaultDuration = 0x8;
constexpr uint32_t kDefaultSize = 0x10;
constexpr uint32_t kDefaultFlags = 0x20;
// trun flags
constexpr uint32_t kDataOffset = 0x1;
constexpr uint32_t kSampleDuration = 0x100;
constexpr uint32_t kSampleSize = 0x200;
constexpr uint32_t kSampleFlags = 0x400;
constexpr uint32_t kPerSample = kSampleDuration | kSampleSize | kSampleFlags;
// Sample flags: a key frame depends on nothing; any other frame depends on others and is no sync sample.
constexpr uint32_t kKeyFrame = 0x02000000;
constexpr uint32_t kDependentFrame = 0x01010000;

uint32_t FlagsOf(const SampleRun& run) { return run.sync ? kKeyFrame : kDependentFrame; }

// Leaves `count` out, so runs of different lengths still match when their samples are alike.
bool SameSamples(const SampleRun& a, const SampleRun& b) {
    return a.size == b.size && a.duration == b.duration && a.sync == b.sync;
}

// Descriptions are numbered from 1, so a track with 2 of them covers indexes 1 and 2 but not 3.
bool Described(const std::vector<DescribedTrack>& described, uint32_t trackId, uint32_t descriptionIndex) {
    return std::any_of(described.begin(), described.end(), [&](const DescribedTrack& track) {
        return track.trackId == trackId && descriptionIndex <= track.descriptionCount;
    });
}

}  // namespace

void OpenFragment::Add(uint32_t trackId, TimeScale timeScale, uint32_t descriptionIndex, int64_t offset,
                       const SampleRun& run, int64_t startTime) {
    if (run.count == 0) return;
    // Equal samples by the thousand are written as one entry only where they are
    // what the part's defaults say; others start a part of their own.
    auto part = std::find_if(parts_.rbegin(), parts_.rend(), [&](const Part& p) { return p.trackId == trackId; });
    // A lone sample joins whatever its size, since one odd entry costs little. With defaults of
    // size 4, a single sample of size 3000 fits, while 500 samples of size 6 open a new part.
    const bool fits = part != parts_.rend() && part->descriptionIndex == descriptionIndex &&
                      (run.count == 1 || SameSamples(run, part->usual));
    uint32_t partIndex = 0;
    if (fits) {
        // Turns the reverse iterator into a forward index: with 3 parts and a match on the last,
        // the distance to rend() is 3 and the index 2. Runs keep an index because push_back may
        // move the parts.
        partIndex = uint32_t(parts_.rend() - part - 1);
    } else {
        partIndex = uint32_t(parts_.size());
        parts_.push_back(Part{trackId, descriptionIndex, startTime, run});
    }
    PlacedRun* last = runs_.empty() ? nullptr : &runs_.back();
    // Only the newest run can grow, and only without a gap: 10 samples of 200 bytes at 4000 end at
    // 6000, so the next must start there.
    if (last != nullptr && last->part == partIndex && SameSamples(last->run, run) &&
        last->offset + int64_t(last->run.count) * last->run.size == offset) {
        last->run.count += run.count;
    } else {
        runs_.push_back(PlacedRun{partIndex, offset, run});
    }
    const int64_t duration = int64_t(run.count) * run.duration;
    for (TrackTotal& track : tracks_) {
        if (track.trackId == trackId) {
            track.duration += duration;
            return;
        }
    }
    // The track's first run in the fragment fixes its start time; later runs add duration only.
    tracks_.push_back(TrackTotal{trackId, timeScale, startTime, duration});
}

const OpenFragment::TrackTotal* OpenFragment::Find(uint32_t trackId) const {
    for (const TrackTotal& track : tracks_) {
        if (track.trackId == trackId) return &track;
    }
    return nullptr;
}

double OpenFragment::TrackSeconds(uint32_t trackId) const {
    const TrackTotal* track = Find(trackId);
    return track != nullptr && track->timeScale > 0 ? double(track->duration) / track->timeScale : 0.0;
}

double OpenFragment::LongestSeconds() const {
    double longest = 0;
    for (const TrackTotal& track : tracks_) longest = std::max(longest, TrackSeconds(track.trackId));
    return longest;
}

double OpenFragment::StartSeconds() const {
    double earliest = 0;
    // Without this flag the initial 0 would win every comparison: starts of 5.0 and 4.5 must give
    // 4.5.
    bool any = false;
    for (const TrackTotal& track : tracks_) {
        if (track.timeScale <= 0) continue;
        const double start = double(track.startTime) / track.timeScale;
        earliest = any ? std::min(earliest, start) : start;
        any = true;
    }
    return earliest;
}

void OpenFragment::Clear() {
    runs_.clear();
    parts_.clear();
    tracks_.clear();
}

void OpenFragment::WritePart(AtomBuffer& out, uint32_t partIndex, int64_t base) {
    const Part& part = parts_[partIndex];
    const SampleRun& usual = part.usual;
    // Index 1 is not written, which leaves a reader with the one in the track's `trex`. The fields
    // below must follow in the order of their flag bits.
    const uint32_t tfhdFlags = kBaseDataOffset | kDefaultDuration | kDefaultSize | kDefaultFlags |
                               (part.descriptionIndex != 1 ? kDescriptionIndex : 0);
    out.FullAtom(FourCC("tfhd"), 0, tfhdFlags, [&] {
        out.U32(part.trackId);
        out.U64(uint64_t(base));
        if (part.descriptionIndex != 1) out.U32(part.descriptionIndex);
        out.U32(usual.duration);
        out.U32(usual.size);
        out.U32(FlagsOf(usual));
    });
    out.FullAtom(FourCC("tfdt"), 1, 0, [&] { out.U64(uint64_t(part.startTime)); });
    // A `trun` for each stretch of the part's samples that lie back to back.
    for (size_t first = 0; first < runs_.size();) {
        if (runs_[first].part != partIndex) {
            ++first;
            continue;
        }
        size_t end = first;
        int64_t next = runs_[first].offset;
        // These flags hold for the whole `trun`: one run that differs in size makes every sample
        // of the stretch list its size.
        uint32_t flags = kDataOffset;
        uint32_t count = 0;
        for (; end < runs_.size() && runs_[end].part == partIndex && runs_[end].offset == next; ++end) {
            const SampleRun& run = runs_[end].run;
            // Only what differs from the defaults is written sample by sample.
            if (run.duration != usual.duration) flags |= kSampleDuration;
            if (run.size != usual.size) flags |= kSampleSize;
            if (run.sync != usual.sync) flags |= kSampleFlags;
            count += run.count;
            next += int64_t(run.count) * run.size;
        }
        out.FullAtom(FourCC("trun"), 0, flags, [&] {
            out.U32(count);
            // The distance from `base` is signed, so samples may lie before it, but it has to fit
            // in 32 bits.
            out.U32(uint32_t(int32_t(runs_[first].offset - base)));
            if ((flags & kPerSample) == 0) return;
            for (size_t i = first; i < end; ++i) {
                const SampleRun& run = runs_[i].run;
                for (uint32_t n = 0; n < run.count; ++n) {
                    if (flags & kSampleDuration) out.U32(run.duration);
                    if (flags & kSampleSize) out.U32(run.size);
                    if (flags & kSampleFlags) out.U32(FlagsOf(run));
                }
            }
        });
        first = end;
    }
}

void OpenFragment::WriteMoof(AtomBuffer& out, uint32_t sequence, int64_t base,
                             const std::vector<DescribedTrack>& described) {
    out.Atom(FourCC("moof"), [&] {
        out.FullAtom(FourCC("mfhd"), 0, 0, [&] { out.U32(sequence); });
        // The loop index is the number runs carry in `part`, so skipped parts must not shift it.
        for (uint32_t part = 0; part < parts_.size(); ++part) {
            if (!Described(described, parts_[part].trackId, parts_[part].descriptionIndex)) continue;
            out.Atom(FourCC("traf"), [&] { WritePart(out, part, base); });
        }
    });
}

}  // namespace kest::engine::movie_file
