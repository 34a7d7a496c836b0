// Sound written through the exports, as a host writes it, read back by
// ffmpeg: every width of sample, one and two channels, low rates to high.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

struct SoundCase {
    int bits;
    int channels;
    int rate;
};

// How ffmpeg is asked to hand back the host's own layout: 8-bit sound is
// unsigned, wider sound signed little-endian.
std::string SampleFormat(int bits) {
    switch (bits) {
        case 8: return "u8";
        case 16: return "s16le";
        case 24: return "s24le";
        default: return "s32le";
    }
}

std::vector<uint8_t> SoundBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed | 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

uint32_t BigEndian32At(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The four packet fields of the movie's version-1 sound entry (samples per
// packet, bytes per packet, per frame, per sample), found by its format.
std::vector<uint32_t> PacketFields(const std::string& path, const char* format) {
    const std::vector<uint8_t> file = ReadWholeFile(path);
    const auto at = std::search(file.begin(), file.end(), format, format + 4);
    if (at == file.end() || file.end() - at < 48) return {};
    const size_t entry = size_t(at - file.begin()) - 4;  // the entry's size comes first
    std::vector<uint32_t> fields;
    for (size_t field = 36; field < 52; field += 4) fields.push_back(BigEndian32At(file, entry + field));
    return fields;
}

const char* Version1Format(int bits) {
    switch (bits) {
        case 8: return "raw ";
        case 16: return "sowt";
        case 24: return "in24";
        default: return "in32";
    }
}

class SoundMovies : public ::testing::TestWithParam<SoundCase> {
protected:
    ScratchFolder folder;
};

TEST_P(SoundMovies, DecodeToTheHostsSamplesAndLastFramesOverRate) {
    const SoundCase& c = GetParam();
    const std::string path = folder.File("sound.mov");
    std::vector<uint8_t> pixels(64 * 48 * 4, 0x80);
    QTFrame frame{64, 48, 0, pixels.data()};
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 10.0, 0, 0, 0, c.channels, c.rate, c.bits);
    ASSERT_NE(movie, nullptr);

    // A third of a second of sound and a few sample frames more, in blocks of
    // uneven length between the frames, as a host delivers it.
    const int frameBytes = c.channels * c.bits / 8;
    const int sampleFrames = c.rate / 3 + 5;
    const auto given = SoundBytes(size_t(sampleFrames) * frameBytes, uint32_t(c.rate + c.bits + c.channels));
    int done = 0;
    for (int picture = 0; picture < 3; ++picture) {
        ASSERT_EQ(QTSaveFrame(movie, &frame), 1);
        const int block = picture == 2 ? sampleFrames - done : sampleFrames / 3 - 11;
        ASSERT_EQ(QTSaveAudio(movie, given.data() + size_t(done) * frameBytes, block * frameBytes), 1);
        done += block;
    }
    ASSERT_EQ(QTSaveClose(movie), 1);

    EXPECT_EQ(Probe(path, "a:0", "stream=sample_rate,channels"),
              std::to_string(c.rate) + "\n" + std::to_string(c.channels));
    const std::string duration = Probe(path, "a:0", "stream=duration");
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), double(sampleFrames) / c.rate, 1e-6);
    EXPECT_EQ(DecodeSound(path, SampleFormat(c.bits)), given);
    if (c.rate <= 65535) {
        const uint32_t sampleBytes = uint32_t(c.bits / 8);
        EXPECT_EQ(PacketFields(path, Version1Format(c.bits)),
                  (std::vector<uint32_t>{1, sampleBytes, sampleBytes * uint32_t(c.channels), sampleBytes}));
    }
}

std::vector<SoundCase> AllSoundCases() {
    std::vector<SoundCase> cases;
    for (int bits : {8, 16, 24, 32}) {
        for (int channels : {1, 2}) {
            for (int rate : {8000, 22050, 44100, 48000, 96000}) cases.push_back({bits, channels, rate});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, SoundMovies, ::testing::ValuesIn(AllSoundCases()), [](const auto& info) {
    const SoundCase& c = info.param;
    return std::to_string(c.bits) + "bit_" + (c.channels == 1 ? "mono_" : "stereo_") + std::to_string(c.rate);
});

// Sound handed over in blocks that end anywhere within a sample frame: what
// ffmpeg decodes is the host's byte stream, sample for sample, up to the last
// whole sample frame.
struct SplitCase {
    int bits;
    int channels;
    int blockBytes;
};

class SplitSoundMovies : public ::testing::TestWithParam<SplitCase> {
protected:
    ScratchFolder folder;
};

TEST_P(SplitSoundMovies, DecodeToTheConcatenatedBlocks) {
    const SplitCase& c = GetParam();
    const std::string path = folder.File("split.mov");
    std::vector<uint8_t> pixels(32 * 32 * 4, 0x40);
    QTFrame frame{32, 32, 0, pixels.data()};
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, c.channels, 8000, c.bits);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(QTSaveFrame(movie, &frame), 1);
    const auto given = SoundBytes(size_t(c.blockBytes) * 211 + 1, uint32_t(c.bits * 31 + c.blockBytes));
    for (size_t at = 0; at < given.size(); at += size_t(c.blockBytes)) {
        const size_t size = std::min(size_t(c.blockBytes), given.size() - at);
        ASSERT_EQ(QTSaveAudio(movie, given.data() + at, int32_t(size)), 1) << "at byte " << at;
    }
    ASSERT_EQ(QTSaveClose(movie), 1);
    const size_t frameBytes = size_t(c.channels * c.bits / 8);
    const std::vector<uint8_t> whole(given.begin(), given.begin() + ptrdiff_t(given.size() / frameBytes * frameBytes));
    EXPECT_EQ(DecodeSound(path, SampleFormat(c.bits)), whole);
}

std::vector<SplitCase> AllSplitCases() {
    std::vector<SplitCase> cases;
    for (int bits : {8, 16, 24, 32}) {
        for (int channels : {1, 2}) {
            for (int block : {1, 3, 5, 6, 7, 37}) cases.push_back({bits, channels, block});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AnyBlockSize, SplitSoundMovies, ::testing::ValuesIn(AllSplitCases()), [](const auto& info) {
    const SplitCase& c = info.param;
    return std::to_string(c.bits) + "bit_" + (c.channels == 1 ? "mono_" : "stereo_") + "blocksOf" +
           std::to_string(c.blockBytes);
});

}  // namespace
