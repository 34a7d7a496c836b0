// Each of the compressor's encoding schemes driven directly: frames side by
// side (PNG), converted then coded in order (MPEG-4 Video; H.264 on frame
// threads, which holds pictures back), Animation in bands, and uncompressed
// frames made on the caller's thread from where it has them. Samples come in
// the order the frames were given however the frames finish, a failed frame
// fails every frame after it, a pool destroyed with frames in flight finishes
// them, a hurry reaches only the pool it is meant for, and the threads and
// frames in flight past the first come out of the process's picture budget.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/compressor/codec_table.h"
#include "engine/compressor/encoding_pool.h"
#include "engine/memory/memory_budget.h"

namespace {

using namespace kest::engine;

constexpr int kWidth = 256, kHeight = 128;

struct Scheme {
    const char* name;
    const char* codec;
};

const Scheme kSchemes[] = {
    {"SideBySide", "png "},
    {"ConvertThenCode", "mp4v"},
    {"ConvertThenCodeHeldBack", "avc1"},
    {"Bands", "rle "},
};

void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }

const CodecEntry* CodecOf(const Scheme& scheme) {
    return FindCodec(FourCC(*reinterpret_cast<const char(*)[5]>(scheme.codec)), 0);
}

std::unique_ptr<EncodingPool> OpenPool(const CodecEntry& codec, int frameRate = 25) {
    SequenceSettings settings;
    settings.codec = &codec;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameRate = frameRate << 16;
    std::unique_ptr<EncodingPool> pool;
    EXPECT_EQ(EncodingPool::Open(settings, pool), noErr);
    return pool;
}

// Noise, which costs every codec much time and many bytes, or one flat grey, which costs
// little of either.
FrameSnapshot Frame(EncodingPool& pool, int64_t index, bool noisy, size_t bytes = size_t(kWidth) * kHeight * 4) {
    FrameSnapshot snapshot;
    snapshot.index = index;
    snapshot.bgra = pool.SnapshotBuffer(bytes);
    uint32_t state = uint32_t(index) * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        snapshot.bgra.data()[i] = noisy ? uint8_t(state >> 24) : 128;
    }
    return snapshot;
}

bool Ready(const SampleInMaking& sample, std::chrono::seconds wait) {
    return sample.wait_for(wait) == std::future_status::ready;
}

class EncodingPools : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        codec = CodecOf(GetParam());
        if (codec == nullptr) GTEST_SKIP() << "no " << GetParam().codec << " encoder in this FFmpeg";
        pool = OpenPool(*codec);
        ASSERT_NE(pool, nullptr);
    }
    const CodecEntry* codec = nullptr;
    std::unique_ptr<EncodingPool> pool;
};

// A noisy frame takes far longer than the flat ones after it, which finish first where frames
// are coded side by side; the samples still come in the frames' order, told by their sizes.
TEST_P(EncodingPools, SamplesComeInTheOrderTheFramesWereGiven) {
    std::vector<SampleInMaking> samples;
    std::vector<bool> noisy;
    for (int64_t i = 0; i < 12; ++i) {
        noisy.push_back(i % 4 == 0);
        samples.push_back(pool->Submit(Frame(*pool, i, noisy.back())));
    }
    pool->Drain();
    EXPECT_EQ(pool->Failure(), noErr);
    size_t smallestNoisy = SIZE_MAX, largestFlat = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(Ready(samples[i], std::chrono::seconds(0))) << i;
        const MadeSample& made = samples[i].get();
        ASSERT_EQ(made.result, noErr) << i;
        if (noisy[i]) {
            smallestNoisy = std::min(smallestNoisy, made.bytes.size());
        } else {
            largestFlat = std::max(largestFlat, made.bytes.size());
        }
    }
    EXPECT_GT(smallestNoisy, largestFlat);
}

// A snapshot of the wrong size cannot be coded: its frame fails, and so does every frame given
// after it, while the one before it is still made.
TEST_P(EncodingPools, AFailedFrameFailsTheFramesAfterIt) {
    std::vector<SampleInMaking> samples;
    samples.push_back(pool->Submit(Frame(*pool, 0, true)));
    samples.push_back(pool->Submit(Frame(*pool, 1, true, 100)));
    pool->Drain();
    for (int64_t i = 2; i < 5; ++i) samples.push_back(pool->Submit(Frame(*pool, i, true)));
    pool->Drain();
    EXPECT_EQ(pool->Failure(), paramErr);
    EXPECT_EQ(samples[0].get().result, noErr);
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].get().result, paramErr) << i;
}

// Whatever was handed over is made before the pool goes: no sample is left unmade.
TEST_P(EncodingPools, DestroyedWithFramesInFlightFinishesThem) {
    std::vector<SampleInMaking> samples;
    for (int64_t i = 0; i < pool->Capacity(); ++i) samples.push_back(pool->Submit(Frame(*pool, i, i % 2 == 0)));
    pool.reset();
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(Ready(samples[i], std::chrono::seconds(0))) << i;
        EXPECT_EQ(samples[i].get().result, noErr) << i;
        EXPECT_FALSE(samples[i].get().bytes.empty()) << i;
    }
}

// Uncompressed frames are made as they are handed over, straight from the caller's rows (here
// with a gap after each, as in a larger pixel map): every sample is ready when the call
// returns, its pixels reordered BGRA to ARGB, and a frame of the wrong size fails the frames
// after it.
TEST(UncompressedPool, MakesEachSampleFromTheCallersRowsAsItIsHandedOver) {
    const CodecEntry* codec = FindCodec(FourCC("raw "), 0);
    ASSERT_NE(codec, nullptr);
    SequenceSettings settings;
    settings.codec = codec;
    settings.width = 3;
    settings.height = 2;
    settings.alpha = true;
    std::unique_ptr<EncodingPool> pool;
    ASSERT_EQ(EncodingPool::Open(settings, pool), noErr);
    constexpr ptrdiff_t kRowBytes = 3 * 4 + 8;
    std::vector<uint8_t> rows(size_t(kRowBytes) * 2, 0xEE);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            uint8_t* pixel = &rows[y * kRowBytes + x * 4];
            const uint8_t b = uint8_t(10 * y + x);
            pixel[0] = b, pixel[1] = uint8_t(b + 100), pixel[2] = uint8_t(b + 200), pixel[3] = uint8_t(b + 50);
        }
    }
    for (int64_t i = 0; i < 3; ++i) {
        const SampleInMaking sample = pool->SubmitRows(rows.data(), kRowBytes, i);
        ASSERT_TRUE(Ready(sample, std::chrono::seconds(0))) << i;
        const MadeSample& made = sample.get();
        ASSERT_EQ(made.result, noErr);
        EXPECT_TRUE(made.sync);
        ASSERT_EQ(made.bytes.size(), 3u * 2 * 4);
        for (size_t p = 0; p < 6; ++p) {
            const uint8_t b = uint8_t(10 * (p / 3) + p % 3);
            const uint8_t* argb = made.bytes.data() + p * 4;
            EXPECT_EQ((std::vector<uint8_t>{argb, argb + 4}),
                      (std::vector<uint8_t>{uint8_t(b + 50), uint8_t(b + 200), uint8_t(b + 100), b}))
                << p;
        }
    }
    FrameSnapshot wrong;
    wrong.bgra = pool->SnapshotBuffer(7);
    EXPECT_EQ(pool->Submit(std::move(wrong)).get().result, paramErr);
    EXPECT_EQ(pool->SubmitRows(rows.data(), kRowBytes, 4).get().result, paramErr);
    pool->Drain();
    EXPECT_EQ(pool->Failure(), paramErr);
}

INSTANTIATE_TEST_SUITE_P(Schemes, EncodingPools, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

// Two sequences on H.264's frame threads, as two movies being written at once. Hurrying one
// (its movie waits for a sample) lets its held samples out and starts its encoder again from a
// key frame; the other goes on from where it was, with no key frame it was not asked for.
TEST(EncodingPoolHurry, ReachesOnlyThePoolItNames) {
    const CodecEntry* h264 = FindCodec(FourCC("avc1"), 0);
    if (h264 == nullptr) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
    std::unique_ptr<EncodingPool> waited = OpenPool(*h264);
    std::unique_ptr<EncodingPool> other = OpenPool(*h264);
    ASSERT_TRUE(waited && other);
    std::vector<SampleInMaking> waitedSamples, otherSamples;
    const auto give = [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) {
            waitedSamples.push_back(waited->Submit(Frame(*waited, i, false)));
            otherSamples.push_back(other->Submit(Frame(*other, i, false)));
        }
    };
    give(0, 3);
    HurryMaker(waited->Maker());
    for (const SampleInMaking& sample : waitedSamples) ASSERT_TRUE(Ready(sample, std::chrono::seconds(60)));
    give(3, 5);
    waited->Drain();
    other->Drain();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(waitedSamples[i].get().result, noErr) << i;
        EXPECT_EQ(otherSamples[i].get().result, noErr) << i;
        EXPECT_EQ(waitedSamples[i].get().sync, i == 0 || i == 3) << i;
        EXPECT_EQ(otherSamples[i].get().sync, i == 0) << i;
    }
}

// What an encoder on frame threads holds back is lost with a writer that dies, beside the
// fragment it had open, and the movie cannot wait for it without changing what is coded: so
// however many processors there are, its frames in flight make at most a second of the movie
// (at a low rate fewer frame threads, or slices, whose frames the movie may wait for). Every
// frame still comes out, the first a key frame.
TEST(EncodingPoolHeldBack, FramesInFlightStayWithinASecondOfTheMovie) {
    const CodecEntry* h264 = FindCodec(FourCC("avc1"), 0);
    if (h264 == nullptr) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
    for (const int rate : {5, 10, 25}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<EncodingPool> pool = OpenPool(*h264, rate);
        ASSERT_NE(pool, nullptr);
        if (HoldsSamplesBack(pool->Maker())) {
            EXPECT_LE(pool->Capacity(), rate);
        }
        std::vector<SampleInMaking> samples;
        for (int64_t i = 0; i < rate + 2; ++i) samples.push_back(pool->Submit(Frame(*pool, i, false)));
        pool->Drain();
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].get().result, noErr) << i;
        EXPECT_TRUE(samples[0].get().sync);
    }
}

// The encoders side by side and the frames waiting for them are taken from the picture budget: with none left a pool still codes, on one
// thread, one frame at a time; with the budget free it takes more and gives them back when it
// goes.
TEST(EncodingPoolBudget, ThreadsAndFramesInFlightComeOutOfThePictureBudget) {
    MemoryBudget& budget = PictureMemory();
    for (const char* name : {"png "}) {
        SCOPED_TRACE(name);
        const CodecEntry* codec = FindCodec(FourCC(*reinterpret_cast<const char(*)[5]>(name)), 0);
        if (codec == nullptr) continue;
        const auto encoderThreads = [](const EncodingPool& pool) { return pool.Threads(); };
        const size_t before = budget.Held();
        {
            MemoryBudget::Share everything = budget.Take(budget.Capacity() - before);
            ASSERT_EQ(budget.Held(), budget.Capacity());
            std::unique_ptr<EncodingPool> starved = OpenPool(*codec);
            ASSERT_NE(starved, nullptr);
            EXPECT_EQ(encoderThreads(*starved), 1);
            EXPECT_EQ(starved->Capacity(), 1);
            std::vector<SampleInMaking> samples;
            for (int64_t i = 0; i < 4; ++i) samples.push_back(starved->Submit(Frame(*starved, i, true)));
            starved->Drain();
            for (const SampleInMaking& sample : samples) EXPECT_EQ(sample.get().result, noErr);
        }
        ASSERT_EQ(budget.Held(), before);
        {
            std::unique_ptr<EncodingPool> pool = OpenPool(*codec);
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->Threads(), SideBySideThreads());
            if (encoderThreads(*pool) > 1) {
                EXPECT_GT(budget.Held(), before);
            }
        }
        EXPECT_EQ(budget.Held(), before);
    }
}

}  // namespace
