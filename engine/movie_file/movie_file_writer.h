// One movie file being written. While it is written the file is a movie in
// fragments that any reader opens up to its last whole fragment, so a writer
// that dies loses only the fragment it had open; when the movie is added, one
// write turns the file into a plain movie: `ftyp`, `wide`, one `mdat` holding
// every sample (and, out of sight, what only fragment readers needed), `moov`.
//
// While writing:
//   ftyp · wide · moov(tracks, `mvex`) · free · mdat(samples) · moof ·
//   mdat(samples) · moof · … · mdat(the open fragment's samples, to the end)
// Each `moof` follows the samples it indexes. The movie atom is there before
// the first sample, and is brought up to date in its room as tracks and
// descriptions come (one that outgrows it moves after a fragment). At the end
// the `mdat` header goes where the movie atom's was, so the one `mdat` holds
// everything from there on.
//
// Sample bytes reach the file in one place, LandSamples, strictly in the
// order they are handed over; a sample still being made elsewhere will be
// landed there too once it is done, so the order of the file stays the order
// of the calls. A chunk lasts at most kChunkSeconds. Where the order of the
// calls was not near enough to time order (time_order.h), Close writes the
// finished movie again beside the file, in time order, and puts it in the
// file's place: a writer that dies meanwhile leaves the movie as it was, and
// (where the system makes files without a name until they are whole) nothing
// of the new layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/output_file.h"
#include "engine/movie/movie_records.h"
#include "engine/movie_file/movie_fragments.h"
#include "engine/movie_file/time_order.h"

namespace kest::engine::movie_file {

// How much a writer that dies may lose: a fragment ends at the first key
// frame after kFragmentSeconds of a track's video. Frames handed over but
// still on their way (being made, or held back by their compressor) count
// toward that: they are lost with the open fragment, so the two together stay
// within it. A fragment holds at least kShortestFragmentSeconds all the same,
// so that they never make a fragment a frame. A fragment just ended is lost
// too until its bytes are with the system: meanwhile samples are taken in
// only while the three together last no longer than a fragment may (the
// second and the shortest fragment, or what they came to when it ended), and
// then the writer waits for it. So a writer killed at any moment loses at
// most one fragment: kFragmentSeconds and up to the next key frame (or the
// shortest fragment, when that is longer), and the frames of the call that
// went beyond (kFramesBeyondAFragment, with rounding).
inline constexpr double kFragmentSeconds = 1.0;
inline constexpr double kShortestFragmentSeconds = 0.25;
inline constexpr int kFramesBeyondAFragment = 2;
// The most a track's samples that a writer that dies would lose may last
// before the writer waits: those on their way and the open fragment, and a
// fragment just ended until it is with the system.
inline constexpr double kMostAtRiskSeconds = kFragmentSeconds + kShortestFragmentSeconds;

// Where a batch of samples went: its offset, and whether it directly follows
// the same media's previous bytes (so the batch extends that chunk).
struct Placement {
    int64_t offset = 0;
    bool continuesChunk = false;
};

class MovieFileWriter {
public:
    // Creates the file (replacing one already there when asked) and writes
    // its opening atoms. On failure nothing is left at the path.
    static OSErr Create(const std::string& path, bool replace, std::unique_ptr<MovieFileWriter>* writer);

    // How many of the run's samples go in one chunk: as many as the chunk at
    // hand still holds when it is the media's, else as many as a new one
    // holds; at least one.
    uint32_t SamplesInOneChunk(const MediaRecord& media, const SampleRun& run) const;

    // Writes the bytes of `run.count` samples of the media, of its description
    // `descriptionIndex`. Bytes that `keepAlive` keeps in place may be written
    // later from where they are.
    OSErr LandSamples(const MediaRecord& media, const void* bytes, size_t size, const SampleRun& run,
                      uint32_t descriptionIndex, Placement* placement, std::shared_ptr<const void> keepAlive = {});

    // Whether samples handed over now can still reach the disk, `coming`
    // bytes of them besides those written already and not yet with the
    // system: the error a write met, once one has; dskFulErr when the
    // volume's free space is less than all those bytes, or when they would
    // make the file larger than the system lets it be. Writes go behind, so
    // without this a full disk would be heard of only once the samples in
    // flight before it were written. Once full, the file takes no more.
    OSErr CheckRoom(uint64_t coming);
    // After samples of the media were handed over (landed or on their way):
    // once the track's samples a writer that dies would lose outlast a
    // fragment, waits until the fragment ended last is with the system, if
    // it is not yet, so that such a writer never loses two.
    OSErr HandedOver(const MediaRecord& media);
    // Seconds of the media's samples handed over but not landed yet.
    static double OnTheirWaySeconds(const MediaRecord& media) {
        return media.timeScale > 0 ? double(media.unlandedDuration) / media.timeScale : 0;
    }
    // Seconds of the media's samples in the fragment open (none once the movie is added).
    double OpenSeconds(const MediaRecord& media) const {
        return media.track != nullptr ? fragment_.TrackSeconds(media.track->id) : 0;
    }
    // Whether samples were refused so.
    bool Full() const { return full_; }

    // Sample bytes already landed, read back (for a movie being written that
    // is read before it is finished).
    OSErr ReadSampleBytes(int64_t offset, void* bytes, size_t size) {
        if (offset < 0 || offset + int64_t(size) > dataEnd_) return paramErr;
        return file_->ReadAt(offset, bytes, size);
    }

    // Writes the movie atom after the data, then makes the `mdat` hold
    // everything before it (64-bit through the `wide` placeholder when it
    // must). Samples added later go where the movie atom was, in no fragment;
    // adding the movie again puts it after them.
    OSErr WriteMovie(const MovieRecord& movie);

    // A failure met on the way that leaves the file incomplete (a sample that
    // could not be made, say) though every write went through: Close reports it.
    void NoteFailure(OSErr error) {
        if (failure_ == noErr) failure_ = error;
    }

    // The first error the file met, or else the first failure noted, if any,
    // whatever happened since. A file that replaces another takes its place
    // only if its movie atom was written since samples were last added. A
    // finished movie whose data is not in time order is laid out again first
    // (a layout that fails leaves the movie as it was, whole).
    OSErr Close();
    // Closes and removes the file.
    void Discard() { file_->Discard(); }

    // The file the movie is (or, replacing another, will be): links followed.
    const std::string& Destination() const { return file_->Destination(); }

private:
    explicit MovieFileWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

    // About the bytes free on the file's volume, for `needed` bytes on their way.
    std::optional<uint64_t> FreeSpace(uint64_t needed);
    bool FragmentEndsBefore(const MediaRecord& media, const SampleRun& run) const;
    // Writes the open fragment's index (and the movie atom it needs) and opens the next.
    OSErr EndFragment(const MovieRecord& movie);
    // Writes the movie atom fragments are read by, or brings it up to date in its room.
    OSErr DescribeTracks(const MovieRecord& movie);
    // Writes the finished movie in time order into a new file beside this
    // one, unnamed where it can be, to take its place; returns once every
    // byte is with the system.
    OSErr WriteInTimeOrder(std::unique_ptr<OutputFile>* laid);
    // Puts the movie laid out in time order in the file's place (in one step:
    // until then the path holds the movie as written) and closes both.
    OSErr SwitchTo(std::unique_ptr<OutputFile> laid);

    std::unique_ptr<OutputFile> file_;
    int64_t dataEnd_ = 0;
    uint64_t lastMediaSerial_ = 0;  // 0: the next batch starts a chunk whatever its media
    int64_t chunkDuration_ = 0;     // of the chunk at hand, in its media's units
    OSErr failure_ = noErr;
    bool full_ = false;  // the disk had no room left for what was handed over
    // The volume's free space when it was last asked, and where the data ended then.
    uint64_t free_ = 0;
    int64_t dataEndAtAsking_ = 0;
    std::optional<std::chrono::steady_clock::time_point> freeAsked_;

    bool fragmenting_ = true;  // until the movie is added
    bool movieWritten_ = false;
    // The movie as written last, laid out in time order, when it is not so
    // in the file: where its bytes go, and its movie atom there.
    struct Relayout {
        TimeOrderLayout layout;
        std::vector<uint8_t> moov;
    };
    std::unique_ptr<Relayout> relayout_;
    OpenFragment fragment_;
    int64_t fragmentHeaderAt_ = 0;  // the open fragment's `mdat` header
    int64_t fragmentStart_ = 0;     // its first sample byte
    uint32_t fragmentsWritten_ = 0;
    // A fragment ended whose bytes may not be with the system yet, and each
    // track's seconds in it, and what it had at risk then (those and the
    // seconds on their way).
    struct EndedTrack {
        uint32_t trackId = 0;
        double seconds = 0;
        double atRisk = 0;
    };
    bool behind_ = false;
    std::vector<EndedTrack> ended_;
    // The movie atom fragments are read by, as written, and the room it has.
    std::vector<uint8_t> fragmentedMoov_;
    std::vector<DescribedTrack> described_;
    int64_t fragmentedMoovAt_ = 0;
    int64_t fragmentedMoovRoom_ = 0;
    int64_t retiredMoovAt_ = 0;  // one outgrown, made `free` once the fragment after its successor shows
    uint64_t describedShape_ = 0;
    // Atoms built at every fragment, kept so that their room is reused.
    AtomBuffer moovScratch_;
    AtomBuffer moofScratch_;
    std::vector<DescribedTrack> describedScratch_;
};

}  // namespace kest::engine::movie_file
