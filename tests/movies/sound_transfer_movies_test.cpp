// Sound carried between movies through the exports: another file's sound
// taken into a movie being written (QTReadAudio), and a movie's sound track
// written as a WAVE file (QTWriteAudio), from sources ffmpeg makes in every
// common codec and container, checked by ffmpeg's own decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

enum class Sound { kPcm16, kPcm24, kLossy };

struct SourceCase {
    const char* name;
    const char* container;  // the file's extension
    const char* codec;      // ffmpeg's encoder
    Sound sound;
    bool withPictures;
};

// How ffmpeg hands the sound back for comparison: integer PCM exactly, 24-bit
// in the top bytes of 32; decoded lossy sound as the decoder's own floats.
std::string ComparisonFormat(Sound sound) {
    switch (sound) {
        case Sound::kPcm16: return "s16le";
        case Sound::kPcm24: return "s32le";
        default: return "f32le";
    }
}

constexpr int kChannels = 2;
constexpr int kRate = 44100;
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
    const size_t frameBytes = kChannels * (format == "s16le" ? 2 : 4);
    int64_t shift = 0;
    ASSERT_TRUE(FindShift(ours, theirs, frameBytes, &shift)) << "no stretch of the sound matches";
    const int64_t ourFrames = int64_t(ours.size() / frameBytes), theirFrames = int64_t(theirs.size() / frameBytes);
    const int64_t from = std::max<int64_t>(0, -shift), to = std::min(ourFrames, theirFrames - shift);
    EXPECT_EQ(std::memcmp(ours.data() + from * frameBytes, theirs.data() + (from + shift) * frameBytes,
                          size_t(to - from) * frameBytes),
              0)
        << "shifted by " << shift << " sample frames, the samples differ";
    EXPECT_LE(std::abs(ourFrames - theirFrames), kMostEncoderDelay) << ourFrames << " against " << theirFrames;
    std::printf("[ sound    ] shift %lld, %lld sample frames against %lld\n", (long long)shift,
                (long long)ourFrames, (long long)theirFrames);
}

class SoundTransfer : public ::testing::TestWithParam<SourceCase> {
protected:
    ScratchFolder folder;

    std::string MakeSource() {
        const SourceCase& c = GetParam();
        const std::string path = folder.File(std::string("source.") + c.container);
        std::string pictures = c.withPictures ? "-f lavfi -i testsrc=size=64x48:rate=10:duration=1.5 " : "";
        std::string pictureCodec = c.withPictures ? "-c:v mjpeg " : "";
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin " + pictures + "-f lavfi -i sine=frequency=440:sample_rate=" +
                       std::to_string(kRate) + ":duration=" + std::to_string(kSeconds) + " -ac " +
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
    const std::vector<uint8_t> expected = DecodeSound(source, ComparisonFormat(c.sound));
    const std::string expectedDuration = Probe(source, "a:0", "stream=duration");
    const std::string path = folder.File("dubbed.mov");
    std::vector<uint8_t> pixels;
    QTFrame frame{};
    QTMovieContext* movie = NewSilentMovie(path, pixels, frame);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(QTReadAudio(movie, source.c_str(), 0, 0), 1);
    ASSERT_EQ(QTSaveClose(movie), 1);
    ASSERT_EQ(std::remove(source.c_str()), 0);

    EXPECT_EQ(Probe(path, "", "stream=codec_type"), "video\naudio");
    EXPECT_EQ(Probe(path, "a:0", "stream=sample_rate,channels"),
              std::to_string(kRate) + "\n" + std::to_string(kChannels));
    ExpectSameSound(DecodeSound(path, ComparisonFormat(c.sound)), expected, ComparisonFormat(c.sound), c.sound);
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

    // Integer PCM keeps its size; anything else becomes 16-bit.
    const std::string format = c.sound == Sound::kPcm24 ? "s32le" : "s16le";
    EXPECT_EQ(Probe(first, "a:0", "stream=codec_name"), c.sound == Sound::kPcm24 ? "pcm_s24le" : "pcm_s16le");
    ExpectSameSound(DecodeSound(first, format), DecodeSound(source, format), format, c.sound);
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

    const std::string format = c.sound == Sound::kPcm24 ? "s32le" : "s16le";
    ExpectSameSound(DecodeSound(wave, format), DecodeSound(source, format), format, c.sound);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SoundTransfer,
    ::testing::Values(SourceCase{"Pcm16Mov", "mov", "pcm_s16le", Sound::kPcm16, true},
                      SourceCase{"Pcm24Mov", "mov", "pcm_s24le", Sound::kPcm24, true},
                      SourceCase{"Pcm16Mkv", "mkv", "pcm_s16le", Sound::kPcm16, true},
                      SourceCase{"Pcm24Mkv", "mkv", "pcm_s24le", Sound::kPcm24, true},
                      SourceCase{"Pcm16Wav", "wav", "pcm_s16le", Sound::kPcm16, false},
                      SourceCase{"Pcm24Wav", "wav", "pcm_s24le", Sound::kPcm24, false},
                      SourceCase{"AacMov", "mov", "aac", Sound::kLossy, true},
                      SourceCase{"AacMp4", "mp4", "aac", Sound::kLossy, true},
                      SourceCase{"AacMkv", "mkv", "aac", Sound::kLossy, true},
                      SourceCase{"Mp3Mov", "mov", "libmp3lame", Sound::kLossy, true},
                      SourceCase{"Mp3Mp4", "mp4", "libmp3lame", Sound::kLossy, true},
                      SourceCase{"Mp3Mkv", "mkv", "libmp3lame", Sound::kLossy, true}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

}  // namespace
