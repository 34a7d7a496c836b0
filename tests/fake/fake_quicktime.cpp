/*
 * Stands in for QuickTime in tests: constructing a FakeQuickTime points the global dispatcher at a
 * table of forwarders, and each forwarder records the call before running the member of the same
 * name. Movies, offscreen worlds, compressors and handles sit in maps keyed by the opaque pointer
 * given to the caller, so disposing is erasing, and what remains in the maps is what Unreleased()
 * reports. Tests steer the results through the scripts in files, through values programmed per
 * operation, and through a few public switches and defaults. One instance can be active at a time,
 * because the forwarders reach it through a single global pointer.
 */
#include "fake/fake_quicktime.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fake {
namespace {

// The table holds plain function pointers with no room for an instance, so the forwarders find it
// here. Set by the constructor and cleared by the destructor; dispatched calls must fall between
// the two.
FakeQuickTime* theFake = nullptr;

// args arrives with its own parentheses, so both uses of it expand to complete calls. Recording
// comes first, so an operation that fails or throws still appears in calls.
#define KEST_FAKE_FORWARD(result, name, params, args) \
    result Forward##name params {                     \
        theFake->BeginCall(#name).With args;          \
        return theFake->name args;                    \
    }
// The same operation list fills the table in the constructor, so an operation added to it gets a
// forwarder and an entry together, and needs a member of that name to compile.
KEST_QUICKTIME_OPERATIONS(KEST_FAKE_FORWARD)
#undef KEST_FAKE_FORWARD

template <class T>
void PutNative(std::vector<uint8_t>& bytes, size_t offset, T value) {
    // Copies bytewise because the offset need not be aligned for T. The value lands in the
    // machine's own byte order, and the caller must make sure that offset plus size fits in the
    // vector.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

// Points into itself: pixMap.baseAddr leads into pixels, master leads to pixMap, and the address
// of master is the PixMapHandle callers hold. It must therefore stay at one address, and pixels
// must not be resized after creation.
struct FakeQuickTime::World {
    PixMap pixMap{};
    PixMap* master = nullptr;
    std::vector<uint8_t> pixels;
    // Stays null here; its address alone serves as the GDHandle.
    GDeviceRecord* device = nullptr;
};

struct FakeQuickTime::Compressor {
    OSType type = 0;
    SCTemporalSettings temporal{};
    SCSpatialSettings spatial{};
    // Made when the first frame is coded and reused for later ones. It is stored in handles_ like
    // other handles but belongs to the component, so the caller must not dispose of it.
    Handle data = nullptr;
    // Counts over the component's whole life; beginning another sequence does not reset it.
    int32_t frames = 0;
};

TimeValue FakeMedia::Duration() const {
    TimeValue total = 0;
    for (TimeValue d : sampleDurations) total += d;
    return total;
}

std::vector<uint8_t> ImageDescriptionBytes(int16_t depth) {
    std::vector<uint8_t> bytes(sizeof(ImageDescription), 0);
    PutNative(bytes, offsetof(ImageDescription, idSize), int32_t(sizeof(ImageDescription)));
    PutNative(bytes, offsetof(ImageDescription, cType), FourCC("avc1"));
    PutNative(bytes, offsetof(ImageDescription, depth), depth);
    return bytes;
}

// The rate is 16.16 fixed point: 44100 Hz is 44100 << 16 = 0xAC440000, which needs the unsigned
// type.
std::vector<uint8_t> SoundDescriptionBytes(uint32_t sampleRate16_16) {
    std::vector<uint8_t> bytes(sizeof(SoundDescription), 0);
    PutNative(bytes, offsetof(SoundDescription, descSize), int32_t(sizeof(SoundDescription)));
    PutNative(bytes, offsetof(SoundDescription, dataFormat), FourCC("sowt"));
    PutNative(bytes, offsetof(SoundDescription, version), int16_t(1));
    PutNative(bytes, offsetof(SoundDescription, numChannels), int16_t(2));
    PutNative(bytes, offsetof(SoundDescription, sampleSize), int16_t(16));
    PutNative(bytes, offsetof(SoundDescription, sampleRate), sampleRate16_16);
    return bytes;
}

std::vector<TimeValue> Durations(int32_t count, TimeValue each) { return std::vector<TimeValue>(size_t(count), each); }

// Keeps the dispatcher in force so the destructor can put it back, and fills the table before the
// global pointer is turned to it.
FakeQuickTime::FakeQuickTime() : previous_(theQuickTimeDispatcher) {
#define KEST_FAKE_ENTRY(result, name, params, args) table_.name = &Forward##name;
    KEST_QUICKTIME_OPERATIONS(KEST_FAKE_ENTRY)
#undef KEST_FAKE_ENTRY
    theFake = this;
    theQuickTimeDispatcher = &table_;
}

FakeQuickTime::~FakeQuickTime() {
    for (auto& [instance, compressor] : components_) {
        if (compressor->data != nullptr) handles_.erase(compressor->data);
    }
    // The earlier dispatcher returns, but theFake becomes null and not an earlier instance, so the
    // lifetimes of two fakes must not overlap.
    theQuickTimeDispatcher = previous_;
    theFake = nullptr;
}

// ---- bookkeeping ----------------------------------------------------------------

FakeQuickTime& FakeQuickTime::BeginCall(const char* name) {
    // A movie of millions of frames is stepped through frame by frame: past a
    // limit an operation's calls are counted, not kept (the last one stands
    // for them), so the record stays small.
    int64_t& made = callsMade_[name];
    // The increment sits first in the condition, so kept calls are counted too. Overwriting
    // happens only when the newest record has the same name, which keeps the order of the record
    // true; after a different operation the call is appended even past the limit.
    if (++made > kCallsKept && !calls.empty() && calls.back().name == name) {
        calls.back() = Call{name, {}, {}};
        return *this;
    }
    calls.push_back(Call{name, {}, {}});
    return *this;
}

std::vector<std::string> FakeQuickTime::Names() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.name);
    return names;
}

// Gives an empty list when first was not called, since the search then ends at the end and
// everything is erased.
std::vector<std::string> FakeQuickTime::NamesFrom(const std::string& first) const {
    std::vector<std::string> names = Names();
    names.erase(names.begin(), std::find(names.begin(), names.end(), first));
    return names;
}

// The pointers lead into calls. Use them before further calls are recorded, because BeginCall can
// overwrite the last entry.
std::vector<const Call*> FakeQuickTime::Find(const std::string& name) const {
    std::vector<const Call*> found;
    for (const Call& call : calls) {
        if (call.name == name) found.push_back(&call);
    }
    return found;
}

// Throws for no call as well as for several, so a returned reference is always the single match.
const Call& FakeQuickTime::Only(const std::string& name) const {
    auto found = Find(name);
    if (found.size() != 1) throw std::runtime_error(name + " was called " + std::to_string(found.size()) + " times");
    return *found.front();
}

// Handles owned by open components are subtracted, as closing the component frees them. With three
// handles, one of them the frame data of an open compressor, the result has two "handle" entries
// and one "component".
std::vector<std::string> FakeQuickTime::Unreleased() const {
    std::vector<std::string> left;
    size_t ownedByComponents = 0;
    for (auto& [instance, compressor] : components_) ownedByComponents += compressor->data != nullptr;
    for (size_t i = ownedByComponents; i < handles_.size(); ++i) left.push_back("handle");
    for (size_t i = 0; i < worlds_.size(); ++i) left.push_back("gworld");
    for (size_t i = 0; i < movies_.size(); ++i) left.push_back("movie");
    for (size_t i = 0; i < components_.size(); ++i) left.push_back("component");
    for (auto& [refNum, path] : openFiles_) left.push_back("file " + path);
    return left;
}

// Looking up a world that was disposed of or not made here throws std::out_of_range; so does
// PixelsOf.
PixMap& FakeQuickTime::PixMapOf(GWorldPtr world) const { return worlds_.at(world)->pixMap; }

std::vector<uint8_t>& FakeQuickTime::PixelsOf(GWorldPtr world) const { return worlds_.at(world)->pixels; }

// Queued values are used up one per call before the fixed value applies. With -1 and 0 queued and
// -5 fixed, four calls yield -1, 0, -5, -5. An empty result means that nothing was programmed.
// Since asking consumes a queued value, an operation should ask once per call.
std::optional<int64_t> FakeQuickTime::Programmed(const std::string& operation) {
    auto queued = once_.find(operation);
    if (queued != once_.end() && !queued->second.empty()) {
        const int64_t value = queued->second.front();
        queued->second.pop_front();
        return value;
    }
    auto fixed = always_.find(operation);
    if (fixed != always_.end()) return fixed->second;
    return std::nullopt;
}

OSErr FakeQuickTime::ErrorOr(const std::string& operation, OSErr otherwise) {
    return OSErr(Programmed(operation).value_or(otherwise));
}

// For operations that report failure by a null result or by doing nothing: a programmed 0 means
// refusal, the reverse of ErrorOr, where 0 is noErr. Any other programmed value is consumed and
// the operation goes on.
bool FakeQuickTime::Refused(const std::string& operation) {
    auto programmed = Programmed(operation);
    return programmed.has_value() && *programmed == 0;
}

Handle FakeQuickTime::MakeHandle(const std::vector<uint8_t>& bytes) {
    auto block = std::make_unique<HandleBlock>();
    block->bytes.assign(bytes.begin(), bytes.end());
    // Gives an empty block real storage, so that its master pointer is not null. It has to come
    // before data() is read, because reserving may move the bytes.
    block->bytes.reserve(1);
    block->master = block->bytes.data();
    // The handle is the address of the master pointer inside the heap block. Moving the unique_ptr
    // into the map leaves the block in place, so the address stays good until the handle is
    // erased.
    Handle h = &block->master;
    handles_[h] = std::move(block);
    return h;
}

// Only the first enabled visual track with media counts. The result is -1 when there is none, or
// when the time lies before its lead or after its last sample.
int32_t FakeQuickTime::FrameShown(const FakeMovie& movie) const {
    for (const auto& track : movie.tracks) {
        if (track->characteristic != VisualMediaCharacteristic || !track->enabled || !track->media) continue;
        const FakeMedia& media = *track->media;
        // sample k spans [start_k, start_k+1) media units; the time is in movie
        // units: compare start × movie scale with time × media scale, exactly.
        const int64_t scaledTime = int64_t(movie.time - track->emptyLead) * media.timeScale;
        int64_t start = 0;
        for (int32_t k = 0; k < media.SampleCount(); ++k) {
            const int64_t end = start + media.sampleDurations[size_t(k)];
            // With a movie scale of 600, a media scale of 30 and samples of duration 1, time 45
            // scales to 1350; sample 2 spans 1200 to 1800 and is shown. The end is exclusive, so a
            // boundary belongs to the later sample.
            if (start * movie.timeScale <= scaledTime && scaledTime < end * movie.timeScale) return k;
            start = end;
        }
        return -1;
    }
    return -1;
}

std::vector<TimeValue> FakeQuickTime::FrameStarts(const FakeTrack& track, TimeValue* end) const {
    std::vector<TimeValue> starts;
    *end = track.emptyLead;
    // Without media or an owning movie there are no scales to convert with: the list stays empty
    // and the end is the lead.
    if (track.media == nullptr || track.movie == nullptr) return starts;
    const int64_t movieScale = track.movie->timeScale, mediaScale = track.media->timeScale;
    // The first movie unit at or after a media time: ceil(media × movie scale ÷ media scale).
    auto firstUnit = [&](int64_t media) { return TimeValue(track.emptyLead + (media * movieScale + mediaScale - 1) / mediaScale); };
    int64_t media = 0;
    for (TimeValue duration : track.media->sampleDurations) {
        const TimeValue start = firstUnit(media);
        media += duration;
        // A frame that covers no whole movie unit cannot be shown and is left out. At movie scale
        // 10 and media scale 30 with durations of 1, frames 0 to 3 start at units 0, 1, 1, 1 and
        // the next at 2, so only frames 0 and 3 are listed. FrameShown picks frame 3 at time 1
        // too.
        if (firstUnit(media) > start) starts.push_back(start);
    }
    *end = firstUnit(media);
    return starts;
}

// ---- start-up ---------------------------------------------------------------------

OSErr FakeQuickTime::InitializeQTML(int32_t) { return ErrorOr("InitializeQTML"); }
OSErr FakeQuickTime::EnterMovies() { return ErrorOr("EnterMovies"); }

// ---- files --------------------------------------------------------------------------

OSErr FakeQuickTime::NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t) {
    std::memset(spec, 0, sizeof *spec);
    // Copying one byte less than the buffer leaves the last zero from memset as terminator; a
    // longer path is cut. A null path leaves the spec empty.
    if (path != nullptr) std::strncpy(spec->nativePath, path, sizeof spec->nativePath - 1);
    return ErrorOr("NativePathNameToFSSpec");
}

OSErr FakeQuickTime::NewAliasMinimal(const FSSpec* target, AliasHandle* alias) {
    if (Refused("NewAliasMinimal")) return memFullErr;
    // The alias holds the bare path bytes without a terminator; GetMovieImporterForDataRef turns
    // them back into a path by the handle's size.
    const std::string path = target->nativePath;
    *alias = MakeHandle(std::vector<uint8_t>(path.begin(), path.end()));
    return noErr;
}

OSErr FakeQuickTime::GetMovieImporterForDataRef(OSType, Handle dataRef, int32_t, Component* importer) {
    *importer = 0;
    if (dataRef == nullptr) return paramErr;
    const std::string path(*dataRef, *dataRef + handles_.at(dataRef)->bytes.size());
    auto file = files.find(path);
    if (file == files.end() || !file->second.importable) return cantFindHandler;
    *importer = 0x1234;
    return noErr;
}

OSErr FakeQuickTime::CreateMovieFile(const FSSpec* file, OSType, ScriptCode, int32_t, int16_t* resRefNum,
                                     Movie* newMovie) {
    if (OSErr error = ErrorOr("CreateMovieFile"); error != noErr) return error;
    auto movie = std::make_unique<FakeMovie>();
    movie->path = file->nativePath;
    // Only the name is noted. No script is added to files, so OpenMovieFile answers fnfErr for
    // this path unless the test supplied one.
    createdFiles.insert(movie->path);
    *newMovie = reinterpret_cast<Movie>(movie.get());
    // The key is the movie's own address, taken before the move empties the local pointer.
    movies_[*newMovie] = std::move(movie);
    *resRefNum = nextRefNum_++;
    openFiles_[*resRefNum] = file->nativePath;
    return noErr;
}

OSErr FakeQuickTime::OpenMovieFile(const FSSpec* file, int16_t* resRefNum, int8_t) {
    if (OSErr error = ErrorOr("OpenMovieFile"); error != noErr) return error;
    if (files.count(file->nativePath) == 0) return fnfErr;
    *resRefNum = nextRefNum_++;
    openFiles_[*resRefNum] = file->nativePath;
    return noErr;
}

OSErr FakeQuickTime::NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t*, StringPtr, int16_t,
                                      Boolean*) {
    if (OSErr error = ErrorOr("NewMovieFromFile"); error != noErr) return error;
    // Needs a number from an open file whose path has a script; both lookups throw otherwise.
    const MovieScript& script = files.at(openFiles_.at(resRefNum));
    if (!script.makesMovie) return noMovieFound;
    auto movie = std::make_unique<FakeMovie>();
    movie->box = script.box;
    movie->timeScale = script.timeScale;
    movie->path = openFiles_.at(resRefNum);
    for (const TrackScript& t : script.tracks) {
        auto track = std::make_unique<FakeTrack>();
        track->characteristic = t.characteristic;
        track->enabled = t.enabled;
        track->duration = t.trackDuration;
        track->emptyLead = t.emptyLead;
        // FrameStarts needs the movie's time scale through this pointer. It stays valid because
        // the movie keeps its heap address when its owner moves into movies_.
        track->movie = movie.get();
        track->media = std::make_unique<FakeMedia>();
        track->media->type = t.characteristic == AudioMediaCharacteristic ? SoundMediaType : VideoMediaType;
        track->media->timeScale = t.mediaTimeScale;
        track->media->sampleDurations = t.sampleDurations;
        track->media->description = t.description;
        movie->tracks.push_back(std::move(track));
    }
    *theMovie = reinterpret_cast<Movie>(movie.get());
    movies_[*theMovie] = std::move(movie);
    return noErr;
}

OSErr FakeQuickTime::AddMovieResource(Movie, int16_t, int16_t*, ConstStr255Param) {
    return ErrorOr("AddMovieResource");
}

OSErr FakeQuickTime::CloseMovieFile(int16_t resRefNum) {
    // The entry goes before the programmed result is read, so even a close that reports an error
    // leaves no open file behind.
    openFiles_.erase(resRefNum);
    return ErrorOr("CloseMovieFile");
}

// Tracks and media are owned by the movie and go with it, so Track and Media pointers taken from
// it are dead afterwards.
void FakeQuickTime::DisposeMovie(Movie theMovie) { movies_.erase(theMovie); }

OSErr FakeQuickTime::ConvertMovieToFile(Movie, Track, FSSpec*, OSType, OSType, ScriptCode, int16_t*, int32_t,
                                        ComponentInstance) {
    return ErrorOr("ConvertMovieToFile");
}

// ---- movies ---------------------------------------------------------------------------

void FakeQuickTime::GetMovieBox(Movie theMovie, Rect* box) { *box = MovieOf(theMovie).box; }

void FakeQuickTime::SetMovieGWorld(Movie theMovie, GWorldPtr port, GDHandle) { MovieOf(theMovie).world = port; }

TimeScale FakeQuickTime::GetMovieTimeScale(Movie theMovie) { return MovieOf(theMovie).timeScale; }

void FakeQuickTime::SetMovieTimeValue(Movie theMovie, TimeValue newTime) { MovieOf(theMovie).time = newTime; }

OSErr FakeQuickTime::UpdateMovie(Movie) { return ErrorOr("UpdateMovie"); }

// Draws the frame shown now as a stamp: every pixel holds the frame index in
// blue (low byte) and green (high byte), red 0x5A, alpha 0x10.
void FakeQuickTime::MoviesTask(Movie theMovie, int32_t) {
    FakeMovie& movie = MovieOf(theMovie);
    if (movie.world == nullptr) return;
    const int32_t frame = FrameShown(movie);
    std::vector<uint8_t>& pixels = PixelsOf(movie.world);
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Frame 300 is 0x012C, giving blue 0x2C and green 0x01. When no frame is shown the index
        // is -1 and both bytes become 0xFF.
        pixels[i] = uint8_t(frame);
        pixels[i + 1] = uint8_t(frame >> 8);
        pixels[i + 2] = 0x5A;
        pixels[i + 3] = 0x10;
    }
}

// The index is one-based and counts matching tracks only; 0 or a number past the last match gives
// null.
Track FakeQuickTime::GetMovieIndTrackType(Movie theMovie, int32_t index, OSType trackType, int32_t flags) {
    int32_t seen = 0;
    for (auto& track : MovieOf(theMovie).tracks) {
        if (track->disposed || track->characteristic != trackType) continue;
        if ((flags & movieTrackEnabledOnly) != 0 && !track->enabled) continue;
        if (++seen == index) return reinterpret_cast<Track>(track.get());
    }
    return nullptr;
}

// ---- tracks and media -------------------------------------------------------------------

Track FakeQuickTime::NewMovieTrack(Movie theMovie, Fixed, Fixed, int16_t volume) {
    if (Refused("NewMovieTrack")) return nullptr;
    auto track = std::make_unique<FakeTrack>();
    // The volume alone decides the kind: zero makes a visual track, anything else an audio track.
    track->characteristic = volume != 0 ? AudioMediaCharacteristic : VisualMediaCharacteristic;
    Track handle = reinterpret_cast<Track>(track.get());
    MovieOf(theMovie).tracks.push_back(std::move(track));
    return handle;
}

// The track is marked and not freed, so its pointer stays usable and GetMovieIndTrackType skips
// it.
void FakeQuickTime::DisposeMovieTrack(Track theTrack) { TrackOf(theTrack).disposed = true; }

TimeValue FakeQuickTime::GetTrackDuration(Track theTrack) { return TrackOf(theTrack).duration; }

void FakeQuickTime::GetTrackNextInterestingTime(Track theTrack, int16_t interestingTimeFlags, TimeValue time, Fixed,
                                                TimeValue* interestingTime, TimeValue* interestingDuration) {
    *interestingTime = -1;
    *interestingDuration = 0;
    if ((interestingTimeFlags & nextTimeMediaSample) == 0) return;
    FakeTrack& track = TrackOf(theTrack);
    // Worked out on first use and kept, which makes stepping through a long movie a binary search
    // per step. Samples added after the list is filled do not show up in it.
    if (track.starts.empty()) track.starts = FrameStarts(track, &track.end);
    const std::vector<TimeValue>& starts = track.starts;
    const bool edgeOk = (interestingTimeFlags & nextTimeEdgeOK) != 0;
    // With starts at 0, 20 and 40 and time 20, edgeOk finds 20 and its absence finds 40. The last
    // frame's duration runs to track.end. Past the last start the outputs keep -1 and 0.
    const auto next = edgeOk ? std::lower_bound(starts.begin(), starts.end(), time)
                             : std::upper_bound(starts.begin(), starts.end(), time);
    if (next == starts.end()) return;
    *interestingTime = *next;
    *interestingDuration = (next + 1 != starts.end() ? *(next + 1) : track.end) - *next;
}

Media FakeQuickTime::NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle, OSType) {
    if (Refused("NewTrackMedia")) return nullptr;
    FakeTrack& track = TrackOf(theTrack);
    // Replacing the media frees any earlier one, so Media pointers to it must not be used again.
    track.media = std::make_unique<FakeMedia>();
    track.media->type = mediaType;
    track.media->timeScale = timeScale;
    return reinterpret_cast<Media>(track.media.get());
}

Media FakeQuickTime::GetTrackMedia(Track theTrack) { return reinterpret_cast<Media>(TrackOf(theTrack).media.get()); }

TimeScale FakeQuickTime::GetMediaTimeScale(Media theMedia) { return MediaOf(theMedia).timeScale; }

TimeValue FakeQuickTime::GetMediaDuration(Media theMedia) { return MediaOf(theMedia).Duration(); }

int32_t FakeQuickTime::GetMediaSampleCount(Media theMedia) { return MediaOf(theMedia).SampleCount(); }

void FakeQuickTime::GetMediaSampleDescription(Media theMedia, int32_t, SampleDescriptionHandle description) {
    if (Refused("GetMediaSampleDescription") || description == nullptr) return;
    HandleBlock& block = *handles_.at(description);
    const std::vector<uint8_t>& bytes = MediaOf(theMedia).description;
    block.bytes.assign(bytes.begin(), bytes.end());
    block.bytes.reserve(1);
    // Assigning can move the storage, so the master pointer is renewed. The caller's handle stays
    // the same, but a pointer read through it earlier may be stale.
    block.master = block.bytes.data();
}

OSErr FakeQuickTime::SetMediaSampleDescription(Media theMedia, int32_t, SampleDescriptionHandle description) {
    const HandleBlock& block = *handles_.at(description);
    MediaOf(theMedia).description.assign(block.bytes.begin(), block.bytes.end());
    return ErrorOr("SetMediaSampleDescription");
}

OSErr FakeQuickTime::BeginMediaEdits(Media theMedia) {
    if (OSErr error = ErrorOr("BeginMediaEdits"); error != noErr) return error;
    MediaOf(theMedia).editing = true;
    return noErr;
}

OSErr FakeQuickTime::EndMediaEdits(Media theMedia) {
    // Cleared even when an error is programmed, whereas a failing BeginMediaEdits leaves the flag
    // as it was.
    MediaOf(theMedia).editing = false;
    return ErrorOr("EndMediaEdits");
}

OSErr FakeQuickTime::AddMediaSample(Media theMedia, Handle dataIn, int32_t inOffset, uint32_t size,
                                    TimeValue duration, SampleDescriptionHandle, int32_t numberOfSamples, int16_t, TimeValue*) {
    if (theMedia == nullptr || dataIn == nullptr) return paramErr;
    if (OSErr error = ErrorOr("AddMediaSample"); error != noErr) return error;
    FakeMedia& media = MediaOf(theMedia);
    // One entry per sample here but one size per call: 1024 samples in 4096 bytes add 1024
    // durations and a single size of 4096.
    for (int32_t i = 0; i < numberOfSamples; ++i) media.sampleDurations.push_back(duration);
    media.sampleSizes.push_back(size);
    // The range from inOffset over size bytes must lie inside the handle's block.
    const auto* bytes = reinterpret_cast<const uint8_t*>(*dataIn) + inOffset;
    media.data.insert(media.data.end(), bytes, bytes + size);
    return noErr;
}

OSErr FakeQuickTime::InsertMediaIntoTrack(Track theTrack, TimeValue, TimeValue, TimeValue mediaDuration, Fixed) {
    if (OSErr error = ErrorOr("InsertMediaIntoTrack"); error != noErr) return error;
    TrackOf(theTrack).duration += mediaDuration;
    return noErr;
}

OSErr FakeQuickTime::InsertTrackSegment(Track, Track dstTrack, TimeValue, TimeValue srcDuration, TimeValue) {
    if (OSErr error = ErrorOr("InsertTrackSegment"); error != noErr) return error;
    TrackOf(dstTrack).duration += srcDuration;
    return noErr;
}

// ---- offscreen worlds ----------------------------------------------------------------------

OSErr FakeQuickTime::QTNewGWorld(GWorldPtr* offscreen, OSType, const Rect* bounds, CTabHandle, GDHandle,
                                 uint32_t) {
    *offscreen = nullptr;
    if (OSErr error = ErrorOr("QTNewGWorld"); error != noErr) return error;
    const int32_t width = bounds->right - bounds->left;
    const int32_t height = bounds->bottom - bounds->top;
    if (width <= 0 || height <= 0) return paramErr;
    auto world = std::make_unique<World>();
    // Sized in full before baseAddr is taken, with no padding between rows: 640 by 480 gives rows
    // of 2560 bytes and 1228800 bytes in all.
    world->pixels.assign(size_t(width) * size_t(height) * 4, 0);
    world->pixMap.baseAddr = reinterpret_cast<Ptr>(world->pixels.data());
    world->pixMap.rowBytes = width * 4;
    world->pixMap.bounds = *bounds;
    world->pixMap.pixelFormat = k32BGRAPixelFormat;
    world->master = &world->pixMap;
    *offscreen = reinterpret_cast<GWorldPtr>(world.get());
    worlds_[*offscreen] = std::move(world);
    return noErr;
}

PixMapHandle FakeQuickTime::GetGWorldPixMap(GWorldPtr offscreen) {
    if (offscreen == nullptr || nullPixMap) return nullptr;
    return &worlds_.at(offscreen)->master;
}

GDHandle FakeQuickTime::GetGWorldDevice(GWorldPtr offscreen) {
    if (offscreen == nullptr) return nullptr;
    return &worlds_.at(offscreen)->device;
}

Boolean FakeQuickTime::LockPixels(PixMapHandle) {
    ++locks_;
    return true;
}

void FakeQuickTime::UnlockPixels(PixMapHandle) { --locks_; }

Ptr FakeQuickTime::GetPixBaseAddr(PixMapHandle pixMap) { return nullBaseAddress ? nullptr : (*pixMap)->baseAddr; }

void FakeQuickTime::DisposeGWorld(GWorldPtr offscreen) { worlds_.erase(offscreen); }

// ---- components ----------------------------------------------------------------------------

ComponentInstance FakeQuickTime::OpenDefaultComponent(OSType componentType, OSType) {
    if (Refused("OpenDefaultComponent")) return nullptr;
    auto component = std::make_unique<Compressor>();
    component->type = componentType;
    // Copies, so SCSetInfo or a user choice on one component leaves the defaults and other
    // components alone.
    component->temporal = defaultTemporal;
    component->spatial = defaultSpatial;
    auto instance = reinterpret_cast<ComponentInstance>(component.get());
    components_[instance] = std::move(component);
    return instance;
}

OSErr FakeQuickTime::CloseComponent(ComponentInstance instance) {
    auto found = components_.find(instance);
    if (found == components_.end()) return paramErr;
    // Frees the frame buffer along with its owner; data pointers returned by
    // SCCompressSequenceFrame end here.
    if (found->second->data != nullptr) handles_.erase(found->second->data);
    components_.erase(found);
    return noErr;
}

ComponentResult FakeQuickTime::SCGetInfo(ComponentInstance ci, OSType infoType, void* info) {
    Compressor& c = *components_.at(ci);
    // info must point to the structure that belongs to infoType. Other types leave it untouched,
    // and the copy is made even when an error is programmed.
    if (infoType == scTemporalSettingsType) std::memcpy(info, &c.temporal, sizeof c.temporal);
    if (infoType == scSpatialSettingsType) std::memcpy(info, &c.spatial, sizeof c.spatial);
    return ErrorOr("SCGetInfo");
}

ComponentResult FakeQuickTime::SCSetInfo(ComponentInstance ci, OSType infoType, void* info) {
    Compressor& c = *components_.at(ci);
    if (infoType == scTemporalSettingsType) std::memcpy(&c.temporal, info, sizeof c.temporal);
    if (infoType == scSpatialSettingsType) std::memcpy(&c.spatial, info, sizeof c.spatial);
    return ErrorOr("SCSetInfo");
}

// Every codec codes every size here, in at most four bytes a pixel, unless a test says otherwise.
OSErr FakeQuickTime::GetMaxCompressionSize(PixMapHandle, const Rect* srcRect, int16_t, CodecQ, CodecType,
                                           Component, int32_t* size) {
    if (OSErr error = ErrorOr("GetMaxCompressionSize"); error != noErr) return error;
    *size = (srcRect->right - srcRect->left) * (srcRect->bottom - srcRect->top) * 4;
    return noErr;
}

ComponentResult FakeQuickTime::SCSetTestImagePixMap(ComponentInstance, PixMapHandle, Rect*, int16_t) {
    return ErrorOr("SCSetTestImagePixMap");
}

ComponentResult FakeQuickTime::SCRequestSequenceSettings(ComponentInstance ci) {
    Compressor& c = *components_.at(ci);
    // The test's callback edits the settings in place, as a user would in the dialog. The edits
    // stand whatever result is programmed below.
    if (userChoice) userChoice(c.temporal, c.spatial);
    return ComponentResult(Programmed("SCRequestSequenceSettings").value_or(0));
}

ComponentResult FakeQuickTime::SCCompressSequenceBegin(ComponentInstance, PixMapHandle, const Rect*,
                                                       ImageDescriptionHandle* description) {
    *description = reinterpret_cast<ImageDescriptionHandle>(MakeHandle(ImageDescriptionBytes(24)));
    // The description handle has been made whatever result is returned here, and it is the
    // caller's to dispose of.
    return ComponentResult(Programmed("SCCompressSequenceBegin").value_or(0));
}

// Frames 0, 10, 20 and so on are flagged as sync samples, those between as mediaSampleNotSync. A
// programmed failure returns before the outputs or the frame count change.
ComponentResult FakeQuickTime::SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle, const Rect*,
                                                       Handle* data, int32_t* dataSize, int16_t* notSyncFlag) {
    if (auto result = Programmed("SCCompressSequenceFrame"); result.has_value() && *result != 0) {
        return ComponentResult(*result);
    }
    Compressor& c = *components_.at(ci);
    // The block keeps the size of the first frame while the reported size follows
    // compressedFrameSize, so that value must not grow once a frame has been coded.
    if (c.data == nullptr) c.data = MakeHandle(std::vector<uint8_t>(size_t(compressedFrameSize), 0xAB));
    *data = c.data;
    *dataSize = compressedFrameSize;
    *notSyncFlag = c.frames++ % 10 == 0 ? 0 : mediaSampleNotSync;
    return 0;
}

ComponentResult FakeQuickTime::SCCompressSequenceEnd(ComponentInstance) {
    return ComponentResult(Programmed("SCCompressSequenceEnd").value_or(0));
}

ComponentResult FakeQuickTime::MovieExportSetSampleDescription(MovieExportComponent, SampleDescriptionHandle,
                                                               OSType) {
    return ErrorOr("MovieExportSetSampleDescription");
}

// ---- memory and numbers -----------------------------------------------------------------------

Handle FakeQuickTime::NewHandle(int32_t byteCount) {
    if (Refused("NewHandle") || byteCount < 0) return nullptr;
    // Filled with 0xEE so that code relying on cleared memory shows itself; NewHandleClear gives
    // zeros.
    return MakeHandle(std::vector<uint8_t>(size_t(byteCount), 0xEE));
}

Handle FakeQuickTime::NewHandleClear(int32_t byteCount) {
    if (Refused("NewHandleClear") || byteCount < 0) return nullptr;
    return MakeHandle(std::vector<uint8_t>(size_t(byteCount), 0));
}

void FakeQuickTime::DisposeHandle(Handle h) { handles_.erase(h); }

int32_t FakeQuickTime::GetHandleSize(Handle h) {
    if (h == nullptr) return 0;
    return int32_t(handles_.at(h)->bytes.size());
}

// 16.16 fixed point, truncated toward zero: 30000 over 1001 gives 1964115, about 29.97. The
// denominator must not be zero.
Fixed FakeQuickTime::FixRatio(int16_t numer, int16_t denom) { return Fixed((int64_t(numer) << 16) / denom); }

}  // namespace fake
