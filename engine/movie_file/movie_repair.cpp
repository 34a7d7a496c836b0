/*
 * Rebuilds an ordinary movie from a fragmented one whose writing stopped early. The movie atom
 * supplies the tracks and their sample defaults; each `moof` after it is read into placed runs,
 * which are entered into a movie record until an index cannot be read. The output is a copy of the
 * input up to the end of the last good fragment, with one `mdat` header laid over its start and a
 * new movie atom at its end. Bytes keep their offsets in the copy, so the sample positions read
 * from the fragments stay true.
 */
#include "engine/movie_file/movie_repair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/files/file_open.h"
#include "engine/import/atom_reader.h"
#include "engine/import/movie_header.h"
#include "engine/import/sample_descriptions.h"
#include "engine/movie/movie_records.h"
#include "engine/movie_file/atom_buffer.h"
#include "engine/movie_file/movie_atoms.h"

namespace kest::engine::movie_file {
namespace {

// A movie atom or fragment index larger than this is not one to trust with memory.
constexpr uint64_t kLargestIndexAtom = uint64_t(256) << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHolder = std::unique_ptr<std::FILE, FileCloser>;

bool Seek(std::FILE* file, int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, offset, SEEK_SET) == 0;
#else
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
#endif
}

// A short read counts as failure, so callers never see a partly filled buffer as good.
bool ReadAt(std::FILE* file, int64_t offset, void* into, size_t size) {
    return Seek(file, offset) && std::fread(into, 1, size, file) == size;
}

// Leaves the file position at the end, which does no harm because the later reads seek first.
// Returns a negative value on failure.
int64_t SizeOf(std::FILE* file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(file));
#endif
}

using import::Atom;
using import::ForEachChild;
using import::Reader;

// ---- the file's top level ---------------------------------------------------------

struct TopAtom {
    OSType type;
    int64_t offset;
    // Counts the header too, so offset + size is where the next atom starts.
    int64_t size;
    int64_t headerSize;
};

// The top-level atoms a reader sees, up to the open fragment's `mdat` (size
// 0: to the end of the file) or the first atom the file does not hold whole.
std::vector<TopAtom> TopLevel(std::FILE* file, int64_t fileSize) {
    std::vector<TopAtom> atoms;
    int64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t bytes[16];
        if (!ReadAt(file, at, bytes, 8)) break;
        Reader header(bytes, 8);
        uint64_t size = header.U32();
        const OSType type = header.U32();
        int64_t headerSize = 8;
        // A size of 1 means the true size follows the type as 64 bits, making the header 16 bytes
        // long.
        if (size == 1) {
            if (fileSize - at < 16 || !ReadAt(file, at + 8, bytes + 8, 8)) break;
            Reader large(bytes + 8, 8);
            size = large.U64();
            headerSize = 16;
        }
        // Compares with the bytes left instead of adding to `at`, so a huge 64-bit size cannot
        // overflow. It also ensures that a listed atom is at least as long as its header, which
        // keeps the body size in BodyOf from going negative.
        if (size == 0 || size < uint64_t(headerSize) || size > uint64_t(fileSize - at)) break;
        atoms.push_back(TopAtom{type, at, int64_t(size), headerSize});
        at += int64_t(size);
    }
    return atoms;
}

// Gives nothing when the body is over the limit or cannot be read in full; an atom that is all
// header gives an empty vector.
std::optional<std::vector<uint8_t>> BodyOf(std::FILE* file, const TopAtom& atom) {
    const int64_t size = atom.size - atom.headerSize;
    if (uint64_t(size) > kLargestIndexAtom) return std::nullopt;
    std::vector<uint8_t> body(static_cast<size_t>(size));
    if (!ReadAt(file, atom.offset + atom.headerSize, body.data(), body.size())) return std::nullopt;
    return body;
}

// ---- fragment indexes -------------------------------------------------------------

// What a track's samples are when a fragment does not say (`trex`).
struct TrackDefaults {
    uint32_t trackId = 0;
    uint32_t descriptionIndex = 1;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

std::vector<TrackDefaults> ReadTrackDefaults(const std::vector<uint8_t>& moovBody) {
    std::vector<TrackDefaults> defaults;
    ForEachChild(moovBody.data(), moovBody.size(), [&](const Atom& child) {
        if (child.type != FourCC("mvex")) return;
        ForEachChild(child.body, child.size, [&](const Atom& trex) {
            if (trex.type != FourCC("trex")) return;
            Reader in(trex.body, trex.size);
            in.U32();  // version, flags
            TrackDefaults track;
            track.trackId = in.U32();
            track.descriptionIndex = in.U32();
            track.duration = in.U32();
            track.size = in.U32();
            track.flags = in.U32();
            // Checked once after all the fields: a `trex` that is cut short is dropped whole, and
            // its track falls back to the plain TrackDefaults.
            if (!in.Overrun()) defaults.push_back(track);
        });
    });
    return defaults;
}

// Samples of one track lying back to back, all alike.
struct PlacedSamples {
    uint32_t trackId;
    uint32_t descriptionIndex;
    int64_t offset;
    uint32_t count;
    uint32_t size;
    uint32_t duration;
    bool sync;
};

constexpr uint32_t kNonSyncSample = 0x10000;  // in a sample's flags

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x1;
constexpr uint32_t kDescriptionIndexGiven = 0x2;
constexpr uint32_t kDefaultDurationGiven = 0x8;
constexpr uint32_t kDefaultSizeGiven = 0x10;
constexpr uint32_t kDefaultFlagsGiven = 0x20;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;
// trun flags
constexpr uint32_t kDataOffsetGiven = 0x1;
constexpr uint32_t kFirstSampleFlagsGiven = 0x4;
constexpr uint32_t kSampleDurationGiven = 0x100;
constexpr uint32_t kSampleSizeGiven = 0x200;
constexpr uint32_t kSampleFlagsGiven = 0x400;
constexpr uint32_t kCompositionOffsetGiven = 0x800;

// The two problems end differently: kMalformed stops at that fragment and keeps those before it,
// while kReordered refuses the whole repair.
enum class IndexProblem { kNone, kMalformed, kReordered };

// Joins samples to the last run when they are alike and start where it ends. Three samples of 100
// bytes at 1000 end at 1300, so a fourth like them at 1300 makes the count 4, and one at 1400
// starts a new run.
void AddPlaced(std::vector<PlacedSamples>& placed, const PlacedSamples& samples) {
    if (!placed.empty()) {
        PlacedSamples& last = placed.back();
        if (last.trackId == samples.trackId && last.descriptionIndex == samples.descriptionIndex &&
            last.size == samples.size && last.duration == samples.duration && last.sync == samples.sync &&
            last.offset + int64_t(last.count) * last.size == samples.offset) {
            last.count += samples.count;
            return;
        }
    }
    placed.push_back(samples);
}

// One `traf`: its samples, read against the track's defaults. `base` is where
// offsets count from when the fragment gives none (updated to the end of its data).
IndexProblem ReadTrackFragment(const Atom& traf, const std::vector<TrackDefaults>& defaults, int64_t moofStart,
                               int64_t& implicitBase, std::vector<PlacedSamples>& placed) {
    TrackDefaults usual;
    bool headerSeen = false;
    int64_t base = 0;
    int64_t next = 0;  // where a `trun` without a data offset starts
    IndexProblem problem = IndexProblem::kNone;
    ForEachChild(traf.body, traf.size, [&](const Atom& child) {
        // Returning from the callback leaves only the callback, not the walk over the children, so
        // each later child has to be turned away here.
        if (problem != IndexProblem::kNone) return;
        Reader in(child.body, child.size);
        if (child.type == FourCC("tfhd")) {
            const uint32_t flags = in.U32() & 0xFFFFFF;
            const uint32_t trackId = in.U32();
            const auto known = std::find_if(defaults.begin(), defaults.end(),
                                            [&](const TrackDefaults& d) { return d.trackId == trackId; });
            // Starts from the `trex` values, which the `tfhd` fields then override one by one. The
            // id is set again afterwards because a track without a `trex` gets a blank
            // TrackDefaults.
            usual = known != defaults.end() ? *known : TrackDefaults{};
            usual.trackId = trackId;
            // An explicit offset wins over the moof-start flag, and without either the data is
            // taken to follow what was read last. The optional fields after it have to be read in
            // this order, as each read moves the reader on.
            base = (flags & kBaseDataOffset) ? int64_t(in.U64()) : (flags & kDefaultBaseIsMoof) ? moofStart
                                                                                               : implicitBase;
            if (flags & kDescriptionIndexGiven) usual.descriptionIndex = in.U32();
            if (flags & kDefaultDurationGiven) usual.duration = in.U32();
            if (flags & kDefaultSizeGiven) usual.size = in.U32();
            if (flags & kDefaultFlagsGiven) usual.flags = in.U32();
            if (in.Overrun() || base < 0) problem = IndexProblem::kMalformed;
            headerSeen = true;
            next = base;
            return;
        }
        if (child.type != FourCC("trun")) return;
        if (!headerSeen) {
            problem = IndexProblem::kMalformed;
            return;
        }
        const uint32_t flags = in.U32() & 0xFFFFFF;
        const uint32_t count = in.U32();
        int64_t at = next;
        // The data offset is signed and counts from `base`, not from the previous `trun`; data
        // that precedes its `moof` can so be reached with a negative value.
        if (flags & kDataOffsetGiven) at = base + int32_t(in.U32());
        const uint32_t firstFlags = (flags & kFirstSampleFlagsGiven) ? in.U32() : usual.flags;
        const int fieldsPerSample = ((flags & kSampleDurationGiven) ? 1 : 0) + ((flags & kSampleSizeGiven) ? 1 : 0) +
                                    ((flags & kSampleFlagsGiven) ? 1 : 0) +
                                    ((flags & kCompositionOffsetGiven) ? 1 : 0);
        // Makes sure the listed fields are all there before the loop reads them. For 10 samples
        // with duration and size, 10 * 4 * 2 = 80 bytes must remain. The product is taken in 64
        // bits so that a large count cannot wrap.
        if (in.Overrun() || at < 0 || uint64_t(count) * 4 * uint64_t(fieldsPerSample) > in.Remaining()) {
            problem = IndexProblem::kMalformed;
            return;
        }
        // True when one run can stand for the whole `trun`. Separate flags for the first sample do
        // not prevent that if it is the only sample or its flags equal the usual ones.
        const bool alike = (flags & (kSampleDurationGiven | kSampleSizeGiven | kSampleFlagsGiven)) == 0 &&
                           ((flags & kFirstSampleFlagsGiven) == 0 || count == 1 || firstFlags == usual.flags);
        if (alike && (flags & kCompositionOffsetGiven) == 0) {
            if (count > 0) {
                AddPlaced(placed, {usual.trackId, usual.descriptionIndex, at, count, usual.size, usual.duration,
                                   (firstFlags & kNonSyncSample) == 0});
            }
            at += int64_t(count) * usual.size;
        } else {
            // Each sample's fields are stored together as duration, size, flags, composition
            // offset, so the reads must keep this order even for values that end up replaced.
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t duration = (flags & kSampleDurationGiven) ? in.U32() : usual.duration;
                const uint32_t size = (flags & kSampleSizeGiven) ? in.U32() : usual.size;
                uint32_t sampleFlags = (flags & kSampleFlagsGiven) ? in.U32() : usual.flags;
                // The first-sample flags replace those of sample 0 only, typically to mark a key
                // frame ahead of frames that depend on it.
                if (i == 0 && (flags & kFirstSampleFlagsGiven)) sampleFlags = firstFlags;
                // Frames shown in another order than they are stored: the
                // plain movie this makes has no table for that.
                if ((flags & kCompositionOffsetGiven) && in.U32() != 0) {
                    problem = IndexProblem::kReordered;
                    return;
                }
                AddPlaced(placed, {usual.trackId, usual.descriptionIndex, at, 1, size, duration,
                                   (sampleFlags & kNonSyncSample) == 0});
                at += size;
            }
        }
        // A following `trun` without a data offset goes on from here, and so does the next `traf`
        // if it names no base.
        next = at;
        implicitBase = at;
    });
    return problem;
}

IndexProblem ReadFragment(const std::vector<uint8_t>& moofBody, int64_t moofStart,
                          const std::vector<TrackDefaults>& defaults, std::vector<PlacedSamples>& placed) {
    // The first `traf` without a base of its own counts from the start of the `moof`;
    // ReadTrackFragment moves this on for those after it.
    int64_t implicitBase = moofStart;
    IndexProblem problem = IndexProblem::kNone;
    ForEachChild(moofBody.data(), moofBody.size(), [&](const Atom& child) {
        if (problem == IndexProblem::kNone && child.type == FourCC("traf")) {
            problem = ReadTrackFragment(child, defaults, moofStart, implicitBase, placed);
        }
    });
    return problem;
}

// ---- the movie they make ------------------------------------------------------------

RepairReport Refused(RepairOutcome outcome, std::string why) {
    RepairReport report;
    report.outcome = outcome;
    report.why = std::move(why);
    return report;
}

// The tracks the movie atom describes, with no samples yet, as closing would have them.
std::unique_ptr<MovieRecord> MovieOf(const import::MovieHeader& header) {
    auto movie = std::make_unique<MovieRecord>();
    const uint64_t now = movie::CurrentMacTime();
    movie->timeScale = header.timeScale;
    movie->creationTime = movie->modificationTime = now;
    for (const import::TrackHeader& described : header.tracks) {
        // Tracks passed over here have no media record, so EnterFragment later drops their
        // samples.
        if (described.handler != VideoMediaType && described.handler != SoundMediaType) continue;
        // The time scale is a divisor in EditTracks and in the sound length, so it must be above
        // zero.
        if (described.mediaTimeScale <= 0) continue;
        auto track = std::make_unique<TrackRecord>();
        track->movie = movie.get();
        track->id = described.id;
        track->width = described.width;
        track->height = described.height;
        track->enabled = described.enabled;
        track->volume = described.handler == SoundMediaType ? 0x100 : 0;
        track->creationTime = track->modificationTime = now;
        track->media = std::make_unique<MediaRecord>();
        MediaRecord& media = *track->media;
        media.track = track.get();
        media.mediaType = described.handler;
        media.timeScale = described.mediaTimeScale;
        media.creationTime = media.modificationTime = now;
        for (const auto& entry : described.descriptionEntries) {
            auto description = import::DescriptionFromEntry(described.handler, entry);
            if (!description) break;  // later ones would shift in number
            media.descriptions.push_back(std::move(*description));
        }
        // Keeps the next id above every id taken over: tracks 1 and 4 leave it at 5 or more.
        movie->nextTrackId = std::max(movie->nextTrackId, track->id + 1);
        movie->tracks.push_back(std::move(track));
    }
    return movie;
}

MediaRecord* MediaOf(MovieRecord& movie, uint32_t trackId) {
    for (const auto& track : movie.tracks) {
        if (track->id == trackId) return track->media.get();
    }
    return nullptr;
}

// Enters a fragment's samples in file order, so that chunks run as they lie.
void EnterFragment(MovieRecord& movie, std::vector<PlacedSamples>& placed, int64_t dataEnd) {
    // Tracks come one after another in a `moof` although their data may be interleaved. The stable
    // sort keeps runs with equal offsets in the order they were read.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedSamples& a, const PlacedSamples& b) { return a.offset < b.offset; });
    const MediaRecord* lastMedia = nullptr;
    int64_t lastEnd = -1;
    for (const PlacedSamples& samples : placed) {
        MediaRecord* media = MediaOf(movie, samples.trackId);
        // Samples of a track or description the movie atom does not describe,
        // or lying outside the data kept, are not anything a reader can use.
        if (media == nullptr || samples.descriptionIndex == 0 ||
            samples.descriptionIndex > std::max<size_t>(1, media->descriptions.size()) || samples.size == 0 ||
            samples.offset + int64_t(samples.count) * samples.size > dataEnd) {
            continue;
        }
        // The last argument is true only if this run starts where the last entered one ended and
        // belongs to the same media. Video at 1000 to 1300 followed by sound at 1300 gives false,
        // and so does the first run of each fragment.
        media->samples.Append(samples.count, samples.size, samples.duration, samples.sync, samples.descriptionIndex,
                              samples.offset, media == lastMedia && samples.offset == lastEnd);
        lastMedia = media;
        lastEnd = samples.offset + int64_t(samples.count) * samples.size;
    }
}

// Each track shows its whole media from the movie's start, as the writer's close does.
void EditTracks(MovieRecord& movie) {
    for (const auto& track : movie.tracks) {
        const MediaRecord& media = *track->media;
        const int64_t duration = media.samples.Duration();
        // A track that got no samples, or whose samples last no time, is left without an edit.
        if (duration <= 0) continue;
        // Rounds up so that the edit does not cut off the end of the media. With 1001 units at
        // 30000 a second and a movie scale of 600, the exact length is 20.02 and the edit gets 21.
        const int64_t movieUnits = (duration * movie.timeScale + media.timeScale - 1) / media.timeScale;
        track->edits.push_back(movie::Edit{movieUnits, 0, fixed1});
    }
}

// ---- the finished file --------------------------------------------------------------

// The header that makes everything from `regionStart` to `dataEnd` one
// `mdat`: 32-bit at the region's start, or 64-bit over the `wide` before it.
AtomBuffer MdatHeader(int64_t wideAt, int64_t regionStart, int64_t dataEnd, int64_t* at) {
    AtomBuffer header;
    // Takes in the 8 header bytes at regionStart that the new header replaces, as an atom's size
    // counts its own header.
    const int64_t size = dataEnd - regionStart;
    if (size <= int64_t(std::numeric_limits<uint32_t>::max())) {
        *at = regionStart;
        header.U32(uint32_t(size));
        header.Type(FourCC("mdat"));
    } else {
        *at = wideAt >= 0 ? wideAt : regionStart;
        // Starting at the `wide` gives the 16-byte header its extra 8 bytes, and the size grows to
        // match. With `wide` at 20, the region at 28 and the data ending at 5000000028, the header
        // goes to 20 and says 5000000008.
        header.U32(1);
        header.Type(FourCC("mdat"));
        header.U64(uint64_t(dataEnd - *at));
    }
    return header;
}

// Copies the first `size` bytes to the same offsets, a megabyte at a time. Running out of input
// early is a failure, since the caller asks only for bytes it has found in the file.
bool CopyBytes(std::FILE* from, std::FILE* to, int64_t size) {
    std::vector<uint8_t> buffer(size_t(1) << 20);
    if (!Seek(from, 0) || !Seek(to, 0)) return false;
    for (int64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<int64_t>(int64_t(buffer.size()), size - done));
        if (std::fread(buffer.data(), 1, n, from) != n || std::fwrite(buffer.data(), 1, n, to) != n) return false;
        done += int64_t(n);
    }
    return true;
}

bool WriteAt(std::FILE* file, int64_t offset, const AtomBuffer& bytes) {
    return Seek(file, offset) && std::fwrite(bytes.Data().data(), 1, bytes.Size(), file) == bytes.Size();
}

}  // namespace

RepairReport RepairMovieFile(const std::string& damaged, const std::string& repaired) {
    const FileHolder in(OpenRegularFileForReading(damaged));
    if (in == nullptr) return Refused(RepairOutcome::kUnreadable, std::strerror(errno));
    const int64_t fileSize = SizeOf(in.get());
    if (fileSize < 0) return Refused(RepairOutcome::kUnreadable, "its size cannot be read");
    const std::vector<TopAtom> atoms = TopLevel(in.get(), fileSize);

    // A file cut off inside its movie atom ends up here too, because TopLevel lists only atoms
    // that are whole.
    const auto moovAt = std::find_if(atoms.begin(), atoms.end(), [](const TopAtom& a) { return a.type == FourCC("moov"); });
    if (moovAt == atoms.end()) {
        return Refused(RepairOutcome::kNotFragmented, "not a movie written in fragments: it has no movie atom");
    }
    const auto moovBody = BodyOf(in.get(), *moovAt);
    const auto header = moovBody ? import::ParseMovieAtomBody(moovBody->data(), moovBody->size()) : std::nullopt;
    if (!header) return Refused(RepairOutcome::kNotFragmented, "its movie atom cannot be read");
    if (!header->fragmented) {
        return Refused(RepairOutcome::kAlreadyFinished, "already a finished movie: nothing to repair");
    }

    std::unique_ptr<MovieRecord> movie = MovieOf(*header);
    const std::vector<TrackDefaults> defaults = ReadTrackDefaults(*moovBody);
    RepairReport report;
    // Moves forward only when a fragment's index has been read, so it marks the end of what is
    // kept.
    int64_t dataEnd = moovAt->offset + moovAt->size;
    std::vector<PlacedSamples> placed;
    // Fragments count only after the movie atom, since their samples are read against its tracks
    // and defaults.
    for (auto atom = moovAt + 1; atom != atoms.end(); ++atom) {
        if (atom->type != FourCC("moof")) continue;
        const auto body = BodyOf(in.get(), *atom);
        if (!body) break;
        // One vector serves all fragments. What a malformed index left in it never reaches the
        // movie, because the loop ends before EnterFragment.
        placed.clear();
        const IndexProblem problem = ReadFragment(*body, atom->offset, defaults, placed);
        if (problem == IndexProblem::kReordered) {
            return Refused(RepairOutcome::kUnsupported,
                           "its frames are shown in another order than stored: this cannot repair that");
        }
        if (problem == IndexProblem::kMalformed) break;
        // The `moof` follows its data, so its own offset is the limit for the samples it names.
        EnterFragment(*movie, placed, atom->offset);
        dataEnd = atom->offset + atom->size;
        ++report.fragments;
    }
    // Checked before the output is opened, so a file with nothing to recover leaves no new file
    // behind.
    if (report.fragments == 0) {
        return Refused(RepairOutcome::kNothingWhole,
                       "its writer stopped before the first fragment was whole: no frame or sound to recover");
    }
    EditTracks(*movie);
    for (const auto& track : movie->tracks) {
        const MediaRecord& media = *track->media;
        if (media.mediaType == VideoMediaType) report.videoSamples += media.samples.SampleCount();
        if (media.mediaType == SoundMediaType) {
            // Sound tracks play side by side, so the longest one is reported and not their sum,
            // whereas video samples are added up over all tracks.
            report.soundSeconds = std::max(report.soundSeconds, double(media.samples.Duration()) / media.timeScale);
        }
    }
    // For a file of 10000 bytes whose last good index ends at 9200, this is 800.
    report.bytesLeftOut = fileSize - dataEnd;

    // Everything after the file type (and the `wide` that may widen the
    // header) becomes the movie's data.
    int64_t regionStart = 0, wideAt = -1;
    // Only leading atoms are looked at. With an `ftyp` of 20 bytes and a `wide` at 20, wideAt
    // becomes 20 and regionStart 28; without a `wide`, wideAt stays -1 and the region starts at
    // 20.
    for (const TopAtom& atom : atoms) {
        if (atom.type == FourCC("ftyp")) {
            regionStart = atom.offset + atom.size;
        } else if (atom.type == FourCC("wide") && atom.size == 8 && atom.offset == regionStart) {
            wideAt = atom.offset;
            regionStart = atom.offset + atom.size;
        } else {
            break;
        }
    }
    int64_t headerAt = 0;
    const AtomBuffer mdat = MdatHeader(wideAt, regionStart, dataEnd, &headerAt);
    AtomBuffer moov;
    WriteMoov(moov, *movie);

    // The `x` asks for a file that does not exist yet, so an existing one is not overwritten.
    std::FILE* made = OpenFile(repaired, "wxb");
    if (made == nullptr) return Refused(RepairOutcome::kWriteFailed, std::strerror(errno));
    FileHolder out(made);
    // The copy has to come first, because the `mdat` header then replaces bytes that the copy
    // wrote. The movie atom goes to dataEnd, straight after the data.
    bool written = CopyBytes(in.get(), out.get(), dataEnd) && WriteAt(out.get(), headerAt, mdat) &&
                   WriteAt(out.get(), dataEnd, moov);
    const int error = errno;
    // The flush stands first in the condition so that it runs even after a failed write.
    written = std::fflush(out.get()) == 0 && written;
    // A failed close counts as a failed write, as buffered data may only reach the disk then.
    // release() hands the file over so that the holder does not close it a second time.
    if (std::fclose(out.release()) != 0) written = false;
    if (!written) {
        // The file is closed by now, which Windows generally needs before it can be removed. No
        // half-written movie stays behind under the new name.
        RemoveFile(repaired);
        return Refused(RepairOutcome::kWriteFailed, std::strerror(error != 0 ? error : EIO));
    }
    report.outcome = RepairOutcome::kRepaired;
    return report;
}

}  // namespace kest::engine::movie_file
