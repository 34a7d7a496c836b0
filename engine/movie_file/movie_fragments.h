// The movie fragment being written: what each track landed in it since the
// last fragment was closed, and the `moof` atom that indexes it.
//
// A fragment's `moof` follows its sample data and names every sample's place
// by an absolute base offset, so sample bytes stream into the file as they
// come and the index is written once the fragment is whole. Everything here
// keeps its room from one fragment to the next: a long movie has thousands.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/movie_file/atom_buffer.h"
#include "engine/movie_file/movie_atoms.h"
#include "quicktime/types.h"

namespace kest::engine::movie_file {

// `count` samples of one track, each `size` bytes and `duration` media units.
struct SampleRun {
    uint32_t count = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    bool sync = true;
};

class OpenFragment {
public:
    // Enters samples that lie at `offset` in the file; `startTime` is the
    // media time of the first of them, in units of `timeScale` a second.
    void Add(uint32_t trackId, TimeScale timeScale, uint32_t descriptionIndex, int64_t offset,
             const SampleRun& run, int64_t startTime);

    bool Empty() const { return runs_.empty(); }
    bool Holds(uint32_t trackId) const { return Find(trackId) != nullptr; }
    // Seconds this track's samples in the fragment last (0 for a track with none).
    double TrackSeconds(uint32_t trackId) const;
    // The longest of any track.
    double LongestSeconds() const;
    // When the earliest sample of the fragment starts, in seconds.
    double StartSeconds() const;

    // The `moof` numbered `sequence`, offsets counted from `base`. Samples of
    // a track or description the movie atom does not describe are left out:
    // readers would not know what they are.
    void WriteMoof(AtomBuffer& out, uint32_t sequence, int64_t base, const std::vector<DescribedTrack>& described);

    void Clear();

private:
    // Samples in the order they lie in the file.
    struct PlacedRun {
        uint32_t part;  // which of parts_ they belong to
        int64_t offset;
        SampleRun run;
    };
    // One track's samples of one description, and what most of them are like
    // (a `traf`, whose defaults they are).
    struct Part {
        uint32_t trackId;
        uint32_t descriptionIndex;
        int64_t startTime;
        SampleRun usual;
    };
    struct TrackTotal {
        uint32_t trackId;
        TimeScale timeScale;
        int64_t startTime;
        int64_t duration;
    };

    const TrackTotal* Find(uint32_t trackId) const;
    void WritePart(AtomBuffer& out, uint32_t part, int64_t base);

    std::vector<PlacedRun> runs_;
    std::vector<Part> parts_;
    std::vector<TrackTotal> tracks_;
};

}  // namespace kest::engine::movie_file
