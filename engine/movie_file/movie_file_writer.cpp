#include "engine/movie_file/movie_file_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/files/file_open.h"
#include "engine/movie_file/movie_atoms.h"
#include "engine/movie_file/quicktime_atoms.h"
#include "engine/samples/unlanded_samples.h"

namespace kest::engine::movie_file {
namespace {

constexpr int64_t kAtomHeader = 8;
constexpr int64_t kWideOffset = 20;                        // after `ftyp`
constexpr int64_t kMdatOffset = kWideOffset + kAtomHeader;  // after `wide`

// A fragment lasts at most the longest span of any track whatever its key
// frames (kFragmentSeconds and the shortest span: see the header). The bytes
// bound keeps every offset within a fragment 32-bit.
constexpr double kLongestFragmentSeconds = 4.0;
// The frames on their way count toward a fragment's second, so they may make
// no more than that themselves.
static_assert(samples::kMostUnlandedSeconds <= kFragmentSeconds);
constexpr int64_t kLargestFragmentBytes = int64_t(1) << 30;
// A movie laid out again is copied this much at a time, to a file whose
// samples start after `ftyp`, `wide` and the `mdat` header.
constexpr size_t kCopyPiece = size_t(8) << 20;
constexpr int64_t kLaidOutDataStart = kMdatOffset + kAtomHeader;
// Room for the movie atom fragments are read by, so that it is rewritten in
// place as tracks and descriptions come (a sound track taken from another
// movie, a description that replaces a placeholder): first before any sample,
// then, when it outgrows that, after a fragment, with this much to grow into.
constexpr int64_t kFirstMoovRoom = 4096;
constexpr int64_t kMoovGrowth = 1536;

// The `mdat` header for data ending at `dataEnd`: 32-bit at its own place, or
// 64-bit (size field 1) spread over the `wide` placeholder before it.
AtomBuffer MdatHeader(int64_t dataEnd, int64_t* at) {
    AtomBuffer header;
    const int64_t size32 = dataEnd - kMdatOffset;
    if (size32 <= int64_t(std::numeric_limits<uint32_t>::max())) {
        *at = kMdatOffset;
        header.U32(uint32_t(size32));
        header.Type(FourCC("mdat"));
    } else {
        *at = kWideOffset;
        header.U32(1);
        header.Type(FourCC("mdat"));
        header.U64(uint64_t(dataEnd - kWideOffset));
    }
    return header;
}

// An `mdat` whose size is 0 runs to the end of the file: the open fragment's.
AtomBuffer OpenMdatHeader() {
    AtomBuffer header;
    header.U32(0);
    header.Type(FourCC("mdat"));
    return header;
}

// What a movie laid out again begins with until it is whole: `ftyp`,
// `wide` and an `mdat` header whose size is not written yet.
AtomBuffer LaidOutOpening() {
    AtomBuffer opening;
    WriteFtyp(opening);
    WriteWide(opening);
    opening.Bytes(OpenMdatHeader().Data().data(), kAtomHeader);
    return opening;
}

// Whether `now` describes every track and description `before` did: fragments
// already written refer to them.
bool DescribesAll(const std::vector<DescribedTrack>& now, const std::vector<DescribedTrack>& before) {
    return std::all_of(before.begin(), before.end(), [&](const DescribedTrack& old) {
        return std::any_of(now.begin(), now.end(), [&](const DescribedTrack& track) {
            return track.trackId == old.trackId && track.descriptionCount >= old.descriptionCount;
        });
    });
}

// What the fragments' movie atom says, in one number: it is built again only when this changes.
uint64_t ShapeOf(const MovieRecord& movie) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    for (const auto& track : movie.tracks) {
        mix(track->id);
        mix(uint64_t(uint32_t(track->width)) << 32 | uint32_t(track->height));
        if (track->media == nullptr) continue;
        mix(track->media->mediaType);
        mix(uint64_t(track->media->timeScale));
        for (const auto& description : track->media->descriptions) {
            mix(description.record.size());
            for (uint8_t byte : description.record) mix(byte);
        }
    }
    return hash;
}

}  // namespace

OSErr MovieFileWriter::Create(const std::string& path, bool replace,
                              std::unique_ptr<MovieFileWriter>* writer) {
    std::unique_ptr<OutputFile> file;
    if (const OSErr err = OutputFile::Create(path, replace, &file); err != noErr) return err;

    AtomBuffer opening;
    WriteFtyp(opening);
    WriteWide(opening);
    OSErr err = int64_t(opening.Size()) == kMdatOffset ? file->WriteAt(0, opening.Data().data(), opening.Size())
                                                       : ioErr;
    std::unique_ptr<MovieFileWriter> made(new MovieFileWriter(std::move(file)));
    made->dataEnd_ = kMdatOffset;
    // A movie atom, of no tracks yet, before the first sample: a writer that
    // dies before its first fragment still leaves a movie any reader opens.
    if (err == noErr) err = made->DescribeTracks(MovieRecord{});
    const AtomBuffer mdat = OpenMdatHeader();
    if (err == noErr) err = made->file_->WriteAt(made->dataEnd_, mdat.Data().data(), mdat.Size());
    if (err == noErr) err = made->file_->Flush();
    if (err != noErr) {
        made->file_->Discard();
        return err;
    }
    // A new layout whose writer died has nothing the movie it was made from
    // lacks; where it had a name (on a system that makes no unnamed files),
    // it is cleared by the next writer in its folder.
    RemoveAbandonedFilesBeside(made->file_->Destination(), LaidOutOpening().Data());
    made->fragmentHeaderAt_ = made->dataEnd_;
    made->dataEnd_ += int64_t(mdat.Size());
    made->fragmentStart_ = made->dataEnd_;
    *writer = std::move(made);
    return noErr;
}

bool MovieFileWriter::FragmentEndsBefore(const MediaRecord& media, const SampleRun& run) const {
    if (!fragmenting_ || fragment_.Empty()) return false;
    if (dataEnd_ - fragmentStart_ >= kLargestFragmentBytes) return true;
    if (fragment_.LongestSeconds() >= kLongestFragmentSeconds) return true;
    const uint32_t track = media.track->id;
    if (media.mediaType == VideoMediaType && run.sync && media.timeScale > 0) {
        const double landed = fragment_.TrackSeconds(track);
        const double onTheirWay = OnTheirWaySeconds(media);
        if (landed >= kFragmentSeconds) return true;
        if (landed >= kShortestFragmentSeconds && landed + onTheirWay >= kFragmentSeconds) return true;
    }
    // Samples of another time (sound dubbed after the pictures) start a fragment of their own.
    if (!fragment_.Holds(track) && media.timeScale > 0) {
        const double startsAt = double(media.samples.Duration()) / media.timeScale;
        if (std::abs(startsAt - fragment_.StartSeconds()) >= kFragmentSeconds) return true;
    }
    return false;
}

OSErr MovieFileWriter::DescribeTracks(const MovieRecord& movie) {
    const uint64_t shape = ShapeOf(movie);
    if (fragmentedMoovAt_ != 0 && shape == describedShape_) return noErr;
    bool relocate = false;
    AtomBuffer& moov = moovScratch_;
    std::vector<DescribedTrack>& described = describedScratch_;
    moov.Clear();
    described.clear();
    WriteFragmentedMoov(moov, movie, &described);
    const int64_t size = int64_t(moov.Size());
    if (fragmentedMoovAt_ != 0) {
        if (moov.Data() == fragmentedMoov_) return noErr;
        if (!DescribesAll(described, described_)) return noErr;
        // What outgrows its room goes after the fragment, with room of its
        // own; the old one is freed once the fragment shows.
        relocate = size != fragmentedMoovRoom_ && size + kAtomHeader > fragmentedMoovRoom_;
    }
    const int64_t room = fragmentedMoovAt_ != 0 && !relocate ? fragmentedMoovRoom_
                         : fragmentedMoovAt_ == 0         ? std::max(kFirstMoovRoom, size + kAtomHeader)
                                                          : size + kMoovGrowth;
    AtomBuffer region;
    region.Bytes(moov.Data().data(), moov.Size());
    if (room > size) {
        region.U32(uint32_t(room - size));
        region.Type(FourCC("free"));
        region.Zeros(size_t(room - size - kAtomHeader));
    }
    const int64_t at = fragmentedMoovAt_ != 0 && !relocate ? fragmentedMoovAt_ : dataEnd_;
    if (const OSErr err = file_->WriteAt(at, region.Data().data(), region.Size()); err != noErr) return err;
    if (relocate) {
        retiredMoovAt_ = fragmentedMoovAt_;
        fragmentedMoovAt_ = 0;
    }
    if (fragmentedMoovAt_ == 0) {
        fragmentedMoovAt_ = at;
        fragmentedMoovRoom_ = room;
        dataEnd_ += room;
    }
    fragmentedMoov_ = moov.Data();
    described_ = described;
    describedShape_ = shape;
    return noErr;
}

OSErr MovieFileWriter::EndFragment(const MovieRecord& movie) {
    // In this order, so that a reader never sees an index before what it
    // refers to: the movie atom, the fragment's index and the next
    // fragment's `mdat`, the size that makes them part of the file.
    const int64_t samplesEnd = dataEnd_;
    if (const OSErr err = DescribeTracks(movie); err != noErr) return err;
    AtomBuffer& moof = moofScratch_;
    moof.Clear();
    fragment_.WriteMoof(moof, ++fragmentsWritten_, fragmentStart_, described_);
    // The next fragment's `mdat` goes with the index, in one write: the open
    // `mdat` before them still runs to the end of the file and hides both.
    const int64_t moofAt = dataEnd_;
    const size_t moofSize = moof.Size();
    const AtomBuffer next = OpenMdatHeader();
    moof.Bytes(next.Data().data(), next.Size());
    if (const OSErr err = file_->WriteAt(moofAt, moof.Data().data(), moof.Size()); err != noErr) return err;
    dataEnd_ += int64_t(moof.Size());
    AtomBuffer size;
    size.U32(uint32_t(samplesEnd - fragmentHeaderAt_));
    if (const OSErr err = file_->WriteAt(fragmentHeaderAt_, size.Data().data(), size.Size()); err != noErr) {
        return err;
    }
    if (retiredMoovAt_ != 0) {
        AtomBuffer freed;
        freed.Type(FourCC("free"));
        if (const OSErr err = file_->WriteAt(retiredMoovAt_ + 4, freed.Data().data(), freed.Size()); err != noErr) {
            return err;
        }
        retiredMoovAt_ = 0;
    }
    fragmentHeaderAt_ = moofAt + int64_t(moofSize);
    fragmentStart_ = dataEnd_;
    ended_.clear();
    for (const auto& track : movie.tracks) {
        if (track->media == nullptr) continue;
        const double seconds = fragment_.TrackSeconds(track->id);
        ended_.push_back({track->id, seconds, seconds + OnTheirWaySeconds(*track->media)});
    }
    fragment_.Clear();
    lastMediaSerial_ = 0;  // the index lies between this chunk and the next
    // The fragment goes to the system as soon as the file's thread reaches
    // it, gathered small writes and all, and the samples after it go on
    // meanwhile: waiting for it here would hold the next frame back every
    // second. Until it is there a writer that dies loses it too, so only a
    // few more samples are taken in meanwhile (HandedOver).
    behind_ = true;
    return file_->FlushBehind();
}

OSErr MovieFileWriter::HandedOver(const MediaRecord& media) {
    if (!behind_) return noErr;
    if (file_->FlushedBehind()) {
        behind_ = false;
        return noErr;
    }
    const uint32_t track = media.track != nullptr ? media.track->id : 0;
    const auto ended = std::find_if(ended_.begin(), ended_.end(),
                                    [&](const EndedTrack& each) { return each.trackId == track; });
    if (ended != ended_.end() && media.timeScale > 0) {
        // Usually the file's thread is there long before this: at most two
        // writes go in front of it (OutputFile bounds them).
        const double atRisk = ended->seconds + OpenSeconds(media) + OnTheirWaySeconds(media);
        if (atRisk <= std::max(kMostAtRiskSeconds, ended->atRisk)) return noErr;
    }
    behind_ = false;
    return file_->AwaitFlushBehind();
}

// The most a chunk of the media lasts, in its units.
int64_t ChunkLimit(const MediaRecord& media) {
    if (media.timeScale <= 0) return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(1, int64_t(kChunkSeconds * media.timeScale));
}

uint32_t MovieFileWriter::SamplesInOneChunk(const MediaRecord& media, const SampleRun& run) const {
    if (run.duration == 0 || run.count == 0) return run.count;
    const int64_t limit = ChunkLimit(media);
    if (lastMediaSerial_ == media.serial) {
        const int64_t room = (limit - chunkDuration_) / run.duration;
        if (room >= 1) return uint32_t(std::min<int64_t>(run.count, room));
    }
    return uint32_t(std::clamp<int64_t>(limit / run.duration, 1, run.count));
}

OSErr MovieFileWriter::LandSamples(const MediaRecord& media, const void* bytes, size_t size, const SampleRun& run,
                                   uint32_t descriptionIndex, Placement* placement,
                                   std::shared_ptr<const void> keepAlive) {
    if (FragmentEndsBefore(media, run)) {
        if (const OSErr err = EndFragment(*media.track->movie); err != noErr) return err;
    }
    if (const OSErr err = file_->WriteAt(dataEnd_, bytes, size, std::move(keepAlive)); err != noErr) return err;
    placement->offset = dataEnd_;
    movieWritten_ = false;  // the movie atom there is now out of date
    const int64_t duration = int64_t(run.count) * run.duration;
    placement->continuesChunk = lastMediaSerial_ == media.serial && chunkDuration_ + duration <= ChunkLimit(media);
    chunkDuration_ = placement->continuesChunk ? chunkDuration_ + duration : duration;
    if (fragmenting_) {
        fragment_.Add(media.track->id, media.timeScale, descriptionIndex, dataEnd_, run, media.samples.Duration());
    }
    dataEnd_ += int64_t(size);
    lastMediaSerial_ = media.serial;
    return noErr;
}

OSErr MovieFileWriter::CheckRoom(uint64_t coming) {
    if (full_) return dskFulErr;
    uint64_t waiting = 0;
    if (const OSErr err = file_->Backlog(&waiting); err != noErr) return err;
    const std::optional<uint64_t> free = FreeSpace(waiting + coming);
    const std::optional<uint64_t> largest = LargestFileSize();
    const bool room = (!free || *free >= waiting + coming) && (!largest || *largest >= uint64_t(dataEnd_) + coming);
    if (room) return noErr;
    full_ = true;
    NoteFailure(dskFulErr);
    return dskFulErr;
}

std::optional<uint64_t> MovieFileWriter::FreeSpace(uint64_t needed) {
    // Each asking may cross a network, so while the space is far beyond what
    // is on its way the volume is asked again only every so often (the
    // writes since are taken off its last answer meanwhile).
    constexpr auto kAskingEvery = std::chrono::milliseconds(250);
    constexpr uint64_t kFarBeyond = uint64_t(64) << 20;
    const auto now = std::chrono::steady_clock::now();
    if (freeAsked_ && now - *freeAsked_ < kAskingEvery) {
        const uint64_t written = uint64_t(dataEnd_ - dataEndAtAsking_);
        const uint64_t left = free_ > written ? free_ - written : 0;
        if (left > 4 * needed + kFarBeyond) return left;
    }
    const std::optional<uint64_t> free = file_->FreeSpace();
    if (!free) return std::nullopt;
    free_ = *free;
    freeAsked_ = now;
    dataEndAtAsking_ = dataEnd_;
    return free_;
}

OSErr MovieFileWriter::WriteMovie(const MovieRecord& movie) {
    // The movie atom goes in first, out of sight in the open fragment's
    // `mdat`; the one write of the header then shows it and hides every
    // fragment, so a writer that dies between the two leaves a movie in
    // fragments, and one that dies after, the finished movie.
    // The last samples first make a fragment of their own: a writer that
    // dies from here on loses none.
    if (fragmenting_ && !fragment_.Empty()) {
        if (OSErr err = EndFragment(movie); err != noErr) return err;
    }
    int64_t headerAt = 0;
    const AtomBuffer header = MdatHeader(dataEnd_, &headerAt);
    AtomBuffer moov;
    WriteMoov(moov, movie);
    if (OSErr err = file_->WriteAt(dataEnd_, moov.Data().data(), moov.Size()); err != noErr) return err;
    if (OSErr err = file_->WriteAt(headerAt, header.Data().data(), header.Size()); err != noErr) return err;
    if (OSErr err = file_->Truncate(dataEnd_ + int64_t(moov.Size())); err != noErr) return err;
    // Data added after this overwrites the movie atom, so it starts a new chunk.
    fragmenting_ = false;
    fragment_.Clear();
    lastMediaSerial_ = 0;
    movieWritten_ = true;
    relayout_.reset();
    if (!InTimeOrder(movie)) {
        auto relayout = std::make_unique<Relayout>();
        relayout->layout = PlanTimeOrder(movie, kLaidOutDataStart);
        AtomBuffer laidMoov;
        WriteMoov(laidMoov, movie, &relayout->layout.moved);
        relayout->moov = laidMoov.Data();
        relayout_ = std::move(relayout);
    }
    return noErr;
}

OSErr MovieFileWriter::WriteInTimeOrder(std::unique_ptr<OutputFile>* laid) {
    const TimeOrderLayout& layout = relayout_->layout;
    if (const OSErr err = OutputFile::CreateUnnamedReplacement(file_->Destination(), laid); err != noErr) return err;
    OutputFile& out = **laid;
    const AtomBuffer opening = LaidOutOpening();
    if (const OSErr err = out.WriteAt(0, opening.Data().data(), opening.Size()); err != noErr) return err;
    if (int64_t(opening.Size()) != kLaidOutDataStart) return ioErr;
    int64_t to = kLaidOutDataStart;
    for (const ByteRange& range : layout.copies) {
        for (int64_t done = 0; done < range.size;) {
            const size_t piece = size_t(std::min<int64_t>(range.size - done, int64_t(kCopyPiece)));
            // Each piece is written from where it was read, while the next is read.
            auto bytes = std::make_shared<std::vector<uint8_t>>(piece);
            if (const OSErr err = file_->ReadAt(range.from + done, bytes->data(), piece); err != noErr) return err;
            if (const OSErr err = out.WriteAt(to, bytes->data(), piece, bytes); err != noErr) return err;
            done += int64_t(piece);
            to += int64_t(piece);
        }
    }
    if (to != layout.dataEnd) return paramErr;
    if (const OSErr err = out.WriteAt(to, relayout_->moov.data(), relayout_->moov.size()); err != noErr) return err;
    int64_t headerAt = 0;
    const AtomBuffer header = MdatHeader(layout.dataEnd, &headerAt);
    if (const OSErr err = out.WriteAt(headerAt, header.Data().data(), header.Size()); err != noErr) return err;
    return out.Flush();
}

OSErr MovieFileWriter::SwitchTo(std::unique_ptr<OutputFile> laid) {
    if (file_->Replaces()) {
        // This file is itself beside the one it replaces: it makes way once
        // the new layout is in that one's place.
        if (laid->Close(true) == noErr) {
            file_->Discard();
            return failure_;
        }
        laid->Discard();
        const OSErr closed = file_->Close(true);
        return closed != noErr ? closed : failure_;
    }
    // Not every system renames over a file still open: this one closes first,
    // whole. A new layout that cannot take its place leaves it so.
    const OSErr closed = file_->Close(true);
    if (laid->Close(true) != noErr) laid->Discard();
    return closed != noErr ? closed : failure_;
}

OSErr MovieFileWriter::Close() {
    if (movieWritten_ && relayout_ != nullptr) {
        std::unique_ptr<OutputFile> laid;
        if (WriteInTimeOrder(&laid) == noErr) return SwitchTo(std::move(laid));
        if (laid != nullptr) laid->Discard();
    }
    const OSErr closed = file_->Close(movieWritten_);
    return closed != noErr ? closed : failure_;
}

}  // namespace kest::engine::movie_file
