// The movie file writer, checked from outside: every movie here is written
// through the engine's table of operations and read back by ffprobe and
// ffmpeg, which know nothing of our code.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/memory/handles.h"
#include "engine/movie/sample_description_records.h"
#include "engine/movie_file/movie_repair.h"
#include "engine/samples/samples_in_making.h"
#include "quicktime/dispatcher.h"
#include "support/file_size_limit.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;
namespace movie_file = kest::engine::movie_file;
namespace fs = std::filesystem;

const QuickTimeDispatcher& qt = EngineDispatcher();

// ---- what ffprobe says ------------------------------------------------------------

struct Packet {
    int64_t duration = 0;
    int64_t size = 0;
    int64_t pos = 0;
    bool key = false;
};

std::vector<Packet> Packets(const std::string& path, const std::string& stream) {
    const std::string csv = RunCommand("ffprobe -v error -select_streams " + stream +
                                       " -show_entries packet=duration,size,pos,flags -of csv=p=0 " +
                                       Quoted(path) + " 2>/dev/null");
    std::vector<Packet> packets;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        // duration,size,pos,flags in ffprobe's own order of the packet fields
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.size() < 4) continue;
        packets.push_back(Packet{std::stoll(fields[0]), std::stoll(fields[1]), std::stoll(fields[2]),
                                 fields[3].find('K') != std::string::npos});
    }
    return packets;
}

// The stream's packets as they lie in the file, end to end.
std::vector<uint8_t> CopiedPackets(const std::string& path, const std::string& stream) {
    int status = 0;
    const std::string bytes = RunCommand("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0:" + stream +
                                             " -c copy -f data - 2>/dev/null",
                                         &status);
    if (status != 0) return {};
    return {bytes.begin(), bytes.end()};
}

// The bytes at the places ffprobe's index gives for the stream's packets,
// for codecs whose packets ffmpeg will not copy out without decoding them.
std::vector<uint8_t> IndexedPackets(const std::string& path, const std::string& stream) {
    const auto file = ReadWholeFile(path);
    std::vector<uint8_t> bytes;
    for (const Packet& packet : Packets(path, stream)) {
        if (packet.pos < 0 || size_t(packet.pos + packet.size) > file.size()) return {};
        bytes.insert(bytes.end(), file.begin() + packet.pos, file.begin() + packet.pos + packet.size);
    }
    return bytes;
}

double ProbedSeconds(const std::string& path, const std::string& stream, const std::string& entry) {
    const std::string value = Probe(path, stream, entry);
    return value.empty() || value == "N/A" ? -1.0 : std::stod(value);
}

// ---- what a caller hands over -------------------------------------------------------

struct OwnedHandle {
    Handle h = nullptr;
    explicit OwnedHandle(const std::vector<uint8_t>& bytes) : h(kest::engine::NewHandle(int32_t(bytes.size()))) {
        if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    }
    ~OwnedHandle() { kest::engine::DisposeHandle(h); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return bytes;
}

template <class Record>
std::vector<uint8_t> BytesOf(const Record& record, size_t size = sizeof(Record)) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> RawImageDescription(int width, int height, int depth, OSType codec = FourCC("raw ")) {
    ImageDescription d{};
    d.idSize = sizeof d;
    d.cType = codec;
    d.dataRefIndex = 1;
    d.width = int16_t(width);
    d.height = int16_t(height);
    d.hRes = d.vRes = 72 << 16;
    d.frameCount = 1;
    d.depth = int16_t(depth);
    d.clutID = -1;
    return BytesOf(d);
}

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The descriptions the library builds for the host's sound, laid out as it
// lays them out: the record in native order, extension atoms in file order.
std::vector<uint8_t> SoundDescriptionFor(OSType format, int version, int bits, int channels, int rate) {
    if (version == 2) {
        SoundDescriptionV2 d = kest::engine::movie::Version2SoundRecord(format, rate, uint32_t(channels));
        d.constBitsPerChannel = uint32_t(bits);
        d.formatSpecificFlags = bits == 8 ? 0x8 : 0xC;  // packed; signed little-endian above 8 bits
        d.constBytesPerAudioPacket = uint32_t(channels * bits / 8);
        d.constLPCMFramesPerAudioPacket = 1;
        return BytesOf(d);
    }
    SoundDescription d{};
    d.dataFormat = format;
    d.dataRefIndex = 1;
    d.version = int16_t(version);
    d.numChannels = int16_t(channels);
    d.sampleSize = int16_t(bits);
    d.sampleRate = uint32_t(rate) << 16;
    if (version == 1) {
        d.samplesPerPacket = 1;
        d.bytesPerPacket = bits / 8;
        d.bytesPerFrame = channels * bits / 8;
        d.bytesPerSample = bits / 8;
    }
    std::vector<uint8_t> wave;
    if (format == FourCC("in24") || format == FourCC("in32")) {
        AppendBigEndian(wave, 38, 4);
        AppendBigEndian(wave, FourCC("wave"), 4);
        AppendBigEndian(wave, 12, 4);
        AppendBigEndian(wave, FourCC("frma"), 4);
        AppendBigEndian(wave, format, 4);
        AppendBigEndian(wave, 10, 4);
        AppendBigEndian(wave, FourCC("enda"), 4);
        AppendBigEndian(wave, 1, 2);  // little-endian samples
        AppendBigEndian(wave, 8, 4);
        AppendBigEndian(wave, 0, 4);
    }
    const size_t recordSize = version == 1 ? 52 : 36;
    d.descSize = int32_t(recordSize + wave.size());
    std::vector<uint8_t> bytes = BytesOf(d, recordSize);
    bytes.insert(bytes.end(), wave.begin(), wave.end());
    return bytes;
}

// ---- writing a movie through the table -------------------------------------------------

struct MovieFile {
    Movie movie = nullptr;
    int16_t refNum = 0;
    std::vector<Track> tracks;

    ~MovieFile() {
        if (refNum != 0) qt.CloseMovieFile(refNum);
        if (movie != nullptr) qt.DisposeMovie(movie);
    }

    OSErr Create(const std::string& path,
                 int32_t flags = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile) {
        FSSpec spec{};
        qt.NativePathNameToFSSpec(path.c_str(), &spec, 0);
        return qt.CreateMovieFile(&spec, kMovieCreator, smSystemScript, flags, &refNum, &movie);
    }
    Media AddMedia(OSType type, TimeScale scale, int width = 0, int height = 0) {
        Track track = qt.NewMovieTrack(movie, width << 16, height << 16, type == SoundMediaType ? kFullVolume : 0);
        tracks.push_back(track);
        Media media = qt.NewTrackMedia(track, type, scale, nullptr, 0);
        EXPECT_EQ(qt.BeginMediaEdits(media), noErr);
        return media;
    }
    // Each media into its track whole, then the movie into its file; the
    // first error of the finish.
    OSErr Finish(bool insertMedia = true) {
        OSErr first = noErr;
        auto note = [&](OSErr err) {
            if (first == noErr) first = err;
        };
        for (Track track : tracks) {
            Media media = qt.GetTrackMedia(track);
            note(qt.EndMediaEdits(media));
            if (insertMedia) note(qt.InsertMediaIntoTrack(track, 0, 0, qt.GetMediaDuration(media), fixed1));
        }
        int16_t resId = 0;
        note(qt.AddMovieResource(movie, refNum, &resId, nullptr));
        note(qt.CloseMovieFile(refNum));
        refNum = 0;
        qt.DisposeMovie(movie);
        movie = nullptr;
        return first;
    }
};

OSErr AddSample(Media media, const std::vector<uint8_t>& bytes, TimeValue duration,
                const std::vector<uint8_t>& description, int32_t count = 1, int16_t flags = 0,
                TimeValue* sampleTime = nullptr) {
    OwnedHandle data(bytes);
    OwnedHandle desc(description);
    return qt.AddMediaSample(media, data.h, 0, uint32_t(bytes.size()), duration, desc.h, count, flags, sampleTime);
}

class MovieWriter : public ::testing::Test {
protected:
    ScratchFolder folder;
};

// ---- video ---------------------------------------------------------------------------------

TEST_F(MovieWriter, RawVideoComesBackBitExactWithItsTimingAndKeyFrames) {
    const std::string path = folder.File("raw.mov");
    constexpr int kWidth = 64, kHeight = 48;
    const size_t frameSize = kWidth * kHeight * 3;
    const std::vector<TimeValue> durations = {20, 20, 40, 10, 30, 20, 20, 25};
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media media = file.AddMedia(VideoMediaType, 600, kWidth, kHeight);
    const auto description = RawImageDescription(kWidth, kHeight, 24);
    std::vector<uint8_t> given;
    TimeValue expectedTime = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        const auto frame = Pattern(frameSize, uint32_t(i));
        given.insert(given.end(), frame.begin(), frame.end());
        TimeValue sampleTime = -1;
        ASSERT_EQ(AddSample(media, frame, durations[i], description, 1, 0, &sampleTime), noErr);
        EXPECT_EQ(sampleTime, expectedTime);
        expectedTime += durations[i];
    }
    EXPECT_EQ(qt.GetMediaDuration(media), expectedTime);
    EXPECT_EQ(qt.GetMediaSampleCount(media), int32_t(durations.size()));
    ASSERT_EQ(file.Finish(), noErr);

    EXPECT_EQ(Probe(path, "", "format=format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(Probe(path, "v:0", "stream=codec_tag_string,width,height,time_base,nb_frames"),
              "raw \n64\n48\n1/600\n8");
    EXPECT_NEAR(ProbedSeconds(path, "", "format=duration"), expectedTime / 600.0, 1e-3);
    const auto packets = Packets(path, "v:0");
    ASSERT_EQ(packets.size(), durations.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].duration, durations[i]) << i;
        EXPECT_EQ(packets[i].size, int64_t(frameSize)) << i;
    }
    EXPECT_EQ(CopiedPackets(path, "v:0"), given);
    EXPECT_EQ(DecodeVideo(path, "rgb24"), given);
}

// ffmpeg takes every sample of an intra-only codec ('raw ', 'jpeg') as a key
// frame whatever the file says, so the sync samples are told by a codec with
// frames between key frames; the bytes need not decode to be listed.
TEST_F(MovieWriter, SyncSamplesAreTheOnesSaidToBe) {
    const std::string path = folder.File("sync.mov");
    const std::vector<bool> sync = {true, false, false, true, false, true, true, false};
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media media = file.AddMedia(VideoMediaType, 600, 16, 16);
    const auto description = RawImageDescription(16, 16, 24, FourCC("mp4v"));
    for (size_t i = 0; i < sync.size(); ++i) {
        ASSERT_EQ(AddSample(media, Pattern(100 + i, uint32_t(i)), 20, description, 1,
                            sync[i] ? 0 : mediaSampleNotSync),
                  noErr);
    }
    ASSERT_EQ(file.Finish(), noErr);
    EXPECT_EQ(Probe(path, "v:0", "stream=codec_tag_string"), "mp4v");
    const auto packets = Packets(path, "v:0");
    ASSERT_EQ(packets.size(), sync.size());
    for (size_t i = 0; i < sync.size(); ++i) {
        EXPECT_EQ(packets[i].key, sync[i]) << i;
        EXPECT_EQ(packets[i].size, int64_t(100 + i)) << i;
    }
}

TEST_F(MovieWriter, EmptyVideoTrackClosedStraightAfterCreationStillOpens) {
    const std::string path = folder.File("empty.mov");
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    file.AddMedia(VideoMediaType, 600, 160, 120);
    ASSERT_EQ(file.Finish(false), noErr);
    EXPECT_EQ(Probe(path, "v:0", "stream=codec_type,codec_tag_string,width,height"), "video\nraw \n160\n120");
    EXPECT_TRUE(Packets(path, "v:0").empty());
}

// ---- sound ---------------------------------------------------------------------------------

struct SoundCase {
    const char* label;
    OSType format;
    int version, bits, channels, rate;
    const char* decodedAs;  // ffmpeg's name for the host's own sample layout
};

class SoundFormats : public MovieWriter, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundFormats, DecodeExactlyAndLastFramesOverRate) {
    const SoundCase& c = GetParam();
    const std::string path = folder.File("sound.mov");
    const int frameBytes = c.channels * c.bits / 8;
    const int frames = c.rate / 2 + 7;  // half a second and a few frames, in uneven blocks
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media media = file.AddMedia(SoundMediaType, c.rate);
    const auto description = SoundDescriptionFor(c.format, c.version, c.bits, c.channels, c.rate);
    const auto given = Pattern(size_t(frames) * frameBytes, 7);
    for (int done = 0; done < frames;) {
        const int block = std::min(frames - done, 1000 + done % 777);
        std::vector<uint8_t> bytes(given.begin() + done * frameBytes, given.begin() + (done + block) * frameBytes);
        TimeValue sampleTime = -1;
        ASSERT_EQ(AddSample(media, bytes, 1, description, block, 0, &sampleTime), noErr);
        EXPECT_EQ(sampleTime, done);
        done += block;
    }
    ASSERT_EQ(file.Finish(), noErr);

    EXPECT_EQ(Probe(path, "a:0", "stream=sample_rate,channels,time_base"),
              std::to_string(c.rate) + "\n" + std::to_string(c.channels) + "\n1/" + std::to_string(c.rate));
    EXPECT_NEAR(ProbedSeconds(path, "a:0", "stream=duration"), double(frames) / c.rate, 1e-6);
    EXPECT_EQ(DecodeSound(path, c.decodedAs), given);
}

INSTANTIATE_TEST_SUITE_P(
    MovieWriter, SoundFormats,
    ::testing::Values(SoundCase{"sowt16stereo", FourCC("sowt"), 0, 16, 2, 44100, "s16le"},
                      SoundCase{"none8mono", FourCC("NONE"), 0, 8, 1, 22050, "u8"},
                      SoundCase{"in24stereo", FourCC("in24"), 1, 24, 2, 48000, "s24le"},
                      SoundCase{"in32mono", FourCC("in32"), 1, 32, 1, 8000, "s32le"},
                      SoundCase{"lpcm16stereo96k", FourCC("lpcm"), 2, 16, 2, 96000, "s16le"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MovieWriter, VideoAndSoundInterleavedKeepTheirOwnBytes) {
    const std::string path = folder.File("both.mov");
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 16, 8);
    Media sound = file.AddMedia(SoundMediaType, 8000);
    const auto image = RawImageDescription(16, 8, 24);
    const auto voice = SoundDescriptionFor(FourCC("sowt"), 0, 16, 1, 8000);
    std::vector<uint8_t> frames, samples;
    for (uint32_t i = 0; i < 12; ++i) {
        const auto frame = Pattern(16 * 8 * 3, i);
        const auto block = Pattern(400 * 2, 100 + i);  // 1/20 s at 8000 Hz: one frame's worth
        frames.insert(frames.end(), frame.begin(), frame.end());
        samples.insert(samples.end(), block.begin(), block.end());
        ASSERT_EQ(AddSample(video, frame, 30, image), noErr);
        ASSERT_EQ(AddSample(sound, block, 1, voice, 400), noErr);
    }
    ASSERT_EQ(file.Finish(), noErr);
    EXPECT_EQ(CopiedPackets(path, "v:0"), frames);
    EXPECT_EQ(DecodeSound(path, "s16le"), samples);
    EXPECT_NEAR(ProbedSeconds(path, "", "format=duration"), 0.6, 1e-3);
}

// ---- edits -----------------------------------------------------------------------------------

struct EditCase {
    const char* label;
    std::vector<TimeValue> trackStarts;  // one insert of the whole media per entry
    double startSeconds;
    double durationSeconds;
    int shownFrames;
};

class Edits : public MovieWriter, public ::testing::WithParamInterface<EditCase> {};

TEST_P(Edits, PlaceTheMediaWhereTheyWereInserted) {
    const EditCase& c = GetParam();
    const std::string path = folder.File("edits.mov");
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media media = file.AddMedia(VideoMediaType, 600, 16, 16);
    const auto description = RawImageDescription(16, 16, 24);
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(AddSample(media, Pattern(16 * 16 * 3, i), 50, description), noErr);
    ASSERT_EQ(qt.EndMediaEdits(media), noErr);
    for (TimeValue start : c.trackStarts) {
        ASSERT_EQ(qt.InsertMediaIntoTrack(file.tracks[0], start, 0, qt.GetMediaDuration(media), fixed1), noErr);
    }
    ASSERT_EQ(file.Finish(false), noErr);
    EXPECT_NEAR(ProbedSeconds(path, "v:0", "stream=start_time"), c.startSeconds, 1e-3);
    EXPECT_NEAR(ProbedSeconds(path, "", "format=duration"), c.durationSeconds, 1e-3);
    EXPECT_EQ(DecodeVideo(path, "rgb24").size(), size_t(c.shownFrames) * 16 * 16 * 3);
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, Edits,
                         ::testing::Values(EditCase{"once", {0}, 0.0, 0.5, 6},
                                           EditCase{"againAtTheEnd", {0, -1}, 0.0, 1.0, 12},
                                           EditCase{"afterAnEmptyStretch", {300}, 0.5, 1.0, 6}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- samples still being made ---------------------------------------------------------------------

// Stands in for the compressor: hands out marked handles and makes their
// samples whenever the test says.
struct FakeMaker {
    std::vector<std::promise<kest::engine::MadeSample>> promises;
    std::vector<Handle> handles;

    Handle Next() {
        promises.emplace_back();
        Handle h = kest::engine::NewHandle(4);  // what the bytes will be is not known yet
        kest::engine::MarkSampleInMaking(h, promises.back().get_future().share());
        handles.push_back(h);
        return h;
    }
    void Make(size_t i, std::vector<uint8_t> bytes, bool sync, OSErr result = noErr) {
        promises[i].set_value(kest::engine::MadeSample{result, std::move(bytes), sync});
    }
    ~FakeMaker() {
        for (Handle h : handles) kest::engine::DisposeHandle(h);
    }
};

OSErr AddMarked(Media media, Handle h, TimeValue duration, const std::vector<uint8_t>& description,
                TimeValue* sampleTime = nullptr) {
    OwnedHandle desc(description);
    // Size and sync flag are the placeholders a working-ahead compressor reports.
    return qt.AddMediaSample(media, h, 0, 4, duration, desc.h, 1, 0, sampleTime);
}

TEST_F(MovieWriter, SamplesMadeOutOfOrderLandInCallOrder) {
    const std::string path = folder.File("ahead.mov");
    constexpr size_t kFrames = 10;
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 8, 8);
    Media sound = file.AddMedia(SoundMediaType, 8000);
    const auto image = RawImageDescription(8, 8, 24, FourCC("mp4v"));  // see SyncSamplesAreTheOnesSaidToBe
    const auto voice = SoundDescriptionFor(FourCC("sowt"), 0, 16, 1, 8000);
    FakeMaker maker;
    std::vector<std::vector<uint8_t>> made(kFrames);
    std::vector<uint8_t> sound_given;
    for (size_t i = 0; i < kFrames; ++i) {
        made[i] = Pattern(8 * 8 * 3, uint32_t(i));
        TimeValue sampleTime = -1;
        ASSERT_EQ(AddMarked(video, maker.Next(), 20 + TimeValue(i), image, &sampleTime), noErr);
        EXPECT_EQ(sampleTime, TimeValue(i * 20 + i * (i - 1) / 2));
        // Plain sound between the frames must wait for them, not overtake them.
        const auto block = Pattern(2 * 100, uint32_t(50 + i));
        sound_given.insert(sound_given.end(), block.begin(), block.end());
        ASSERT_EQ(AddSample(sound, block, 1, voice, 100), noErr);
    }
    EXPECT_EQ(qt.GetMediaSampleCount(video), int32_t(kFrames));
    // Made back to front, on another thread, while nothing is landed yet.
    std::thread makerThread([&] {
        for (size_t i = kFrames; i-- > 0;) maker.Make(i, made[i], i % 4 == 0);
    });
    makerThread.join();
    ASSERT_EQ(file.Finish(), noErr);

    const auto packets = Packets(path, "v:0");
    ASSERT_EQ(packets.size(), kFrames);
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(packets[i].duration, 20 + int64_t(i));
        EXPECT_EQ(packets[i].size, 8 * 8 * 3);
        EXPECT_EQ(packets[i].key, i % 4 == 0);
        frames.insert(frames.end(), made[i].begin(), made[i].end());
    }
    EXPECT_EQ(IndexedPackets(path, "v:0"), frames);
    EXPECT_EQ(DecodeSound(path, "s16le"), sound_given);
    // Call order in the file: each frame before the sound given after it.
    const auto sound_packets = Packets(path, "a:0");
    ASSERT_FALSE(sound_packets.empty());
    EXPECT_GT(sound_packets.front().pos, packets.front().pos);
}

// The most calls that may wait without holding the caller up: 64, or fewer
// when they hold more than a second of the media (lost with a writer that dies).
struct WaitingBound {
    TimeValue duration;  // of each frame, at 600 a second
    size_t ahead;
};

class CallerWaits : public MovieWriter, public ::testing::WithParamInterface<WaitingBound> {};

TEST_P(CallerWaits, OnlyWhenTooManySamplesAreStillBeingMade) {
    const std::string path = folder.File("bounded.mov");
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 8, 8);
    const auto image = RawImageDescription(8, 8, 24);
    FakeMaker maker;
    const size_t ahead = GetParam().ahead;
    const TimeValue duration = GetParam().duration;
    std::atomic<bool> madeAll{false};
    for (size_t i = 0; i < ahead; ++i) ASSERT_EQ(AddMarked(video, maker.Next(), duration, image), noErr);
    Handle oneTooMany = maker.Next();
    std::thread makerThread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        madeAll = true;
        for (size_t i = 0; i <= ahead; ++i) maker.Make(i, Pattern(8 * 8 * 3, uint32_t(i)), true);
    });
    EXPECT_FALSE(madeAll);  // none of the first calls waited
    ASSERT_EQ(AddMarked(video, oneTooMany, duration, image), noErr);
    EXPECT_TRUE(madeAll);  // this one had to
    makerThread.join();
    ASSERT_EQ(file.Finish(), noErr);
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), std::to_string(ahead + 1));
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, CallerWaits,
                         ::testing::Values(WaitingBound{1, 64},    // 64 calls, a tenth of a second
                                           WaitingBound{20, 30}));  // a second of frames at 30 fps

TEST_F(MovieWriter, SampleThatCouldNotBeMadeFailsTheMediaAndTheFinish) {
    const std::string path = folder.File("failed.mov");
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 8, 8);
    const auto image = RawImageDescription(8, 8, 24);
    FakeMaker maker;
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(AddMarked(video, maker.Next(), 20, image), noErr);
    maker.Make(0, Pattern(8 * 8 * 3, 0), true);
    maker.Make(1, {}, false, codecErr);
    maker.Make(2, Pattern(8 * 8 * 3, 2), false);
    // The failure is found when it lands: this call, or at the latest the next.
    OSErr next = AddMarked(video, maker.Next(), 20, image);
    if (next == noErr) next = AddMarked(video, maker.Next(), 20, image);
    EXPECT_EQ(next, codecErr);
    maker.Make(3, Pattern(8 * 8 * 3, 3), true);
    if (maker.promises.size() > 4) maker.Make(4, Pattern(8 * 8 * 3, 4), true);
    EXPECT_EQ(qt.EndMediaEdits(video), codecErr);
    int16_t resId = 0;
    EXPECT_EQ(qt.AddMovieResource(file.movie, file.refNum, &resId, nullptr), codecErr);
    EXPECT_EQ(qt.CloseMovieFile(file.refNum), codecErr);
    file.refNum = 0;
    // What was made before the failure is there, and the file opens.
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), "1");
}

TEST_F(MovieWriter, MovieDisposedWithSamplesStillBeingMadeLetsThemGo) {
    MovieFile file;
    ASSERT_EQ(file.Create(folder.File("abandoned.mov")), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 8, 8);
    FakeMaker maker;
    ASSERT_EQ(AddMarked(video, maker.Next(), 20, RawImageDescription(8, 8, 24)), noErr);
    EXPECT_EQ(qt.CloseMovieFile(file.refNum), noErr);
    file.refNum = 0;
    qt.DisposeMovie(file.movie);
    file.movie = nullptr;
    maker.Make(0, Pattern(8 * 8 * 3, 0), true);  // after its movie is gone: nothing to land in
}

// ---- memory while writing ---------------------------------------------------------------------------

// Resident bytes of this process, as the system counts them.
int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

TEST_F(MovieWriter, MemoryStaysWithTheSampleTablesWhileFramesStreamOut) {
    const std::string path = folder.File("long.mov");
    constexpr size_t kFrames = 100000;
    constexpr int64_t kBoundPerFrame = 64;  // the tables take 8 to 12; the bound leaves room for the allocator
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media media = file.AddMedia(VideoMediaType, 600, 16, 16);
    OwnedHandle description(RawImageDescription(16, 16, 24, FourCC("mp4v")));
    OwnedHandle data(Pattern(600, 3));
    auto add = [&](size_t i) {
        // Sizes that differ from frame to frame and a key frame in ten: the
        // tables hold an entry per frame, as for compressed video.
        const uint32_t size = 400 + uint32_t(i * 7919 % 200);
        return qt.AddMediaSample(media, data.h, 0, size, 24, description.h, 1, i % 10 == 0 ? 0 : mediaSampleNotSync,
                                 nullptr);
    };
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(add(i), noErr);  // the file's buffers are in place
    const int64_t before = ResidentBytes();
    for (size_t i = 100; i < kFrames; ++i) ASSERT_EQ(add(i), noErr);
    const int64_t grown = ResidentBytes() - before;
    ASSERT_EQ(file.Finish(), noErr);
    std::printf("[ figures  ] %zu frames of about 500 bytes: the process grew by %lld bytes, %.1f a frame\n",
                kFrames, static_cast<long long>(grown), double(grown) / double(kFrames));
    EXPECT_LT(grown, kBoundPerFrame * int64_t(kFrames));
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), std::to_string(kFrames));
}

// ---- past 4 GiB ------------------------------------------------------------------------------------

// Whether the movie atom at the end of a file holds an atom of this type.
bool MoovHolds(const std::string& path, const char* type) {
    std::ifstream in(path, std::ios::binary);
    const auto size = int64_t(fs::file_size(path));
    const int64_t tail = std::min<int64_t>(size, int64_t(64) << 20);
    std::string bytes(size_t(tail), '\0');
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
    const size_t moov = bytes.rfind("moov");
    return moov != std::string::npos && bytes.find(type, moov) != std::string::npos;
}

// ffmpeg reads a killed writer's fragments past 4 GiB to the last, found by
// 64-bit offsets; repair makes of them the plain movie with 64-bit chunk
// offsets. Both files are gone after.
void CheckRepairPast4GiB(const std::string& fragmented, const std::string& repaired, size_t frames) {
    const std::string counted = RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                           "stream=nb_read_packets -of csv=p=0 " + Quoted(fragmented));
    const size_t inFragments = size_t(std::atoll(counted.c_str()));
    EXPECT_GT(inFragments, frames - 50);
    EXPECT_GT(Packets(fragmented, "v:0").back().pos, int64_t(1) << 32);
    const auto repair = movie_file::RepairMovieFile(fragmented, repaired);
    ASSERT_EQ(repair.outcome, movie_file::RepairOutcome::kRepaired) << repair.why;
    fs::remove(fragmented);
    EXPECT_EQ(Probe(repaired, "v:0", "stream=nb_frames"), std::to_string(inFragments));
    EXPECT_TRUE(MoovHolds(repaired, "co64"));
    EXPECT_GT(Packets(repaired, "v:0").back().pos, int64_t(1) << 32);
    fs::remove(repaired);
}

// A movie past 4 GiB, its sound either with each frame or all of it after
// the pictures, as a dub is: the close then lays it out again in time order,
// past 4 GiB too, in a file of its own beside it. Several minutes and 13 GB of
// disk: run with KEST_LARGE_TESTS=1.
class LargeMovie : public MovieWriter, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeMovie, Past4GiBReadsBackWhole) {
    const char* wanted = std::getenv("KEST_LARGE_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1") {
        GTEST_SKIP() << "set KEST_LARGE_TESTS=1 to write 4.3 GB (13 GB of disk at once)";
    }
    const bool dubbed = GetParam();
    const std::string path = folder.File("large.mov");
    const std::string fragmented = folder.File("killed.mov"), repaired = folder.File("repaired.mov");
    constexpr int kSide = 512;
    constexpr size_t kFrameSize = kSide * kSide * 3;
    constexpr size_t kFrames = (size_t(4) << 30) / kFrameSize + 300;  // well past 4 GiB
    constexpr int kSoundPerFrame = 1920;                              // 25 fps at 48000 Hz, mono 16-bit
    // Each frame is the same noise with its number at both ends, so a frame
    // read from the wrong place (a wrapped offset) shows.
    std::vector<uint8_t> frame = Pattern(kFrameSize, 4);
    auto stamp = [&](size_t i) {
        std::memcpy(frame.data(), &i, sizeof i);
        std::memcpy(frame.data() + kFrameSize - sizeof i, &i, sizeof i);
    };
    const auto sound = Pattern(kSoundPerFrame * 2, 5);
    std::vector<uint8_t> allTheSound;
    if (dubbed) {
        for (size_t i = 0; i < kFrames; ++i) allTheSound.insert(allTheSound.end(), sound.begin(), sound.end());
    }
    {
        MovieFile file;
        ASSERT_EQ(file.Create(path), noErr);
        Media video = file.AddMedia(VideoMediaType, 600, kSide, kSide);
        Media voice = file.AddMedia(SoundMediaType, 48000);
        OwnedHandle image(RawImageDescription(kSide, kSide, 24));
        OwnedHandle soundDescription(SoundDescriptionFor(FourCC("sowt"), 0, 16, 1, 48000));
        OwnedHandle frameData(frame);
        OwnedHandle soundData(sound);
        for (size_t i = 0; i < kFrames; ++i) {
            stamp(i);
            std::memcpy(*frameData.h, frame.data(), kFrameSize);
            ASSERT_EQ(qt.AddMediaSample(video, frameData.h, 0, kFrameSize, 24, image.h, 1, 0, nullptr), noErr);
            if (dubbed) continue;
            ASSERT_EQ(qt.AddMediaSample(voice, soundData.h, 0, kSoundPerFrame * 2, 1, soundDescription.h,
                                        kSoundPerFrame, 0, nullptr),
                      noErr);
        }
        if (dubbed) {
            OwnedHandle dub(allTheSound);
            ASSERT_EQ(qt.AddMediaSample(voice, dub.h, 0, int32_t(allTheSound.size()), 1, soundDescription.h,
                                        int32_t(kFrames * kSoundPerFrame), 0, nullptr),
                      noErr);
        } else {
            // The file as a writer killed now would leave it: in fragments, the last past 4 GiB.
            fs::copy_file(path, fragmented);
        }
        ASSERT_EQ(file.Finish(), noErr);
    }
    const auto size = fs::file_size(path);
    EXPECT_GT(size, uint64_t(1) << 32);
    EXPECT_TRUE(MoovHolds(path, "co64"));
    std::printf("[ figures  ] %zu frames, file %llu bytes\n", kFrames, static_cast<unsigned long long>(size));
    if (dubbed) {
        // Laid out again: the sound among the pictures, and nothing left beside the movie.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
        EXPECT_LT(Packets(path, "a:0").front().pos, Packets(path, "v:0").back().pos);
    } else {
        CheckRepairPast4GiB(fragmented, repaired, kFrames);
    }


    // The data atom's 64-bit header, spread over the placeholder before it.
    std::ifstream in(path, std::ios::binary);
    uint8_t header[16];
    in.seekg(20);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 8), (std::vector<uint8_t>{0, 0, 0, 1, 'm', 'd', 'a', 't'}));

    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), std::to_string(kFrames));
    EXPECT_EQ(Probe(path, "a:0", "stream=nb_frames"), std::to_string(kFrames * kSoundPerFrame));
    const auto last = Packets(path, "v:0").back();
    EXPECT_GT(last.pos, int64_t(1) << 32);

    // Every frame, as ffmpeg copies it out, is the one given.
    std::FILE* copy = ::popen(("ffmpeg -v error -nostdin -i " + Quoted(path) +
                               " -map 0:v:0 -c copy -f rawvideo - 2>/dev/null").c_str(),
                              "r");
    ASSERT_NE(copy, nullptr);
    std::vector<uint8_t> read(kFrameSize);
    size_t matching = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        if (std::fread(read.data(), 1, kFrameSize, copy) != kFrameSize) break;
        stamp(i);
        if (read != frame) break;
        ++matching;
    }
    ::pclose(copy);
    EXPECT_EQ(matching, kFrames);
    const auto sound_back = Packets(path, "a:0");
    ASSERT_FALSE(sound_back.empty());
    EXPECT_GT(sound_back.back().pos, int64_t(1) << 32);
    if (dubbed) {
        EXPECT_EQ(DecodeSound(path, "s16le"), allTheSound);
    }
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, LargeMovie, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Dubbed" : "SoundWithEachFrame"); });

// ---- files that cannot be made, disks that fill ------------------------------------------------

// Folder entries, to show that a refused creation left nothing behind.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct CreateCase {
    const char* label;
    const char* name;  // under the scratch folder; "file.mov" exists, "plain" is a plain file, "folder" a folder
    int32_t flags;
    OSErr expected;
};

class CreateRefusals : public MovieWriter, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateRefusals, LeaveEverythingAsItWas) {
    const CreateCase& c = GetParam();
    { std::ofstream(folder.File("file.mov")) << "an older file"; }
    { std::ofstream(folder.File("plain")) << "not a folder"; }
    fs::create_directory(folder.File("folder"));
    const auto before = Entries(folder.Path());
    MovieFile file;
    file.refNum = 99;
    file.movie = reinterpret_cast<Movie>(&file);  // must be overwritten with null
    EXPECT_EQ(file.Create(folder.File(c.name), c.flags), c.expected);
    EXPECT_EQ(file.refNum, 0);
    EXPECT_EQ(file.movie, nullptr);
    EXPECT_EQ(Entries(folder.Path()), before);
    const auto older = ReadWholeFile(folder.File("file.mov"));
    EXPECT_EQ(std::string(older.begin(), older.end()), "an older file");
}

INSTANTIATE_TEST_SUITE_P(
    MovieWriter, CreateRefusals,
    ::testing::Values(CreateCase{"missingFolder", "nowhere/movie.mov", createMovieFileDeleteCurFile, fnfErr},
                      CreateCase{"folderIsAFile", "plain/movie.mov", createMovieFileDeleteCurFile, fnfErr},
                      CreateCase{"pathIsAFolder", "folder", createMovieFileDeleteCurFile, dupFNErr},
                      CreateCase{"existingFileKept", "file.mov", createMovieFileDontCreateResFile, dupFNErr}),
    [](const auto& info) { return std::string(info.param.label); });

// The names in a folder other than those given.
std::vector<std::string> OtherNames(const std::string& folder, const std::vector<std::string>& given) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(given.begin(), given.end(), name) == given.end()) others.push_back(name);
    }
    return others;
}

// Replacing a file: the old one stays whole until the new one is closed, then
// the new one takes its place (through a link, the linked file's), with the
// old one's permissions, and nothing else is left in the folder.
struct Replacing {
    const char* name;
    bool throughLink;
    bool finish;  // or the creation is given up (the file discarded)
};

class ReplacingAFile : public MovieWriter, public ::testing::WithParamInterface<Replacing> {};

TEST_P(ReplacingAFile, KeepsTheOldOneUntilTheNewOneIsWhole) {
    const Replacing& replacing = GetParam();
    const std::string old = folder.File("again.mov");
    const std::string path = replacing.throughLink ? folder.File("link.mov") : old;
    const std::string oldBytes(100000, 'x');
    { std::ofstream(old) << oldBytes; }
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (replacing.throughLink) fs::create_symlink("again.mov", path);
    const std::vector<std::string> given = {"again.mov", "link.mov"};

    auto file = std::make_unique<MovieFile>();
    ASSERT_EQ(file->Create(path), noErr);
    Media media = file->AddMedia(VideoMediaType, 600, 8, 8);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(AddSample(media, Pattern(8 * 8 * 3, uint32_t(i)), 20, RawImageDescription(8, 8, 24)), noErr);
    }
    // Meanwhile the old file is as it was, and the new one is beside it.
    const auto bytes = ReadWholeFile(old);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), oldBytes);
    EXPECT_EQ(OtherNames(folder.Path(), given).size(), 1u);
    if (replacing.finish) {
        ASSERT_EQ(file->Finish(), noErr);
        EXPECT_EQ(Probe(old, "v:0", "stream=nb_frames"), "40");
        EXPECT_EQ(fs::status(old).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    } else {
        file.reset();  // closed without the movie: the new file is not whole
        const auto after = ReadWholeFile(old);
        EXPECT_EQ(std::string(after.begin(), after.end()), oldBytes);
    }
    if (replacing.throughLink) {
        EXPECT_TRUE(fs::is_symlink(path));
    }
    if (replacing.finish) {
        EXPECT_TRUE(OtherNames(folder.Path(), given).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, ReplacingAFile,
                         ::testing::Values(Replacing{"File", false, true}, Replacing{"ThroughALink", true, true},
                                           Replacing{"GivenUp", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second movie into a file a movie is being written into is refused, by
// any name for it, and the first movie is finished whole.
TEST_F(MovieWriter, CreatingOverAMovieBeingWrittenIsRefused) {
    const std::string path = folder.File("busy.mov");
    MovieFile first;
    ASSERT_EQ(first.Create(path), noErr);
    Media media = first.AddMedia(VideoMediaType, 600, 8, 8);
    ASSERT_EQ(AddSample(media, Pattern(8 * 8 * 3, 1), 20, RawImageDescription(8, 8, 24)), noErr);
    fs::create_symlink("busy.mov", folder.File("other-name.mov"));
    for (const std::string& name : {path, folder.File("other-name.mov"), folder.Path() + "/./busy.mov"}) {
        MovieFile second;
        EXPECT_EQ(second.Create(name), dupFNErr) << name;
        EXPECT_EQ(second.movie, nullptr);
        EXPECT_EQ(second.refNum, 0);
    }
    ASSERT_EQ(AddSample(media, Pattern(8 * 8 * 3, 2), 20, RawImageDescription(8, 8, 24)), noErr);
    ASSERT_EQ(first.Finish(), noErr);
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), "2");
    // Once it is closed, the path may be written again.
    MovieFile again;
    EXPECT_EQ(again.Create(path), noErr);
}


struct DiskFullCase {
    const char* label;
    size_t frames;
    bool marked;            // samples handed over still being made
    int64_t roomAfterData;  // bytes the disk holds past the samples (negative: fewer than the samples)
};

class DiskFull : public MovieWriter, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFull, EveryLaterStepReportsItAndNothingLeaks) {
    const DiskFullCase& c = GetParam();
    const std::string path = folder.File("full.mov");
    constexpr size_t kFrameSize = 64 * 48 * 3;
    const auto description = RawImageDescription(64, 48, 24);
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    // What the file holds before its first sample: ftyp, wide, the first movie atom and the mdat header.
    const auto kOpening = int64_t(fs::file_size(path));
    Media media = file.AddMedia(VideoMediaType, 600, 64, 48);
    OSErr firstFailure = noErr;
    size_t failedAt = 0;
    OSErr finish = noErr;
    OSErr closed = noErr;
    {
        FileSizeLimit limit(rlim_t(kOpening + int64_t(c.frames * kFrameSize) + c.roomAfterData));
        FakeMaker maker;
        for (size_t i = 0; i < c.frames; ++i) {
            OSErr err;
            if (c.marked) {
                err = AddMarked(media, maker.Next(), 20, description);
                maker.Make(i, Pattern(kFrameSize, uint32_t(i)), true);
            } else {
                err = AddSample(media, Pattern(kFrameSize, uint32_t(i)), 20, description);
            }
            if (err != noErr && firstFailure == noErr) {
                firstFailure = err;
                failedAt = i;
            }
            if (firstFailure != noErr) {
                EXPECT_NE(err, noErr) << "a failed file takes no more samples: " << i;
            }
        }
        const OSErr ended = qt.EndMediaEdits(media);
        EXPECT_EQ(ended, firstFailure);
        int16_t resId = 0;
        finish = qt.AddMovieResource(file.movie, file.refNum, &resId, nullptr);
        closed = qt.CloseMovieFile(file.refNum);
        file.refNum = 0;
    }
    if (c.roomAfterData < 0) {
        EXPECT_EQ(firstFailure, dskFulErr);
        EXPECT_LT(failedAt, c.frames);
    } else {
        EXPECT_EQ(firstFailure, noErr);
    }
    EXPECT_EQ(finish, dskFulErr);
    EXPECT_EQ(closed, dskFulErr);
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, DiskFull,
                         ::testing::Values(DiskFullCase{"duringTheSamples", 400, false, -int64_t(2) << 20},
                                           DiskFullCase{"duringSamplesBeingMade", 400, true, -int64_t(2) << 20},
                                           DiskFullCase{"atTheMovieAtom", 20, false, 100}),
                         [](const auto& info) { return std::string(info.param.label); });

// Sound added after all the pictures is laid out again among them when the
// file closes, in a new movie that replaces a file there (keeping its
// permissions) as a movie written straight would. Where the new layout cannot
// be written (the disk fills), the movie stays whole as it was written; either
// way nothing is left beside it.
struct LayoutCase {
    const char* label;
    bool diskFull;
    bool replacing;
};

class LaidOutAtClose : public MovieWriter, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LaidOutAtClose, KeepsEverySampleAndLeavesOneFile) {
    const bool diskFull = GetParam().diskFull;
    const std::string path = folder.File("dubbed.mov");
    if (GetParam().replacing) {
        std::ofstream(path) << "an old movie";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    MovieFile file;
    ASSERT_EQ(file.Create(path), noErr);
    Media video = file.AddMedia(VideoMediaType, 600, 16, 8);
    Media sound = file.AddMedia(SoundMediaType, 8000);
    const auto image = RawImageDescription(16, 8, 24);
    std::vector<uint8_t> frames;
    for (uint32_t i = 0; i < 48; ++i) {  // 2.4 s
        const auto frame = Pattern(16 * 8 * 3, i);
        frames.insert(frames.end(), frame.begin(), frame.end());
        ASSERT_EQ(AddSample(video, frame, 30, image), noErr);
    }
    const auto samples = Pattern(19200 * 2, 7);  // all 2.4 s in one call
    ASSERT_EQ(AddSample(sound, samples, 1, SoundDescriptionFor(FourCC("sowt"), 0, 16, 1, 8000), 19200), noErr);
    for (Track track : file.tracks) {
        Media media = qt.GetTrackMedia(track);
        ASSERT_EQ(qt.EndMediaEdits(media), noErr);
        ASSERT_EQ(qt.InsertMediaIntoTrack(track, 0, 0, qt.GetMediaDuration(media), fixed1), noErr);
    }
    int16_t resId = 0;
    ASSERT_EQ(qt.AddMovieResource(file.movie, file.refNum, &resId, nullptr), noErr);
    {
        std::optional<FileSizeLimit> limit;
        if (diskFull) limit.emplace(rlim_t(4096));
        EXPECT_EQ(qt.CloseMovieFile(file.refNum), noErr);
        file.refNum = 0;
    }
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{path});
    if (GetParam().replacing) {
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    EXPECT_EQ(CopiedPackets(path, "v:0"), frames);
    EXPECT_EQ(DecodeSound(path, "s16le"), samples);
    const std::vector<Packet> pictures = Packets(path, "v:0"), voice = Packets(path, "a:0");
    ASSERT_FALSE(pictures.empty());
    ASSERT_FALSE(voice.empty());
    if (diskFull) {
        EXPECT_GT(voice.front().pos, pictures.back().pos) << "laid out as written";
    } else {
        EXPECT_LT(voice.front().pos, pictures[pictures.size() / 2].pos) << "the sound among the pictures";
        EXPECT_LT(pictures.back().pos, voice.back().pos);
    }
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, LaidOutAtClose,
                         ::testing::Values(LayoutCase{"Laid", false, false}, LayoutCase{"Replacing", false, true},
                                           LayoutCase{"DiskFull", true, false},
                                           LayoutCase{"DiskFullReplacing", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
