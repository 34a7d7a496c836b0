// Movies made by ffmpeg imported into the movie model: tracks, enabled
// flags, media clocks, sample counts and sample descriptions against what
// ffprobe reports, across containers; and which files count as movies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/files/native_path.h"
#include "engine/graphics/offscreen.h"
#include "engine/import/imported_movie.h"
#include "engine/import/movie_import.h"
#include "engine/import/sample_descriptions.h"
#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie_file/movie_file_operations.h"
#include "engine/render/render_operations.h"
#include "support/media_tools.h"

namespace kest::engine {
namespace {

using testing::DecodeVideo;
using testing::Probe;
using testing::Quoted;
using testing::RunCommand;
using testing::ScratchFolder;

// Small clips are made with ffmpeg or GStreamer in a scratch folder, opened through the engine's
// movie operations, and compared with what ffprobe and ffmpeg say of the same file. OpenedMovie
// ties the file reference and the movie to a scope, and the tests take tracks and media from it.
// The frame tests first walk a track's sample times; the picture tests set a movie time, update
// the movie and compare the drawn pixels with ffmpeg's decoded frame. A failed ASSERT in Make
// leaves only Make, so the test goes on and stops where it opens the clip.
void Make(const std::string& arguments) {
    int status = 0;
    const std::string output = RunCommand("ffmpeg -v error -nostdin -y " + arguments + " 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
}

// A movie opened the way the library opens one; closed and disposed at the end.
class OpenedMovie {
public:
    explicit OpenedMovie(const std::string& path) {
        FSSpec spec;
        NativePathNameToFSSpec(path.c_str(), &spec, 0);
        opened_ = OpenMovieFile(&spec, &refNum_, fsRdPerm);
        // NewMovieFromFile runs only after a successful open. Otherwise made_ keeps its initial
        // paramErr, so a test that checks Made() alone also catches a file that did not open.
        if (opened_ == noErr) made_ = NewMovieFromFile(&movie_, refNum_, nullptr, nullptr, newMovieActive, nullptr);
    }
    // A null movie and a reference number of 0 mean there is nothing to release, so a
    // half-finished opening is cleaned up as well.
    ~OpenedMovie() {
        if (movie_ != nullptr) DisposeMovie(movie_);
        if (refNum_ != 0) CloseMovieFile(refNum_);
    }
    OSErr Opened() const { return opened_; }
    OSErr Made() const { return made_; }
    Movie Get() const { return movie_; }

private:
    int16_t refNum_ = 0;
    OSErr opened_ = paramErr;
    OSErr made_ = paramErr;
    Movie movie_ = nullptr;
};

// The handle starts with size 0 and is read only after the call, which may resize and so move its
// block. If nothing was written the vector is empty, and the callers' size checks stop them before
// they copy a record out of it. The bytes are a copy and outlive the handle.
std::vector<uint8_t> DescriptionOf(Media media) {
    Handle handle = NewHandle(0);
    GetMediaSampleDescription(media, 1, handle);
    std::vector<uint8_t> bytes(*handle, *handle + GetHandleSize(handle));
    DisposeHandle(handle);
    return bytes;
}

// Text that does not begin with a number, such as N/A, becomes 0.
int64_t ProbedNumber(const std::string& path, const std::string& stream, const std::string& entry) {
    return std::atoll(Probe(path, stream, entry).c_str());
}

TEST(MovieImport, TracksMediaAndDescriptionsOfAQuickTimeMovie) {
    ScratchFolder folder;
    const std::string path = folder.File("two-pictures-and-sound.mov");
    // Two picture streams and one of sound: ffmpeg enables the first track of each kind only.
    Make("-f lavfi -i testsrc=s=96x64:r=25 -f lavfi -i sine=r=44100 -f lavfi -i testsrc=s=48x32:r=10 "
         "-map 0 -map 1 -map 2 -t 2 -c:v:0 libx264 -g 12 -c:v:1 mjpeg -c:a pcm_s16le -ac 2 " + Quoted(path));
    OpenedMovie opened(path);
    ASSERT_EQ(opened.Made(), noErr);
    const Movie movie = opened.Get();
    EXPECT_EQ(GetMovieTimeScale(movie), 1000);  // ffmpeg's movie header
    Rect box{};
    GetMovieBox(movie, &box);
    EXPECT_EQ(box.right, 96);
    EXPECT_EQ(box.bottom, 64);

    // With movieTrackEnabledOnly the index counts enabled tracks alone: picture track 2 is not
    // found with it, while the search without it finds the disabled 48x32 track.
    // movieTrackCharacteristic makes the type argument a characteristic rather than a media type.
    constexpr int32_t kEnabled = movieTrackCharacteristic | movieTrackEnabledOnly;
    const Track video = GetMovieIndTrackType(movie, 1, VisualMediaCharacteristic, kEnabled);
    const Track sound = GetMovieIndTrackType(movie, 1, AudioMediaCharacteristic, kEnabled);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(GetMovieIndTrackType(movie, 2, VisualMediaCharacteristic, kEnabled), nullptr);
    const Track second = GetMovieIndTrackType(movie, 2, VisualMediaCharacteristic, movieTrackCharacteristic);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->enabled);
    EXPECT_EQ(GetMovieIndTrackType(movie, 2, SoundMediaType, movieTrackMediaType), nullptr);
    EXPECT_EQ(GetMovieIndTrackType(movie, 1, FourCC("text"), kEnabled), nullptr);

    const Media pictures = GetTrackMedia(video);
    const std::string timeBase = Probe(path, "v:0", "stream=time_base");  // "1/12800"
    // The media clock is the denominator: "1/12800" is cut after the slash and gives 12800.
    EXPECT_EQ(GetMediaTimeScale(pictures), std::atoi(timeBase.substr(timeBase.find('/') + 1).c_str()));
    EXPECT_EQ(GetMediaSampleCount(pictures), ProbedNumber(path, "v:0", "stream=nb_frames"));
    EXPECT_EQ(GetMediaDuration(pictures), ProbedNumber(path, "v:0", "stream=duration_ts"));
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(second)), ProbedNumber(path, "v:1", "stream=nb_frames"));

    const std::vector<uint8_t> image = DescriptionOf(pictures);
    ASSERT_GE(image.size(), sizeof(ImageDescription));
    ImageDescription record;
    // The record is copied out because a byte vector promises no alignment or type for reading it
    // in place.
    std::memcpy(&record, image.data(), sizeof record);
    EXPECT_EQ(record.cType, FourCC("avc1"));
    EXPECT_EQ(record.width, 96);
    EXPECT_EQ(record.height, 64);
    EXPECT_EQ(record.depth, 24);
    // idSize covers the record and the extension atoms behind it, so it must equal the whole
    // handle's size.
    EXPECT_EQ(size_t(record.idSize), image.size());
    // The file's own extension atoms follow the record unchanged: avcC first for H.264.
    ASSERT_GE(image.size(), sizeof(ImageDescription) + 8);
    // The 4 skips the first extension's size field and lands on its type.
    EXPECT_EQ(std::memcmp(image.data() + sizeof(ImageDescription) + 4, "avcC", 4), 0);

    const Media audio = GetTrackMedia(sound);
    EXPECT_EQ(GetMediaTimeScale(audio), 44100);
    EXPECT_EQ(GetMediaDuration(audio), ProbedNumber(path, "a:0", "stream=duration_ts"));
    const std::vector<uint8_t> soundBytes = DescriptionOf(audio);
    ASSERT_GE(soundBytes.size(), 36u);
    SoundDescription soundRecord{};
    // The description may be shorter or longer than the struct. The copy takes the smaller size,
    // and fields it does not reach stay zero.
    std::memcpy(&soundRecord, soundBytes.data(), std::min(soundBytes.size(), sizeof soundRecord));
    EXPECT_EQ(soundRecord.dataFormat, FourCC("sowt"));
    EXPECT_EQ(soundRecord.numChannels, 2);
    EXPECT_EQ(soundRecord.sampleSize, 16);
    // The rate is 16.16 fixed point. 44100 x 65536 is 2890137600, past a signed 32-bit integer,
    // hence the unsigned literal.
    EXPECT_EQ(soundRecord.sampleRate, 44100u << 16);
}

struct ContainerCase {
    const char* name;
    const char* file;
    // These options follow both sources on the command line, so they apply to the output and may
    // change the picture size too.
    const char* encoding;
    OSType codecType;
    int16_t depth;
    bool comparePixels;  // false where the box is not the coded size (non-square pixels)
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ContainerCase& c) { return out << c.name; }

class ContainerImport : public ::testing::TestWithParam<ContainerCase> {};

// Containers without QuickTime's sample tables: counts come from the packets,
// descriptions are made up from the streams, and the middle frame is ffmpeg's.
TEST_P(ContainerImport, CountsDescriptionAndMiddleFrame) {
    const ContainerCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File(c.file);
    Make(std::string("-f lavfi -i testsrc2=s=64x48:r=25 -f lavfi -i sine=r=48000 -t 1.6 ") + c.encoding + " " +
         Quoted(path));
    OpenedMovie opened(path);
    ASSERT_EQ(opened.Made(), noErr);
    const Movie movie = opened.Get();
    const Track video =
        GetMovieIndTrackType(movie, 1, VisualMediaCharacteristic, movieTrackCharacteristic | movieTrackEnabledOnly);
    ASSERT_NE(video, nullptr);
    const Media media = GetTrackMedia(video);
    // The packets are counted by reading the file through, since these containers need not store a
    // frame count.
    const std::string packets = RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                           "stream=nb_read_packets -of default=nw=1:nk=1 " + Quoted(path));
    EXPECT_EQ(GetMediaSampleCount(media), std::atoi(packets.c_str()));
    // Frames per second from the media's own clock: 40 samples over 144000 units at 90000 a second
    // would give 40 x 90000 / 144000 = 25. The tolerance leaves room for containers with coarse
    // clocks.
    const double rate = double(GetMediaSampleCount(media)) * GetMediaTimeScale(media) / GetMediaDuration(media);
    EXPECT_NEAR(rate, 25.0, 0.05);
    EXPECT_NE(GetMovieIndTrackType(movie, 1, AudioMediaCharacteristic, movieTrackCharacteristic), nullptr);

    // A made-up record has no extensions; the 3GPP file, of QuickTime's family, brings its own.
    const std::vector<uint8_t> image = DescriptionOf(media);
    ASSERT_GE(image.size(), sizeof(ImageDescription));
    ImageDescription record;
    std::memcpy(&record, image.data(), sizeof record);
    EXPECT_EQ(record.cType, c.codecType);
    EXPECT_EQ(record.depth, c.depth);
    if (!c.comparePixels) return;

    Rect box{};
    GetMovieBox(movie, &box);
    ASSERT_EQ(box.right, 64);
    ASSERT_EQ(box.bottom, 48);
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &box, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(movie, world, GetGWorldDevice(world));
    const int middle = GetMediaSampleCount(media) / 2;
    // The half frame aims at the middle of the frame's time, so rounding to movie units cannot
    // slip into a neighbour. With 40 samples the middle is 20, and 20.5 / 25 is 0.82 s, inside the
    // span from 0.80 to 0.84.
    SetMovieTimeValue(movie, TimeValue(GetMovieTimeScale(movie) * (middle + 0.5) / 25.0));
    EXPECT_EQ(UpdateMovie(movie), noErr);
    const std::vector<uint8_t> reference = DecodeVideo(path, "bgra");
    const size_t frameBytes = 64 * 48 * 4;
    // The comparison below reads frame number middle, so middle + 1 whole frames must have been
    // decoded.
    ASSERT_GE(reference.size(), frameBytes * size_t(middle + 1));
    const auto* ours = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world)));
    int largest = 0;
    // Both pictures are walked as one run of bytes, which holds only while the world's rows are
    // exactly 64 x 4 = 256 bytes with no padding.
    for (size_t i = 0; i < frameBytes; ++i) {
        largest = std::max(largest, std::abs(int(ours[i]) - int(reference[size_t(middle) * frameBytes + i])));
    }
    // Two steps per channel are allowed for rounding in the colour conversion; a neighbouring
    // frame of the moving test picture differs by far more.
    EXPECT_LE(largest, 2);
    DisposeGWorld(world);
}

// Depth 32 goes with the PNG stream that keeps its alpha. The 3GPP case scales a 4:3 picture to
// 176x144, which leaves pixels 12/11 wide (176/144 x 12/11 = 4/3), so its box differs from the
// coded size and its pixels are not compared.
const ContainerCase kContainers[] = {
    {"MpegTransportStream", "movie.ts", "-c:v libx264 -g 10 -bf 2 -c:a mp2", FourCC("avc1"), 24, true},
    {"WebM", "movie.webm", "-c:v libvpx-vp9 -g 10 -deadline realtime -c:a libopus", FourCC("vp09"), 24, true},
    {"MatroskaPngAlpha", "alpha.mkv", "-vf format=rgba -c:v png -c:a pcm_s16le", FourCC("png "), 32, true},
    {"ThirdGenerationPartnership", "movie.3gp", "-s 176x144 -c:v mpeg4 -c:a aac -ac 1 -ar 8000", FourCC("mp4v"), 24,
     false},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, ContainerImport, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return std::string(info.param.name); });

TEST(MovieImport, WhatCountsAsAMovie) {
    ScratchFolder folder;
    Make("-f lavfi -i testsrc=s=32x24 -frames:v 1 " + Quoted(folder.File("still.png")));
    Make("-f lavfi -i testsrc=s=32x24:r=10 -frames:v 5 -c:v mjpeg " + Quoted(folder.File("clip.mov")));
    struct Case {
        const char* file;
        int32_t flags;
        bool importer;
    };
    // The still picture appears twice to show that the flag alone decides: with graphics importers
    // left out it is no movie, with flags 0 it is one. The missing file must fail even with flags
    // 0.
    const Case cases[] = {
        {"clip.mov", kGetMovieImporterDontConsiderGraphicsImporters, true},
        {"still.png", kGetMovieImporterDontConsiderGraphicsImporters, false},
        {"still.png", 0, true},
        {"missing.mov", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
        FSSpec spec;
        NativePathNameToFSSpec(folder.File(c.file).c_str(), &spec, 0);
        AliasHandle alias = nullptr;
        // An alias must be obtainable for the missing file too, so that the refusal comes from the
        // importer search and not from here.
        ASSERT_EQ(NewAliasMinimal(&spec, &alias), noErr);
        Component importer = 0;
        const OSErr err = GetMovieImporterForDataRef(rAliasType, alias, c.flags, &importer);
        EXPECT_EQ(importer != 0, c.importer);
        EXPECT_EQ(err == noErr, c.importer);
        DisposeHandle(alias);
    }
}

TEST(MovieImport, ReadOnlyFilesShareTheReferenceNumbers) {
    ScratchFolder folder;
    const std::string path = folder.File("clip.mov");
    Make("-f lavfi -i testsrc=s=32x24:r=10 -frames:v 5 -c:v mjpeg " + Quoted(path));
    FSSpec spec;
    NativePathNameToFSSpec(path.c_str(), &spec, 0);
    int16_t first = 0, second = 0;
    ASSERT_EQ(OpenMovieFile(&spec, &first, fsRdPerm), noErr);
    ASSERT_EQ(OpenMovieFile(&spec, &second, fsRdPerm), noErr);
    EXPECT_NE(first, 0);
    EXPECT_NE(first, second);
    // The movie outlives its file's closing.
    Movie movie = nullptr;
    ASSERT_EQ(NewMovieFromFile(&movie, first, nullptr, nullptr, newMovieActive, nullptr), noErr);
    EXPECT_EQ(CloseMovieFile(first), noErr);
    // A second close must report fnOpnErr, so a number stops being valid with its first close,
    // although the same file is still open under the other number.
    EXPECT_EQ(CloseMovieFile(first), fnOpnErr);
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType))),
              5);
    DisposeMovie(movie);
    // movie still holds the disposed pointer here, so the null check after this call shows that a
    // failed call clears the caller's variable.
    EXPECT_EQ(NewMovieFromFile(&movie, first, nullptr, nullptr, newMovieActive, nullptr), fnOpnErr);
    EXPECT_EQ(movie, nullptr);
    EXPECT_EQ(CloseMovieFile(second), noErr);

    // The 7 is there to be overwritten: a failed open must set the number to 0, which
    // OpenedMovie's destructor takes as nothing to close.
    int16_t refNum = 7;
    NativePathNameToFSSpec(folder.File("missing.mov").c_str(), &spec, 0);
    EXPECT_EQ(OpenMovieFile(&spec, &refNum, fsRdPerm), fnfErr);
    EXPECT_EQ(refNum, 0);
}

}  // namespace
}  // namespace kest::engine

namespace kest::engine {
namespace {

// Frame stepping on movies whose frames do not simply follow from time 0 at
// one rate: the frames found are ffmpeg's, at ffmpeg's times.
struct SteppingCase {
    const char* name;
    const char* file;
    const char* make;  // ffmpeg's arguments after the source; {src} is a 4 s 25 fps clip
};

// The source has a key frame at least once a second, so the cut at 1.3 s falls inside a group of
// pictures. The select filter drops frames 1, 5, 9 and so on, one in four, which leaves 0.08 s
// between some neighbours and 0.04 s between the others.
const SteppingCase kSteppingCases[] = {
    {"CutByStreamCopy", "cut.mov", "-ss 1.3 -i {src} -c copy"},
    {"BFramesWithoutEditList", "noedit.mp4", "-i {src} -c:v libx264 -bf 3 -use_editlist 0"},
    {"DroppedFrames", "vfr.mp4", "-i {src} -vf select='not(eq(mod(n\\,4)\\,1))' -fps_mode vfr -c:v libx264"},
    {"LateVideoInMatroska", "late.mkv", "-itsoffset 0.021 -i {src} -c:v libx264 -bf 2"},
};

class FrameStepping : public ::testing::TestWithParam<SteppingCase> {};

TEST_P(FrameStepping, FindsFfmpegsFramesAtItsTimes) {
    const SteppingCase c = GetParam();
    ScratchFolder folder;
    const std::string source = folder.File("source.mov");
    Make("-f lavfi -i testsrc2=size=96x64:rate=25:duration=4 -c:v libx264 -g 25 -bf 2 " + Quoted(source));
    std::string make = c.make;
    // The 5 is the length of the placeholder. Each case must contain it, as replace throws when
    // find comes back with npos.
    make.replace(make.find("{src}"), 5, Quoted(source));
    const std::string path = folder.File(c.file);
    Make(make + " " + Quoted(path));

    // ffmpeg's frames as shown, each at its presentation time.
    std::vector<double> times;
    int status = 0;
    const std::string listed = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                          "-of csv=p=0 " + Quoted(path), &status);
    ASSERT_EQ(status, 0);
    // One time is taken from each line. Empty lines are skipped, and a last line without a line
    // break is still read before the loop ends. atof stops at the first character that is not part
    // of the number, such as a trailing comma.
    for (size_t at = 0; at < listed.size();) {
        const size_t end = listed.find('\n', at);
        const std::string line = listed.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    ASSERT_FALSE(times.empty());

    OpenedMovie movie(path);
    ASSERT_EQ(movie.Made(), noErr);
    const Track track = GetMovieIndTrackType(movie.Get(), 1, VisualMediaCharacteristic,
                                             movieTrackCharacteristic | movieTrackEnabledOnly);
    ASSERT_NE(track, nullptr);
    // Kept as a double so that the division of time values further down is not done in integers.
    const double scale = GetMovieTimeScale(movie.Get());
    std::vector<TimeValue> starts, durations;
    // The -1 keeps the loop from starting if the first search leaves start untouched.
    TimeValue start = -1, duration = 0;
    // nextTimeEdgeOK lets a sample that begins exactly at time 0 count. The later searches leave
    // it out, since they start from a sample's own beginning and would find that sample again.
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &start, &duration);
    // The walk ends at a negative start. It also stops at one frame more than ffmpeg listed, so a
    // search that never ends becomes a count mismatch instead of an endless loop.
    while (start >= 0 && starts.size() <= times.size()) {
        starts.push_back(start);
        durations.push_back(duration);
        GetTrackNextInterestingTime(track, nextTimeMediaSample, start, fixed1, &start, &duration);
    }
    ASSERT_EQ(starts.size(), times.size());
    // A frame shows until the next one starts; the last for a while of its own.
    for (size_t i = 0; i + 1 < starts.size(); ++i) EXPECT_EQ(durations[i], starts[i + 1] - starts[i]) << "frame " << i;
    EXPECT_GT(durations.back(), 0);
    // Each frame starts where ffmpeg shows it, within a movie unit, counted from
    // the second: the first may show from earlier (video starting late shows
    // its first frame from the movie's start).
    for (size_t i = 1; i < starts.size(); ++i) {
        // One movie unit of slack covers the rounding of each time to the movie's clock. At 1000
        // units a second that is 1 ms, far less than the 40 ms between frames.
        EXPECT_NEAR((starts[i] - starts[1]) / scale, times[i] - times[1], 1.0 / scale + 1e-6) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Structures, FrameStepping, ::testing::ValuesIn(kSteppingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams whose packets carry no presentation times, or times that do not
// tell them apart, B-pictures in open groups: every frame, read in order and
// then jumping back and forth, is ffmpeg's frame of the same place.
struct UntimedCase {
    const char* name;
    const char* file;
    const char* make;  // a command writing {out}
};

// Each command makes 40 pictures of 64x48, either 1.6 s at 25 a second or 40 buffers; the test's
// frame size, its count and its list of jumps depend on that.
const UntimedCase kUntimedCases[] = {
    {"RawMpeg2Video", "movie.m2v",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=64x48:r=25:d=1.6 -c:v mpeg2video -bf 2 -g 12 -q:v 3 -f mpeg2video {out}"},
    {"RawMpeg4Video", "movie.m4v",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=64x48:r=25:d=1.6 -c:v mpeg4 -bf 2 -g 12 -q:v 3 -f m4v {out}"},
    {"Mpeg4BFramesInAvi", "movie.avi",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=64x48:r=25:d=1.6 -c:v mpeg4 -bf 2 -g 12 -q:v 3 {out}"},
    // GStreamer's MPEG-4 encoder stamps no times: QuickTime's table has every sample but the last at 0.
    {"EverySampleAtZero", "movie.mov",
     "gst-launch-1.0 -q videotestsrc num-buffers=40 pattern=ball ! video/x-raw,width=64,height=48,framerate=25/1 ! "
     "avenc_mpeg4 max-bframes=2 gop-size=12 ! qtmux ! filesink location={out}"},
};

class UntimedPictures : public ::testing::TestWithParam<UntimedCase> {};

TEST_P(UntimedPictures, EveryFrameIsFfmpegsInOrderAndByJumps) {
    const UntimedCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File(c.file);
    std::string make = c.make;
    make.replace(make.find("{out}"), 5, Quoted(path));
    int status = 0;
    const std::string output = RunCommand(make + " 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
    const std::vector<uint8_t> reference = DecodeVideo(path, "bgra");
    const size_t frameBytes = 64 * 48 * 4;
    const size_t count = reference.size() / frameBytes;
    // The jumps go up to frame 39, so any other count would make them index past the end of
    // middles and reference.
    ASSERT_EQ(count, 40u);

    OpenedMovie movie(path);
    ASSERT_EQ(movie.Made(), noErr);
    const Track track = GetMovieIndTrackType(movie.Get(), 1, VisualMediaCharacteristic,
                                             movieTrackCharacteristic | movieTrackEnabledOnly);
    ASSERT_NE(track, nullptr);
    std::vector<TimeValue> middles;
    TimeValue start = -1, duration = 0;
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &start, &duration);
    while (start >= 0 && middles.size() <= count) {
        // The middle of a frame's time is used so that the choice of frame does not hang on an
        // edge. The division rounds down, so even a frame one unit long gives a time inside it.
        middles.push_back(start + duration / 2);
        GetTrackNextInterestingTime(track, nextTimeMediaSample, start, fixed1, &start, &duration);
    }
    ASSERT_EQ(middles.size(), count);
    // A Rect lists top, left, bottom, right, so this is 64 wide and 48 high.
    Rect box{0, 0, 48, 64};
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &box, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(movie.Get(), world, GetGWorldDevice(world));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    // Jumps into an open group's leading B-pictures, onto its I-picture, back and past the end's.
    for (size_t i : {13u, 12u, 11u, 10u, 25u, 24u, 5u, 39u, 22u}) order.push_back(i);
    // The first 40 turns go through the movie in order, and the jumps follow on the same open
    // movie, so they also test what the decoder keeps from the frames before.
    for (size_t i : order) {
        // The order matters: the time is set first, then the movie is updated and given time to
        // work, and only then are the world's pixels read.
        SetMovieTimeValue(movie.Get(), middles[i]);
        ASSERT_EQ(UpdateMovie(movie.Get()), noErr);
        MoviesTask(movie.Get(), 0);
        const auto* ours = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world)));
        int largest = 0;
        for (size_t b = 0; b < frameBytes; ++b) {
            // Frame i of the reference begins at i x 12288 bytes, so every picture is held against
            // the frame of the same place and not merely one that looks alike.
            largest = std::max(largest, std::abs(int(ours[b]) - int(reference[i * frameBytes + b])));
        }
        EXPECT_LE(largest, 2) << "frame " << i;
    }
    DisposeGWorld(world);
}

INSTANTIATE_TEST_SUITE_P(Streams, UntimedPictures, ::testing::ValuesIn(kUntimedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kest::engine
