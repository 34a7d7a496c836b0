/*
 * Serialises a movie record into a `moov` atom, either whole or as the sample-less opening of a
 * fragmented movie. WriteMoovOf picks the tracks it can write and makes a TrackPlan for each,
 * derives the MoviePlan from those, and then writes the atoms, nested as the calls are. The
 * writers take their 32-bit or 64-bit form from the plan and do not measure again, so the movie
 * must not change between planning and writing.
 */
#include "engine/movie_file/movie_atoms.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/movie_file/quicktime_atoms.h"
#include "engine/movie_file/sample_description_entries.h"

namespace kest::engine::movie_file {
namespace {

using movie::Edit;
using movie::SampleTable;

// ---- decisions taken at finish ------------------------------------------------
//
// Every choice between a 32-bit and a 64-bit form is made here, once, from the
// finished movie: version-1 headers and `co64` only where a value needs them.

// Times, durations and counts: unsigned in their 32-bit form.
bool Leaves32Bits(uint64_t value) { return value > std::numeric_limits<uint32_t>::max(); }
bool Leaves32Bits(int64_t value) { return value < 0 || Leaves32Bits(uint64_t(value)); }
// An edit's media time is signed (−1: an empty edit).
bool LeavesSigned32Bits(int64_t value) {
    // The upper bound is half that of the unsigned test: a media time of 0x80000000 needs the long
    // form, while −1 stays in the short one.
    return value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max();
}

// The edits a track is written with: an empty edit at the end shows nothing
// and only lengthens the track, so it is left out, and the track's duration
// is that of the edits written.
std::vector<Edit> ShownEdits(const TrackRecord& track) {
    // Works on a copy, so the movie keeps its trailing empty edits. Empty edits before a shown one
    // stay, since they delay it: (−1, 600), (0, 1200), (−1, 300) as media time and duration
    // becomes the first two, 1800 units long.
    std::vector<Edit> edits = track.edits;
    while (!edits.empty() && edits.back().mediaTime < 0) edits.pop_back();
    return edits;
}

int64_t DurationOf(const std::vector<Edit>& edits) {
    int64_t total = 0;
    for (const Edit& edit : edits) total += edit.trackDuration;
    return total;
}

// What PlanTrack decided for one track. `movedOffsets` points into the caller's ChunkOffsets map,
// which must outlive the plan; null means the sample table's own offsets are used.
struct TrackPlan {
    // The form that opens a movie written in fragments: no samples, no
    // durations and no edits, all of which the fragments carry.
    bool fragmented = false;
    std::vector<Edit> edits;
    int64_t duration = 0;  // movie units
    bool longTrackHeader = false;
    bool longMediaHeader = false;
    bool longEditList = false;
    bool longChunkOffsets = false;
    const std::vector<int64_t>* movedOffsets = nullptr;  // the chunks' offsets, when they moved
};

struct MoviePlan {
    int64_t duration = 0;  // movie units: the longest track written
    bool longMovieHeader = false;
};

MoviePlan PlanMovie(const MovieRecord& movie, const std::vector<TrackPlan>& tracks) {
    MoviePlan plan;
    // Tracks play side by side, so the longest counts and not the sum: 1800 and 2400 give 2400.
    // Fragmented plans have duration 0, which leaves the movie's at 0 too.
    for (const TrackPlan& track : tracks) plan.duration = std::max(plan.duration, track.duration);
    plan.longMovieHeader = Leaves32Bits(plan.duration) || Leaves32Bits(movie.creationTime) ||
                           Leaves32Bits(movie.modificationTime);
    return plan;
}

// Needs a track with a media; WriteMoovOf skips the others. A fragmented plan returns with its
// defaults: no edits, zero duration and short forms.
TrackPlan PlanTrack(const TrackRecord& track, bool fragmented, const ChunkOffsets* moved) {
    const MediaRecord& media = *track.media;
    TrackPlan plan;
    plan.fragmented = fragmented;
    if (fragmented) return plan;
    if (moved != nullptr) {
        const auto found = moved->find(&media);
        // WriteChunkOffsets reads the moved offsets by chunk index, so a list of another length is
        // passed over and the table's offsets are used instead.
        if (found != moved->end() && found->second.size() == media.samples.Chunks().size()) {
            plan.movedOffsets = &found->second;
        }
    }
    plan.edits = ShownEdits(track);
    plan.duration = DurationOf(plan.edits);
    plan.longTrackHeader = Leaves32Bits(plan.duration) || Leaves32Bits(track.creationTime) ||
                           Leaves32Bits(track.modificationTime);
    // Decided apart from the track header, because this duration counts media units and the
    // track's counts movie units: one may outgrow 32 bits while the other does not.
    plan.longMediaHeader = Leaves32Bits(media.samples.Duration()) ||
                           Leaves32Bits(media.creationTime) || Leaves32Bits(media.modificationTime);
    // The version belongs to the whole `elst` atom, so a single edit that needs 64 bits makes
    // every entry long.
    for (const Edit& edit : plan.edits) {
        if (Leaves32Bits(edit.trackDuration) || LeavesSigned32Bits(edit.mediaTime)) plan.longEditList = true;
    }
    // Chunks only grow in offset, so the last one decides.
    const auto& chunks = media.samples.Chunks();
    // With chunks present, the length check above ensures that the moved list has a last element.
    // An offset of 4,294,967,295 still fits `stco`; one more calls for `co64`.
    const int64_t last = chunks.empty() ? 0 : plan.movedOffsets != nullptr ? plan.movedOffsets->back()
                                                                             : chunks.back().offset;
    plan.longChunkOffsets = Leaves32Bits(last);
    return plan;
}

// Header times and durations: 32 bits in version 0, 64 in version 1.
void TimeField(AtomBuffer& out, bool longForm, uint64_t value) {
    if (longForm) {
        out.U64(value);
    } else {
        out.U32(uint32_t(value));
    }
}

void WriteMatrix(AtomBuffer& out) {
    // The first two columns are 16.16 fixed point and the last is 2.30, so 0x10000 and 0x40000000
    // both stand for 1.0.
    constexpr uint32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t value : kIdentity) out.U32(value);
}

// ---- what differs between media types ----------------------------------------

struct MediaKind {
    OSType mediaType;
    const char* mediaHandlerName;
    void (*writeMediaHeader)(AtomBuffer&);
};

void WriteVmhd(AtomBuffer& out) {
    constexpr uint16_t kDitherCopy = 0x40;
    constexpr uint16_t kOpColor = 0x8000;
    out.FullAtom(FourCC("vmhd"), 0, 0x1, [&] {
        out.U16(kDitherCopy);
        for (int i = 0; i < 3; ++i) out.U16(kOpColor);
    });
}

void WriteSmhd(AtomBuffer& out) {
    out.FullAtom(FourCC("smhd"), 0, 0, [&] {
        out.U16(0);  // balance: centre
        out.U16(0);
    });
}

// A media type is writable once it has a row here: the row supplies its handler type and name for
// `hdlr` and the media header that opens `minf`.
constexpr MediaKind kMediaKinds[] = {
    {VideoMediaType, "Video Media Handler", &WriteVmhd},
    {SoundMediaType, "Sound Media Handler", &WriteSmhd},
};

// Null for a type without a row, which makes WriteMoovOf leave the track out. The pointer is into
// the static table and stays valid.
const MediaKind* KindOf(OSType mediaType) {
    for (const MediaKind& kind : kMediaKinds) {
        if (kind.mediaType == mediaType) return &kind;
    }
    return nullptr;
}

// ---- the sample table ------------------------------------------------------------

void WriteStsd(AtomBuffer& out, const TrackRecord& track) {
    const MediaRecord& media = *track.media;
    out.FullAtom(FourCC("stsd"), 0, 0, [&] {
        // With no description held, a placeholder is written so that the list has one entry.
        // WriteMoovOf reports the same count of 1 to its caller.
        if (media.descriptions.empty()) {
            out.U32(1);
            WriteSampleDescriptionEntry(out, media.mediaType, PlaceholderDescription(track));
            return;
        }
        out.U32(uint32_t(media.descriptions.size()));
        for (const auto& description : media.descriptions) {
            WriteSampleDescriptionEntry(out, media.mediaType, description);
        }
    });
}

void WriteStts(AtomBuffer& out, const SampleTable& samples) {
    out.FullAtom(FourCC("stts"), 0, 0, [&] {
        out.U32(uint32_t(samples.Durations().size()));
        for (const auto& run : samples.Durations()) {
            out.U32(run.count);
            out.U32(run.value);
        }
    });
}

void WriteStss(AtomBuffer& out, const SampleTable& samples) {
    out.FullAtom(FourCC("stss"), 0, 0, [&] {
        out.U32(uint32_t(samples.SyncSamples().size()));
        for (uint32_t number : samples.SyncSamples()) out.U32(number);
    });
}

void WriteStsc(AtomBuffer& out, const SampleTable& samples) {
    out.FullAtom(FourCC("stsc"), 0, 0, [&] {
        // One entry where the samples per chunk or the description change.
        AtomBuffer entries;
        // The count precedes the entries in the atom but is known only after the loop, hence the
        // separate buffer.
        uint32_t count = 0;
        const auto& chunks = samples.Chunks();
        for (size_t i = 0; i < chunks.size(); ++i) {
            // Comparing with the chunk just before is enough, since a skipped chunk equals the one
            // that got the entry. Chunks of 10, 10 and 4 samples, all of description 1, give (1,
            // 10, 1) and (3, 4, 1).
            if (i > 0 && chunks[i].sampleCount == chunks[i - 1].sampleCount &&
                chunks[i].descriptionIndex == chunks[i - 1].descriptionIndex) {
                continue;
            }
            entries.U32(uint32_t(i + 1));
            entries.U32(chunks[i].sampleCount);
            entries.U32(chunks[i].descriptionIndex);
            ++count;
        }
        out.U32(count);
        out.Bytes(entries.Data().data(), entries.Size());
    });
}

void WriteStsz(AtomBuffer& out, const SampleTable& samples) {
    out.FullAtom(FourCC("stsz"), 0, 0, [&] {
        const auto& sizes = samples.Sizes();
        if (sizes.size() <= 1) {
            out.U32(sizes.empty() ? 0 : sizes.front().value);
            out.U32(samples.SampleCount());
            return;
        }
        // A common size of 0 tells the reader that one size per sample follows, so the runs are
        // unrolled: 2 samples of 100 and 1 of 40 become 100, 100, 40.
        out.U32(0);
        out.U32(samples.SampleCount());
        for (const auto& run : sizes) {
            for (uint32_t i = 0; i < run.count; ++i) out.U32(run.value);
        }
    });
}

// `stco`, or `co64` where an offset needs 64 bits.
void WriteChunkOffsets(AtomBuffer& out, const SampleTable& samples, const TrackPlan& plan) {
    const auto& chunks = samples.Chunks();
    const bool longForm = plan.longChunkOffsets;
    out.FullAtom(longForm ? FourCC("co64") : FourCC("stco"), 0, 0, [&] {
        out.U32(uint32_t(chunks.size()));
        for (size_t i = 0; i < chunks.size(); ++i) {
            const int64_t offset = plan.movedOffsets != nullptr ? (*plan.movedOffsets)[i] : chunks[i].offset;
            if (longForm) {
                out.U64(uint64_t(offset));
            } else {
                out.U32(uint32_t(offset));
            }
        }
    });
}

void WriteStbl(AtomBuffer& out, const TrackRecord& track, const TrackPlan& plan) {
    // Stands in for the media's samples in a fragmented movie, so the writers below need no case
    // of their own: each table comes out with zero entries, and as an empty table counts as all
    // sync, `stss` is left out.
    static const SampleTable kNoSamples;
    const SampleTable& samples = plan.fragmented ? kNoSamples : track.media->samples;
    out.Atom(FourCC("stbl"), [&] {
        WriteStsd(out, track);
        WriteStts(out, samples);
        // A missing `stss` means that every sample is a sync sample, whereas one with no entries
        // would say that none is.
        if (!samples.AllSync()) WriteStss(out, samples);
        WriteStsc(out, samples);
        WriteStsz(out, samples);
        WriteChunkOffsets(out, samples, plan);
    });
}

// ---- media, track, movie ------------------------------------------------------------

void WriteDinf(AtomBuffer& out) {
    out.Atom(FourCC("dinf"), [&] { WriteDref(out); });
}

void WriteMinf(AtomBuffer& out, const TrackRecord& track, const MediaKind& kind, const TrackPlan& plan) {
    out.Atom(FourCC("minf"), [&] {
        kind.writeMediaHeader(out);
        // This handler describes where the data lies; the media's own handler is written by
        // WriteMdia, one level up.
        WriteHdlr(out, kDataHandlerComponent, kAliasDataReference, "Alias Data Handler");
        WriteDinf(out);
        WriteStbl(out, track, plan);
    });
}

void WriteMdhd(AtomBuffer& out, const MediaRecord& media, const TrackPlan& plan) {
    constexpr uint16_t kLanguageUnspecified = 0x7FFF;
    const bool longForm = plan.longMediaHeader;
    out.FullAtom(FourCC("mdhd"), longForm ? 1 : 0, 0, [&] {
        TimeField(out, longForm, media.creationTime);
        TimeField(out, longForm, media.modificationTime);
        out.U32(uint32_t(media.timeScale));
        TimeField(out, longForm, plan.fragmented ? 0 : uint64_t(media.samples.Duration()));
        out.U16(kLanguageUnspecified);
        out.U16(0);  // quality
    });
}

void WriteMdia(AtomBuffer& out, const TrackRecord& track, const MediaKind& kind, const TrackPlan& plan) {
    out.Atom(FourCC("mdia"), [&] {
        WriteMdhd(out, *track.media, plan);
        WriteHdlr(out, kMediaHandlerComponent, kind.mediaType, kind.mediaHandlerName);
        WriteMinf(out, track, kind, plan);
    });
}

void WriteElst(AtomBuffer& out, const TrackPlan& plan) {
    const bool longForm = plan.longEditList;
    out.FullAtom(FourCC("elst"), longForm ? 1 : 0, 0, [&] {
        out.U32(uint32_t(plan.edits.size()));
        for (const Edit& edit : plan.edits) {
            TimeField(out, longForm, uint64_t(edit.trackDuration));
            // In the short form the cast keeps the low 32 bits, so −1 becomes 0xFFFFFFFF, which
            // reads back as −1. The signed range check in PlanTrack ensures that no other value is
            // cut. The rate below takes 32 bits in both forms.
            TimeField(out, longForm, uint64_t(edit.mediaTime));
            out.U32(uint32_t(edit.rate));
        }
    });
}

void WriteEdts(AtomBuffer& out, const TrackPlan& plan) {
    // An edit list is optional, so a track without edits gets no `edts` at all; fragmented plans
    // end here.
    if (plan.edits.empty()) return;
    out.Atom(FourCC("edts"), [&] { WriteElst(out, plan); });
}

void WriteTkhd(AtomBuffer& out, const TrackRecord& track, const TrackPlan& plan) {
    constexpr uint32_t kEnabled = 0x1, kInMovie = 0x2, kInPreview = 0x4, kInPoster = 0x8;
    const bool longForm = plan.longTrackHeader;
    const uint32_t flags = (track.enabled ? kEnabled : 0) | kInMovie | kInPreview | kInPoster;
    out.FullAtom(FourCC("tkhd"), longForm ? 1 : 0, flags, [&] {
        TimeField(out, longForm, track.creationTime);
        TimeField(out, longForm, track.modificationTime);
        out.U32(track.id);
        out.U32(0);
        TimeField(out, longForm, uint64_t(plan.duration));
        out.Zeros(8);
        out.U16(0);  // layer
        out.U16(0);  // alternate group
        out.U16(uint16_t(track.volume));
        out.U16(0);
        WriteMatrix(out);
        out.U32(uint32_t(track.width));
        out.U32(uint32_t(track.height));
    });
}

void WriteTrak(AtomBuffer& out, const TrackRecord& track, const MediaKind& kind, const TrackPlan& plan) {
    out.Atom(FourCC("trak"), [&] {
        WriteTkhd(out, track, plan);
        WriteEdts(out, plan);
        WriteMdia(out, track, kind, plan);
    });
}

// Every track may have fragments, each of whose samples says all about itself.
void WriteMvex(AtomBuffer& out, const std::vector<const TrackRecord*>& tracks) {
    out.Atom(FourCC("mvex"), [&] {
        for (const TrackRecord* track : tracks) {
            out.FullAtom(FourCC("trex"), 0, 0, [&] {
                out.U32(track->id);
                // Index 1 exists for every track, because WriteStsd writes at least one
                // description.
                out.U32(1);  // description index
                out.U32(0);  // duration, size and flags: each fragment gives its own
                out.U32(0);
                out.U32(0);
            });
        }
    });
}

void WriteMvhd(AtomBuffer& out, const MovieRecord& movie, const MoviePlan& plan) {
    const bool longForm = plan.longMovieHeader;
    out.FullAtom(FourCC("mvhd"), longForm ? 1 : 0, 0, [&] {
        TimeField(out, longForm, movie.creationTime);
        TimeField(out, longForm, movie.modificationTime);
        out.U32(uint32_t(movie.timeScale));
        TimeField(out, longForm, uint64_t(plan.duration));
        out.U32(0x10000);  // preferred rate 1.0
        out.U16(0x100);    // preferred volume 1.0
        out.Zeros(10);
        WriteMatrix(out);
        out.Zeros(6 * 4);  // preview, poster, selection and current times
        out.U32(movie.nextTrackId);
    });
}

// Planning runs over all tracks before anything is written, since `mvhd` comes first and needs the
// longest duration. `described` may be null; otherwise entries are appended to what it already
// holds.
void WriteMoovOf(AtomBuffer& out, const MovieRecord& movie, bool fragmented, const ChunkOffsets* moved,
                 std::vector<DescribedTrack>* described) {
    // A track that never got a media has nothing a reader could use.
    std::vector<const TrackRecord*> written;
    std::vector<TrackPlan> plans;
    for (const auto& track : movie.tracks) {
        // Leaving out types without a row here is what allows KindOf to be dereferenced unchecked
        // when the tracks are written.
        if (track->media == nullptr || KindOf(track->media->mediaType) == nullptr) continue;
        // `written` and `plans` grow together, so index i means the same track in both; the
        // pointers are borrowed from the movie.
        written.push_back(track.get());
        plans.push_back(PlanTrack(*track, fragmented, moved));
        if (described != nullptr) {
            const size_t count = std::max<size_t>(1, track->media->descriptions.size());
            described->push_back(DescribedTrack{track->id, uint32_t(count)});
        }
    }
    const MoviePlan plan = PlanMovie(movie, plans);
    out.Atom(FourCC("moov"), [&] {
        WriteMvhd(out, movie, plan);
        for (size_t i = 0; i < written.size(); ++i) {
            WriteTrak(out, *written[i], *KindOf(written[i]->media->mediaType), plans[i]);
        }
        // `mvex` announces the fragments and names tracks by id, so it covers just those written
        // above.
        if (fragmented) WriteMvex(out, written);
    });
}

}  // namespace

// Media that `moved` does not list keep the offsets from their sample tables, as do all of them
// when it is null.
void WriteMoov(AtomBuffer& out, const MovieRecord& movie, const ChunkOffsets* moved) {
    WriteMoovOf(out, movie, false, moved, nullptr);
}

// Passes no moved offsets, since this form lists no chunks.
void WriteFragmentedMoov(AtomBuffer& out, const MovieRecord& movie, std::vector<DescribedTrack>* described) {
    WriteMoovOf(out, movie, true, nullptr, described);
}

}  // namespace kest::engine::movie_file
