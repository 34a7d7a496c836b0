// Sound carried between movies through the exports: another file's sound
// taken into a movie being written (QTReadAudio), and a movie's sound track
// written as a WAVE file (QTWriteAudio), from sources ffmpeg makes in every
// common codec and container, checked by ffmpeg's own decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "quicktime/dispatcher.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

enum class Sound { kPcm, kLossy };

struct SourceCase {
    const char* name;
    const char* container;  // the file's extension
    const char* codec;      // ffmpeg's encoder
    int rate;
    Sound sound;
    // How ffmpeg hands the sound back for comparison: PCM in a format that
    // holds it exactly (24-bit in the top bytes of 32), decoded lossy sound as
    // the decoder's own floats.
    const char* format;
    // What the WAVE holds: integer PCM at its own size, anything else 16-bit.
    const char* waveCodec;
    const char* waveFormat;
    // What the new movie holds: PCM and AAC with its `esds` as they came,
    // anything else decoded to 32-bit float.
    const char* keptCodec;
};

constexpr int kChannels = 2;
constexpr double kSeconds = 1.5;
// Lossy encoders lead their sound with priming samples that containers trim
// (or not) in their own ways: AAC 1024 sample frames, MP3 (LAME) 1105.
constexpr int kMostEncoderDelay = 2048;

// The shift (in sample frames) that lines `ours` up with `theirs`: the first
// within the encoder delay under which a stretch from the middle is equal.
bool FindShift(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, size_t frameBytes,
               int64_t* shift) {
    const int64_t probe = int64_t(ours.size() / frameBytes) / 2;
    const int64_t window = 2000;
    for (int64_t s = -kMostEncoderDelay; s <= kMostEncoderDelay; ++s) {
        const int64_t at = probe + s;
        if (at < 0 || size_t(at + window) * frameBytes > theirs.size() ||
            size_t(probe + window) * frameBytes > ours.size()) {
            continue;
        }
        if (std::memcmp(ours.data() + probe * frameBytes, theirs.data() + at * frameBytes,
                        size_t(window) * frameBytes) == 0) {
            *shift = s;
            return true;
        }
    }
    return false;
}

// PCM decodes to the very same samples; lossy sound to the same decoded
// samples, give or take the encoder's priming, for as long.
void ExpectSameSound(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, const std::string& format,
                     Sound sound) {
    ASSERT_FALSE(theirs.empty());
    ASSERT_FALSE(ours.empty());
    if (sound != Sound::kLossy) {
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs) << "the samples differ";
        return;
    }
    const size_t frameBytes = kChannels * (format == "u8" ? 1 : format == "s16le" ? 2 : 4);
    int64_t shift = 0;
    ASSERT_TRUE(FindShift(ours, theirs, frameBytes, &shift)) << "no stretch of the sound matches";
    const int64_t ourFrames = int64_t(ours.size() / frameBytes), theirFrames = int64_t(theirs.size() / frameBytes);
    const int64_t from = std::max<int64_t>(0, -shift), to = std::min(ourFrames, theirFrames - shift);
    EXPECT_EQ(std::memcmp(ours.data() + from * frameBytes, theirs.data() + (from + shift) * frameBytes,
                          size_t(to - from) * frameBytes),
              0)
        << "shifted by " << shift << " sample frames, the samples differ";
    EXPECT_LE(std::abs(ourFrames - theirFrames), kMostEncoderDelay) << ourFrames << " against " << theirFrames;
}

class SoundTransfer : public ::testing::TestWithParam<SourceCase> {
protected:
    ScratchFolder folder;

    std::string MakeSource() {
        const SourceCase& c = GetParam();
        const std::string path = folder.File(std::string("source.") + c.container);
        const bool withPictures = std::string(c.container) != "wav";
        std::string pictures = withPictures ? "-f lavfi -i testsrc=size=64x48:rate=10:duration=1.5 " : "";
        std::string pictureCodec = withPictures ? "-c:v mjpeg " : "";
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin " + pictures + "-f lavfi -i sine=frequency=440:sample_rate=" +
                       std::to_string(c.rate) + ":duration=" + std::to_string(kSeconds) + " -ac " +
                       std::to_string(kChannels) + " " + pictureCodec + "-c:a " + c.codec + " " + Quoted(path) +
                       " 2>&1",
                   &status);
        EXPECT_EQ(status, 0) << "ffmpeg could not make " << path;
        return path;
    }

    // A writing context made without sound, with a second of grey frames in it.
    QTMovieContext* NewSilentMovie(const std::string& path, std::vector<uint8_t>& pixels, QTFrame& frame) {
        pixels.assign(64 * 48 * 4, 0x80);
        frame = QTFrame{64, 48, 0, pixels.data()};
        QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 10.0, 0, 0, 0, 0, 0, 0);
        EXPECT_NE(movie, nullptr);
        for (int i = 0; movie != nullptr && i < 10; ++i) EXPECT_EQ(QTSaveFrame(movie, &frame), 1);
        return movie;
    }
};

TEST_P(SoundTransfer, ReadAudioMakesAMovieThatOwnsItsSound) {
    const SourceCase& c = GetParam();
    const std::string source = MakeSource();
    const std::vector<uint8_t> expected = DecodeSound(source, c.format);
    const std::string path = folder.File("dubbed.mov");
    std::vector<uint8_t> pixels;
    QTFrame frame{};
    QTMovieContext* movie = NewSilentMovie(path, pixels, frame);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(QTReadAudio(movie, source.c_str(), 0, 0), 1);
    ASSERT_EQ(QTSaveClose(movie), 1);
    ASSERT_EQ(std::remove(source.c_str()), 0);

    EXPECT_EQ(Probe(path, "", "stream=codec_type"), "video\naudio");
    // The sound track came after the frames, and so do its samples in the file.
    const std::string videoPlaces = Probe(path, "v:0", "packet=pos");
    const std::string soundPlaces = Probe(path, "a:0", "packet=pos");
    ASSERT_FALSE(videoPlaces.empty());
    ASSERT_FALSE(soundPlaces.empty());
    EXPECT_GT(std::stoll(soundPlaces), std::stoll(videoPlaces.substr(videoPlaces.rfind('\n') + 1)));
    EXPECT_EQ(Probe(path, "a:0", "stream=codec_name,sample_rate,channels"),
              std::string(c.keptCodec) + "\n" + std::to_string(c.rate) + "\n" + std::to_string(kChannels));
    ExpectSameSound(DecodeSound(path, c.format), expected, c.format, c.sound);
    const std::string duration = Probe(path, "a:0", "stream=duration");
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), kSeconds, c.sound == Sound::kLossy ? 0.05 : 1e-6);
}

TEST_P(SoundTransfer, WriteAudioOfAReadMovieDecodesAsFfmpegDecodesItsTrack) {
    const SourceCase& c = GetParam();
    const std::string source = MakeSource();
    QTMovieContext* movie = QTOpenMovie(source.c_str());
    ASSERT_NE(movie, nullptr);
    const std::string first = folder.File("first.wav"), second = folder.File("second.wav");
    EXPECT_EQ(QTWriteAudio(movie, first.c_str()), 1);
    EXPECT_EQ(QTWriteAudio(movie, second.c_str()), 1);
    QTCloseMovie(movie);

    EXPECT_EQ(Probe(first, "a:0", "stream=codec_name,sample_rate,channels"),
              std::string(c.waveCodec) + "\n" + std::to_string(c.rate) + "\n" + std::to_string(kChannels));
    ExpectSameSound(DecodeSound(first, c.waveFormat), DecodeSound(source, c.waveFormat), c.waveFormat, c.sound);
    EXPECT_TRUE(ReadWholeFile(first) == ReadWholeFile(second)) << "two exports of one track differ";
}

TEST_P(SoundTransfer, WriteAudioOfAMovieBeingWrittenGivesTheImportedSound) {
    const SourceCase& c = GetParam();
    const std::string source = MakeSource();
    std::vector<uint8_t> pixels;
    QTFrame frame{};
    QTMovieContext* movie = NewSilentMovie(folder.File("dubbed.mov"), pixels, frame);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(QTReadAudio(movie, source.c_str(), 0, 0), 1);
    // Frames still in the making sit before the sound in the file.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(QTSaveFrame(movie, &frame), 1);
    const std::string wave = folder.File("sound.wav");
    EXPECT_EQ(QTWriteAudio(movie, wave.c_str()), 1);
    EXPECT_EQ(QTSaveClose(movie), 1);

    ExpectSameSound(DecodeSound(wave, c.waveFormat), DecodeSound(source, c.waveFormat), c.waveFormat, c.sound);
}

constexpr Sound kPcm = Sound::kPcm;
constexpr Sound kLossy = Sound::kLossy;

// name, container, encoder, rate, kind, comparison format, WAVE codec and format, codec kept
const SourceCase kSources[] = {
    {"Pcm16Mov", "mov", "pcm_s16le", 44100, kPcm, "s16le", "pcm_s16le", "s16le", "pcm_s16le"},
    {"Pcm16BigEndianMov", "mov", "pcm_s16be", 44100, kPcm, "s16le", "pcm_s16le", "s16le", "pcm_s16be"},
    {"Pcm24Mov", "mov", "pcm_s24le", 44100, kPcm, "s32le", "pcm_s24le", "s32le", "pcm_s24le"},
    {"Pcm16Mkv", "mkv", "pcm_s16le", 44100, kPcm, "s16le", "pcm_s16le", "s16le", "pcm_s16le"},
    {"Pcm24Mkv", "mkv", "pcm_s24le", 44100, kPcm, "s32le", "pcm_s24le", "s32le", "pcm_s24le"},
    {"Pcm16Wav", "wav", "pcm_s16le", 44100, kPcm, "s16le", "pcm_s16le", "s16le", "pcm_s16le"},
    {"Pcm24Wav", "wav", "pcm_s24le", 44100, kPcm, "s32le", "pcm_s24le", "s32le", "pcm_s24le"},
    {"Pcm8Wav", "wav", "pcm_u8", 22050, kPcm, "u8", "pcm_u8", "u8", "pcm_u8"},
    {"Pcm32Wav", "wav", "pcm_s32le", 48000, kPcm, "s32le", "pcm_s32le", "s32le", "pcm_s32le"},
    {"FloatWav", "wav", "pcm_f32le", 44100, kPcm, "f32le", "pcm_s16le", "s16le", "pcm_f32le"},
    // Above 65535 Hz only a version-2 description holds the rate.
    {"Pcm16At96kHzWav", "wav", "pcm_s16le", 96000, kPcm, "s16le", "pcm_s16le", "s16le", "pcm_s16le"},
    {"AacMov", "mov", "aac", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "aac"},
    {"AacMp4", "mp4", "aac", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "aac"},
    {"AacMkv", "mkv", "aac", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "pcm_f32le"},
    {"Mp3Mov", "mov", "libmp3lame", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "pcm_f32le"},
    {"Mp3Mp4", "mp4", "libmp3lame", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "pcm_f32le"},
    {"Mp3Mkv", "mkv", "libmp3lame", 44100, kLossy, "f32le", "pcm_s16le", "s16le", "pcm_f32le"},
};

INSTANTIATE_TEST_SUITE_P(
    Sources, SoundTransfer, ::testing::ValuesIn(kSources),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

constexpr const char* kPictures = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mjpeg";

class SoundTransferEdges : public ::testing::Test {
protected:
    ScratchFolder folder;

    std::string MakeFile(const std::string& name, const std::string& inputs) {
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin " + inputs + " " + Quoted(folder.File(name)) + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        return folder.File(name);
    }

    // The folder's entries, to show a refused call left nothing behind.
    std::string Listing() { return RunCommand("ls -A " + Quoted(folder.Path())); }

    // A movie being written at `path` with one grey frame in it, ready for sound.
    QTMovieContext* MovieOfOneFrame(const std::string& path) {
        std::vector<uint8_t> pixels(64 * 48 * 4, 0x40);
        QTFrame frame{64, 48, 0, pixels.data()};
        QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 10.0, 0, 0, 0, 0, 0, 0);
        if (movie != nullptr) {
            EXPECT_EQ(QTSaveFrame(movie, &frame), 1);
        }
        return movie;
    }
};

TEST_F(SoundTransferEdges, RefusalsReturnZeroAndWriteNothing) {
    const std::string pictures = MakeFile("pictures.mov", kPictures);
    const std::string sound =
        MakeFile("sound.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -c:a pcm_s16le");
    const std::string before = Listing();

    EXPECT_EQ(QTWriteAudio(nullptr, folder.File("null.wav").c_str()), 0);
    EXPECT_EQ(QTReadAudio(nullptr, sound.c_str(), 0, 0), 0);

    QTMovieContext* silent = QTOpenMovie(pictures.c_str());
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(QTWriteAudio(silent, folder.File("none.wav").c_str()), 0);
    QTCloseMovie(silent);

    QTMovieContext* reading = QTOpenMovie(sound.c_str());
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(QTWriteAudio(reading, folder.File("missing/folder.wav").c_str()), 0);
    // A folder where the file would go stays a folder.
    ASSERT_EQ(RunCommand("mkdir " + Quoted(folder.File("taken.wav")) + " && echo made"), "made\n");
    EXPECT_EQ(QTWriteAudio(reading, folder.File("taken.wav").c_str()), 0);
    RunCommand("rmdir " + Quoted(folder.File("taken.wav")));
    QTCloseMovie(reading);
    EXPECT_EQ(Listing(), before);
}

TEST_F(SoundTransferEdges, ReadAudioFromASourceWithoutSoundLeavesTheMovieSilent) {
    const std::string pictures = MakeFile("pictures.mov", kPictures);
    const std::string path = folder.File("movie.mov");
    QTMovieContext* movie = MovieOfOneFrame(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(QTReadAudio(movie, pictures.c_str(), 0, 0), 0);
    EXPECT_EQ(QTReadAudio(movie, folder.File("nothing.mov").c_str(), 0, 0), 0);
    EXPECT_EQ(QTWriteAudio(movie, folder.File("none.wav").c_str()), 0);
    EXPECT_EQ(QTSaveClose(movie), 1);
    EXPECT_EQ(Probe(path, "", "stream=codec_type"), "video");
    EXPECT_FALSE(FileExists(folder.File("none.wav")));
}

// A file cut short (a download that stopped) gives its sound up to the cut,
// as ffmpeg plays it.
TEST_F(SoundTransferEdges, ASourceCutShortGivesItsSoundUpToTheCut) {
    const std::string whole = MakeFile("whole.mkv", std::string(kPictures) +
                                                        " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1"
                                                        " -c:a libmp3lame");
    const std::string cut = folder.File("cut.mkv");
    const std::vector<uint8_t> bytes = ReadWholeFile(whole);
    {
        std::FILE* out = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() * 6 / 10, out);
        std::fclose(out);
    }
    const std::vector<uint8_t> expected = DecodeSound(cut, "f32le");
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), DecodeSound(whole, "f32le").size());

    const std::string path = folder.File("movie.mov");
    QTMovieContext* movie = MovieOfOneFrame(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(QTReadAudio(movie, cut.c_str(), 0, 0), 1);
    EXPECT_EQ(QTSaveClose(movie), 1);
    EXPECT_TRUE(DecodeSound(path, "f32le") == expected);
}

// The source cut short after it was opened, at a known point: the moment
// the copy into the new track begins (every operation goes through one table,
// and the copy is one operation of it). The sound can no longer be read whole,
// so QTReadAudio returns 0 and leaves the movie as it was: nothing in its
// file's folder, no sound track, and a whole source is still taken after.
std::string theSourceToCut;

OSErr CutTheSourceThenInsert(Track source, Track destination, TimeValue in, TimeValue duration, TimeValue at) {
    std::filesystem::resize_file(theSourceToCut, std::filesystem::file_size(theSourceToCut) / 2);
    return EngineDispatcher().InsertTrackSegment(source, destination, in, duration, at);
}

TEST_F(SoundTransferEdges, ASourceCutShortWhileItIsCopiedGivesNoSoundAndLeavesTheMovieAsItWas) {
    struct Case {
        const char* name;
        const char* file;
        const char* sound;
    };
    const Case cases[] = {
        {"PCM, copied as it is; the movie atom first, so the samples are cut", "pcm.mov",
         "-c:a pcm_s16le -movflags +faststart"},
        {"PCM, the movie atom last: it is cut off", "late.mov", "-c:a pcm_s16le"},
        {"AAC, copied as it is", "aac.mp4", "-c:a aac -movflags +faststart"},
        {"MP3 in Matroska, decoded", "mp3.mkv", "-c:a libmp3lame"},
    };
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4";
    const std::string whole = MakeFile("whole.wav", tone + " -c:a pcm_s16le");
    QuickTimeDispatcher cutting = EngineDispatcher();
    cutting.InsertTrackSegment = &CutTheSourceThenInsert;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theSourceToCut = MakeFile(c.file, std::string(kPictures) + " " + tone + " " + c.sound);
        const std::string path = folder.File("movie.mov");
        QTMovieContext* movie = MovieOfOneFrame(path);
        ASSERT_NE(movie, nullptr);
        const std::string before = Listing();
        theQuickTimeDispatcher = &cutting;
        const int32_t copied = QTReadAudio(movie, theSourceToCut.c_str(), 0, 0);
        theQuickTimeDispatcher = &EngineDispatcher();
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(Listing(), before);
        EXPECT_EQ(QTReadAudio(movie, whole.c_str(), 0, 0), 1);
        EXPECT_EQ(QTSaveClose(movie), 1);
        EXPECT_EQ(Probe(path, "", "stream=codec_type"), "video\naudio");
        EXPECT_TRUE(DecodeSound(path, "s16le") == DecodeSound(whole, "s16le"));
        std::remove(path.c_str());
        std::remove(theSourceToCut.c_str());
    }
}

// The host's own sound joins its track only when the movie is finished, so
// before that the track plays nothing and the WAVE is a valid, empty one;
// the finished movie gives back the host's samples.
TEST_F(SoundTransferEdges, SoundSavedByTheHostIsInTheWaveOnceTheMovieIsFinished) {
    std::vector<uint8_t> pixels(64 * 48 * 4, 0x40);
    QTFrame frame{64, 48, 0, pixels.data()};
    const std::string path = folder.File("own.mov");
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 10.0, 0, 0, 0, 2, 44100, 16);
    ASSERT_NE(movie, nullptr);
    std::vector<uint8_t> samples(44100 / 2 * 4);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 3);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(QTSaveFrame(movie, &frame), 1);
        ASSERT_EQ(QTSaveAudio(movie, samples.data() + samples.size() / 5 * size_t(i), int32_t(samples.size() / 5)), 1);
    }
    const std::string early = folder.File("early.wav");
    EXPECT_EQ(QTWriteAudio(movie, early.c_str()), 1);
    EXPECT_EQ(QTSaveClose(movie), 1);
    EXPECT_EQ(Probe(early, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n44100\n2");
    EXPECT_EQ(ReadWholeFile(early).size(), 44u);

    QTMovieContext* reading = QTOpenMovie(path.c_str());
    ASSERT_NE(reading, nullptr);
    const std::string late = folder.File("late.wav");
    EXPECT_EQ(QTWriteAudio(reading, late.c_str()), 1);
    QTCloseMovie(reading);
    EXPECT_EQ(DecodeSound(late, "s16le"), samples);
}

}  // namespace
