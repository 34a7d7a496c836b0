// A scripted stand-in for the QuickTime operations.
//
// Installed in place of the engine's table, it records every call with its
// arguments, returns what a test programmed, and keeps just enough state
// (handles, offscreen worlds, movies with tracks and media, components, open
// files) for the library's routines to run as they would on QuickTime. It
// also knows what it handed out, so a test can ask what was never released.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quicktime/dispatcher.h"

namespace fake {

struct Call {
    std::string name;
    std::vector<int64_t> args;  // integers as they are, pointers as addresses
    std::string text;           // the string argument, for the calls that take a path
};

struct FakeMedia {
    OSType type = 0;
    TimeScale timeScale = 600;
    std::vector<TimeValue> sampleDurations;  // one a sample
    std::vector<uint8_t> description;        // the first sample description's bytes
    std::vector<uint32_t> sampleSizes;
    std::vector<uint8_t> data;  // every sample's bytes, one after the other
    bool editing = false;
    TimeValue Duration() const;
    int32_t SampleCount() const { return int32_t(sampleDurations.size()); }
};

struct FakeMovie;
struct FakeTrack {
    FakeMovie* movie = nullptr;
    OSType characteristic = 0;  // VisualMediaCharacteristic or AudioMediaCharacteristic
    bool enabled = true;
    TimeValue duration = 0;     // in the movie's time scale
    TimeValue emptyLead = 0;    // movie units shown empty before the media starts
    std::vector<TimeValue> starts;  // FrameStarts, once asked for
    TimeValue end = 0;
    std::unique_ptr<FakeMedia> media;
    bool disposed = false;
};

struct FakeMovie {
    Rect box{0, 0, 2, 4};
    TimeScale timeScale = 600;
    std::vector<std::unique_ptr<FakeTrack>> tracks;
    GWorldPtr world = nullptr;
    TimeValue time = 0;
    std::string path;
};

// What the movie file at a path holds, for OpenMovieFile and NewMovieFromFile.
struct TrackScript {
    OSType characteristic = VisualMediaCharacteristic;
    bool enabled = true;
    TimeScale mediaTimeScale = 600;
    std::vector<TimeValue> sampleDurations;
    std::vector<uint8_t> description;
    TimeValue trackDuration = 0;
    TimeValue emptyLead = 0;  // an empty edit of this many movie units before the media
};
struct MovieScript {
    Rect box{0, 0, 2, 4};
    TimeScale timeScale = 600;
    std::vector<TrackScript> tracks;
    bool importable = true;   // GetMovieImporterForDataRef finds an importer
    bool makesMovie = true;   // NewMovieFromFile succeeds
};

// Sample descriptions as a file's media would hand them out.
std::vector<uint8_t> ImageDescriptionBytes(int16_t depth);
std::vector<uint8_t> SoundDescriptionBytes(uint32_t sampleRate16_16);
std::vector<TimeValue> Durations(int32_t count, TimeValue each);

class FakeQuickTime {
public:
    FakeQuickTime();   // installs itself as theQuickTimeDispatcher
    ~FakeQuickTime();  // puts the engine's table back
    FakeQuickTime(const FakeQuickTime&) = delete;
    FakeQuickTime& operator=(const FakeQuickTime&) = delete;

    // ---- programming --------------------------------------------------------
    // The result of every later call of the operation: an error code, or 0 (null)
    // for the operations that make objects.
    void Always(const std::string& operation, int64_t result) { always_[operation] = result; }
    // The result of the next call only (queued; each call takes one).
    void Once(const std::string& operation, int64_t result) { once_[operation].push_back(result); }
    void Fail(const std::string& operation) { Always(operation, 0); }  // for the makers: null
    // Files that OpenMovieFile finds.
    std::map<std::string, MovieScript> files;
    // The standard compressor's defaults, as SCGetInfo reports them before SCSetInfo.
    SCTemporalSettings defaultTemporal{codecLowQuality, 0, 0};
    SCSpatialSettings defaultSpatial{FourCC("jpeg"), 0, 24, codecLowQuality};
    // Runs inside SCRequestSequenceSettings, as a user choosing in the dialog would.
    std::function<void(SCTemporalSettings&, SCSpatialSettings&)> userChoice;
    bool nullPixMap = false;
    bool nullBaseAddress = false;
    int32_t compressedFrameSize = 100;

    // ---- what happened ------------------------------------------------------
    std::vector<Call> calls;  // past 100000 calls of one operation in a row, only the last is kept
    std::vector<std::string> Names() const;
    std::vector<std::string> NamesFrom(const std::string& first) const;  // from the first call of that name on
    std::vector<const Call*> Find(const std::string& name) const;
    int Count(const std::string& name) const { return int(Find(name).size()); }
    const Call& Only(const std::string& name) const;  // the one call of that name
    void ClearCalls() {
        calls.clear();
        callsMade_.clear();
    }
    // Objects handed out and never released: "handle", "gworld", "movie", "component", "file".
    std::vector<std::string> Unreleased() const;
    std::set<std::string> createdFiles;  // paths CreateMovieFile made or replaced

    // The state behind the opaque objects.
    FakeMovie& MovieOf(Movie movie) const { return *reinterpret_cast<FakeMovie*>(movie); }
    FakeTrack& TrackOf(Track track) const { return *reinterpret_cast<FakeTrack*>(track); }
    FakeMedia& MediaOf(Media media) const { return *reinterpret_cast<FakeMedia*>(media); }
    PixMap& PixMapOf(GWorldPtr world) const;
    std::vector<uint8_t>& PixelsOf(GWorldPtr world) const;
    bool LockBalanced() const { return locks_ == 0; }

    // The frame index a movie shows at its current time: the first enabled
    // visual track's sample whose span holds that time; -1 outside every sample.
    int32_t FrameShown(const FakeMovie& movie) const;
    // The movie time each sample of a track first shows at (the first whole
    // movie unit inside its span), and the track's end; samples too short to
    // hold a whole unit are left out.
    std::vector<TimeValue> FrameStarts(const FakeTrack& track, TimeValue* end) const;

    // ---- the operations -----------------------------------------------------
#define KEST_FAKE_DECLARE(result, name, params, args) result name params;
    KEST_QUICKTIME_OPERATIONS(KEST_FAKE_DECLARE)
#undef KEST_FAKE_DECLARE

    FakeQuickTime& BeginCall(const char* name);
    template <class... Ts>
    void With(Ts... values) {
        (Append(values), ...);
    }

private:
    template <class T>
    void Append(T value);
    std::optional<int64_t> Programmed(const std::string& operation);
    OSErr ErrorOr(const std::string& operation, OSErr otherwise = noErr);
    bool Refused(const std::string& operation);
    Handle MakeHandle(const std::vector<uint8_t>& bytes);

    static constexpr int64_t kCallsKept = 100000;
    std::map<std::string, int64_t> callsMade_;
    std::map<std::string, int64_t> always_;
    std::map<std::string, std::deque<int64_t>> once_;
    struct HandleBlock {
        char* master = nullptr;
        std::vector<char> bytes;
    };
    std::map<Handle, std::unique_ptr<HandleBlock>> handles_;
    struct World;
    std::map<GWorldPtr, std::unique_ptr<World>> worlds_;
    std::map<Movie, std::unique_ptr<FakeMovie>> movies_;
    struct Compressor;
    std::map<ComponentInstance, std::unique_ptr<Compressor>> components_;
    std::map<int16_t, std::string> openFiles_;
    int16_t nextRefNum_ = 1;
    int locks_ = 0;
    const QuickTimeDispatcher* previous_;
    QuickTimeDispatcher table_{};
};

template <class T>
void FakeQuickTime::Append(T value) {
    Call& call = calls.back();
    if constexpr (std::is_same_v<T, const char*>) {
        call.args.push_back(int64_t(reinterpret_cast<intptr_t>(value)));
        if (value != nullptr) call.text = value;
    } else if constexpr (std::is_pointer_v<T>) {
        call.args.push_back(int64_t(reinterpret_cast<intptr_t>(value)));
    } else {
        call.args.push_back(int64_t(value));
    }
}

}  // namespace fake
