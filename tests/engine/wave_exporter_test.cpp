// The WAVE exporter and track segments between movies, on the engine's own
// operations: what a track's edits play (silence for empty stretches, a slice
// of another movie's sound), the exporter's settings, and what it refuses.
// Every file is read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quicktime/dispatcher.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

const QuickTimeDispatcher& qt = EngineDispatcher();

constexpr int kRate = 8000;

std::vector<uint8_t> Ramp(int frames) {
    std::vector<uint8_t> bytes(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto value = int16_t(i * 7 - 20000);
        std::memcpy(bytes.data() + size_t(i) * 2, &value, 2);
    }
    return bytes;
}

// A 16-bit mono 'sowt' description, as a host's own sound has.
Handle MonoSowtDescription(int rate, int bits = 16, int channels = 1) {
    SoundDescription d{};
    d.descSize = 36;
    d.dataFormat = FourCC("sowt");
    d.dataRefIndex = 1;
    d.numChannels = int16_t(channels);
    d.sampleSize = int16_t(bits);
    d.sampleRate = uint32_t(rate) << 16;
    Handle handle = qt.NewHandle(36);
    std::memcpy(*handle, &d, 36);
    return handle;
}

// The largest difference between two runs of 16-bit samples; a huge one for runs of different lengths.
int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 1 << 20;
    int largest = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        largest = std::max(largest, std::abs(int(x) - int(y)));
    }
    return largest;
}

FSSpec SpecFor(const std::string& path) {
    FSSpec spec{};
    qt.NativePathNameToFSSpec(path.c_str(), &spec, 0);
    return spec;
}

// A movie being written with one sound track, its media holding `samples`
// (and described as 16-bit mono, unless it is to take its sound from elsewhere).
struct WrittenSound {
    int16_t refNum = 0;
    Movie movie = nullptr;
    Track track = nullptr;
    Media media = nullptr;

    explicit WrittenSound(const std::string& path, const std::vector<uint8_t>& samples = {}, bool described = true) {
        FSSpec spec = SpecFor(path);
        EXPECT_EQ(qt.CreateMovieFile(&spec, kMovieCreator, smSystemScript, createMovieFileDeleteCurFile, &refNum,
                                     &movie),
                  noErr);
        track = qt.NewMovieTrack(movie, 0, 0, kFullVolume);
        media = qt.NewTrackMedia(track, SoundMediaType, kRate, nullptr, 0);
        if (!described) return;
        Handle description = MonoSowtDescription(kRate);
        EXPECT_EQ(qt.SetMediaSampleDescription(media, 1, description), noErr);
        if (!samples.empty()) {
            Handle data = qt.NewHandle(int32_t(samples.size()));
            std::memcpy(*data, samples.data(), samples.size());
            EXPECT_EQ(qt.AddMediaSample(media, data, 0, uint32_t(samples.size()), 1, description,
                                        int32_t(samples.size() / 2), 0, nullptr),
                      noErr);
            qt.DisposeHandle(data);
        }
        qt.DisposeHandle(description);
    }
    ~WrittenSound() {
        qt.CloseMovieFile(refNum);
        qt.DisposeMovie(movie);
    }
};

OSErr Export(Movie movie, Track track, const std::string& path, Handle settings = nullptr,
             OSType fileType = kQTFileTypeWave) {
    ComponentInstance exporter = qt.OpenDefaultComponent(MovieExportType, kQTFileTypeWave);
    EXPECT_NE(exporter, nullptr);
    EXPECT_EQ(qt.MovieExportSetSampleDescription(exporter, settings, SoundMediaType), noErr);
    FSSpec spec = SpecFor(path);
    const OSErr result =
        qt.ConvertMovieToFile(movie, track, &spec, fileType, kMovieCreator, smSystemScript, nullptr, 0, exporter);
    qt.CloseComponent(exporter);
    return result;
}

class WaveExporterTest : public ::testing::Test {
protected:
    // The movie in a file, as the importer reads it; null when it cannot.
    static Movie ReadMovie(const std::string& path) {
        FSSpec spec = SpecFor(path);
        int16_t refNum = 0;
        Movie movie = nullptr;
        if (qt.OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) return nullptr;
        const OSErr made = qt.NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr);
        qt.CloseMovieFile(refNum);
        return made == noErr ? movie : nullptr;
    }

    ScratchFolder folder;
};

TEST_F(WaveExporterTest, AnEmptyStretchOfTheTrackIsSilence) {
    const std::vector<uint8_t> ramp = Ramp(kRate);
    WrittenSound sound(folder.File("movie.mov"), ramp);
    // Half a second of nothing (300 units at 600), then the second of sound.
    ASSERT_EQ(qt.InsertMediaIntoTrack(sound.track, 300, 0, kRate, fixed1), noErr);
    const std::string wave = folder.File("sound.wav");
    ASSERT_EQ(Export(sound.movie, sound.track, wave), noErr);
    std::vector<uint8_t> expected(size_t(kRate / 2) * 2, 0);
    expected.insert(expected.end(), ramp.begin(), ramp.end());
    EXPECT_EQ(Probe(wave, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n8000\n1");
    EXPECT_EQ(DecodeSound(wave, "s16le"), expected);
}

TEST_F(WaveExporterTest, ASampleDescriptionSetsTheFilesFormat) {
    WrittenSound sound(folder.File("movie.mov"), Ramp(kRate));
    ASSERT_EQ(qt.InsertMediaIntoTrack(sound.track, 0, 0, kRate, fixed1), noErr);
    Handle settings = MonoSowtDescription(16000, 8, 2);
    const std::string wave = folder.File("sound.wav");
    ASSERT_EQ(Export(sound.movie, sound.track, wave, settings), noErr);
    qt.DisposeHandle(settings);
    EXPECT_EQ(Probe(wave, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_u8\n16000\n2");
    const std::string duration = Probe(wave, "a:0", "stream=duration");
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), 1.0, 0.01);
}

TEST_F(WaveExporterTest, ATrackWithNothingInItGivesAnEmptyWave) {
    // Samples in the media but none in the track: the track plays nothing.
    WrittenSound sound(folder.File("movie.mov"), Ramp(100));
    const std::string wave = folder.File("empty.wav");
    ASSERT_EQ(Export(sound.movie, sound.track, wave), noErr);
    EXPECT_EQ(ReadWholeFile(wave).size(), 44u);
    EXPECT_EQ(Probe(wave, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n8000\n1");
}

TEST_F(WaveExporterTest, RefusedConversionsLeaveWhatWasAtThePath) {
    WrittenSound sound(folder.File("movie.mov"), Ramp(kRate));
    ASSERT_EQ(qt.InsertMediaIntoTrack(sound.track, 0, 0, kRate, fixed1), noErr);
    const std::string wave = folder.File("kept.wav");
    RunCommand("printf kept > " + Quoted(wave));
    EXPECT_EQ(Export(sound.movie, sound.track, wave, nullptr, FourCC("MooV")), paramErr);
    EXPECT_EQ(Export(nullptr, sound.track, wave), invalidMovie);

    // Another kind of component is no exporter.
    ComponentInstance compressor = qt.OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    ASSERT_NE(compressor, nullptr);
    FSSpec spec = SpecFor(wave);
    EXPECT_EQ(qt.MovieExportSetSampleDescription(compressor, nullptr, SoundMediaType), paramErr);
    EXPECT_EQ(qt.ConvertMovieToFile(sound.movie, sound.track, &spec, kQTFileTypeWave, kMovieCreator, smSystemScript,
                                    nullptr, 0, compressor),
              paramErr);
    qt.CloseComponent(compressor);

    // A track whose sound cannot be decoded fails before anything is written.
    Handle compressed = MonoSowtDescription(kRate);
    reinterpret_cast<SoundDescription*>(*compressed)->dataFormat = FourCC("mp4a");
    ASSERT_EQ(qt.SetMediaSampleDescription(sound.media, 1, compressed), noErr);
    qt.DisposeHandle(compressed);
    EXPECT_NE(Export(sound.movie, sound.track, wave), noErr);
    EXPECT_EQ(ReadWholeFile(wave), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    EXPECT_EQ(RunCommand("ls -A " + Quoted(folder.Path())), "kept.wav\nmovie.mov\n");
}

TEST_F(WaveExporterTest, ASegmentOfAReadMovieLandsWhereItIsPut) {
    // One second at 8000 Hz read through the importer: its movie time scale is 1000.
    const std::string source = folder.File("source.wav");
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=300:sample_rate=8000:duration=1 -c:a pcm_s16le " +
                   Quoted(source) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> all = DecodeSound(source, "s16le");
    ASSERT_EQ(all.size(), size_t(kRate) * 2);
    Movie read = ReadMovie(source);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(qt.GetMovieTimeScale(read), 1000);
    Track sourceTrack = qt.GetMovieIndTrackType(read, 1, AudioMediaCharacteristic,
                                                movieTrackCharacteristic | movieTrackEnabledOnly);
    ASSERT_NE(sourceTrack, nullptr);

    const std::string path = folder.File("movie.mov");
    {
        WrittenSound sound(path);
        // From 0.25 s on, half a second of the source, put at 0.5 s (300 at 600).
        ASSERT_EQ(qt.InsertTrackSegment(sourceTrack, sound.track, 250, 500, 300), noErr);
        EXPECT_EQ(qt.GetTrackDuration(sound.track), 600);
        const std::vector<uint8_t> slice(all.begin() + 2000 * 2, all.begin() + 6000 * 2);
        std::vector<uint8_t> expected(size_t(kRate / 2) * 2, 0);
        expected.insert(expected.end(), slice.begin(), slice.end());
        const std::string wave = folder.File("segment.wav");
        ASSERT_EQ(Export(sound.movie, sound.track, wave), noErr);
        EXPECT_EQ(DecodeSound(wave, "s16le"), expected);

        // Not sound: refused, and the track is as it was.
        Track pictures = qt.NewMovieTrack(sound.movie, 64 << 16, 48 << 16, 0);
        ASSERT_NE(qt.NewTrackMedia(pictures, VideoMediaType, 600, nullptr, 0), nullptr);
        EXPECT_EQ(qt.InsertTrackSegment(sourceTrack, pictures, 0, 500, 0), paramErr);
        EXPECT_EQ(qt.InsertTrackSegment(nullptr, sound.track, 0, 500, 0), invalidTrack);
        EXPECT_EQ(qt.InsertTrackSegment(sourceTrack, sound.track, 2000, 500, 0), paramErr);  // past its end
        EXPECT_EQ(qt.GetTrackDuration(sound.track), 600);
        qt.DisposeMovieTrack(pictures);
        int16_t resId = 0;
        ASSERT_EQ(qt.AddMovieResource(sound.movie, sound.refNum, &resId, nullptr), noErr);
    }
    qt.DisposeMovie(read);
    // ffmpeg starts the sound at the empty edit's end rather than playing silence.
    EXPECT_EQ(DecodeSound(path, "s16le"), std::vector<uint8_t>(all.begin() + 2000 * 2, all.begin() + 6000 * 2));
    EXPECT_EQ(Probe(path, "a:0", "stream=start_time"), "0.500000");
}

// AAC goes in as its own packets, with the one before the stretch kept so
// the decoder's overlapping transform starts right: the stretch decodes to
// the samples the whole source decodes to there, within the one 16-bit step
// of rounding that a decoder started mid-stream gives (without the packet
// before, the first frame is far off).
TEST_F(WaveExporterTest, AnAacSegmentDecodesAsTheSourceDoesThere) {
    const std::string source = folder.File("source.mov");
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=300:sample_rate=44100:duration=1 -c:a aac " +
                   Quoted(source) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> all = DecodeSound(source, "s16le");
    Movie read = ReadMovie(source);
    ASSERT_NE(read, nullptr);
    const TimeScale scale = qt.GetMovieTimeScale(read);
    Track sourceTrack = qt.GetMovieIndTrackType(read, 1, AudioMediaCharacteristic,
                                                movieTrackCharacteristic | movieTrackEnabledOnly);
    ASSERT_NE(sourceTrack, nullptr);

    const std::string path = folder.File("movie.mov");
    const std::string wave = folder.File("segment.wav");
    {
        WrittenSound sound(path, {}, false);
        // From 0.3 s on, 0.4 s of the source, at the new track's start.
        ASSERT_EQ(qt.InsertTrackSegment(sourceTrack, sound.track, scale * 3 / 10, scale * 4 / 10, 0), noErr);
        ASSERT_EQ(Export(sound.movie, sound.track, wave), noErr);
        int16_t resId = 0;
        ASSERT_EQ(qt.AddMovieResource(sound.movie, sound.refNum, &resId, nullptr), noErr);
    }
    qt.DisposeMovie(read);
    EXPECT_EQ(Probe(path, "a:0", "stream=codec_name"), "aac");
    const size_t from = 13230 * 2, length = 17640 * 2;
    ASSERT_GE(all.size(), from + length);
    const std::vector<uint8_t> stretch(all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(from + length));
    EXPECT_LE(LargestDifference(DecodeSound(wave, "s16le"), stretch), 1);
    EXPECT_EQ(ReadWholeFile(wave).size(), 44 + length);
    // ffmpeg trims the start to the edit; it may play on to the end of the last packet.
    std::vector<uint8_t> decoded = DecodeSound(path, "s16le");
    ASSERT_GE(decoded.size(), length);
    EXPECT_LE(decoded.size(), length + 1024 * 2);
    decoded.resize(length);
    EXPECT_LE(LargestDifference(decoded, stretch), 1);
}

}  // namespace
