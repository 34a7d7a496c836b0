// The exports called from many threads at once, as hosts that render and
// import on worker threads call them: every thread with movies of its own,
// and several threads sharing one context, whose calls must take turns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kFrames = 24;
constexpr int32_t kRate = 8000;

// A flat picture whose grey says which thread and frame it is; flat pictures
// come back from H.264 within a few levels.
uint8_t Grey(int thread, int frame) { return uint8_t(16 + (thread * 7 + frame * 9) % 224); }

std::vector<uint8_t> Picture(uint8_t grey) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, grey);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    return pixels;
}

int Difference(const std::vector<uint8_t>& pixels, uint8_t grey) {
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) worst = std::max(worst, std::abs(int(pixels[i + 1]) - int(grey)));
    return worst;
}

// Runs body(0..count-1) on that many threads at once; the failures each one
// found come back joined, so the test reports them on its own thread.
template <class Body>
std::string OnThreads(int count, Body body) {
    std::vector<std::string> found(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < count) std::this_thread::yield();
            found[size_t(t)] = body(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::string all;
    for (const std::string& one : found) all += one;
    return all;
}

#define KEEP(condition, what)                                   \
    do {                                                        \
        if (!(condition)) return std::string(what) + "; ";      \
    } while (0)

class ManyThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The windowless dialog takes this choice, so each QTConfig confirms.
        setenv("KEST_QT_COMPRESSION", "codec=avc1,keyframes=6", 1);
        ASSERT_EQ(QTAvailable(), 1);
    }
    void TearDown() override { unsetenv("KEST_QT_COMPRESSION"); }

    // Writes thread t's movie with its sound; "" when every call worked.
    std::string WriteMovie(int t, const std::string& path) {
        std::vector<uint8_t> first = Picture(Grey(t, 0));
        QTFrame frame{kWidth, kHeight, 0, first.data()};
        QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 24.0, 0, 0, 0, 1, kRate, 16);
        KEEP(movie != nullptr, "QTFileCreate " + path);
        const std::vector<uint8_t> sound(size_t(kRate / 24) * 2, uint8_t(t));
        for (int i = 0; i < kFrames; ++i) {
            std::vector<uint8_t> pixels = Picture(Grey(t, i));
            QTFrame next{kWidth, kHeight, 0, pixels.data()};
            KEEP(QTSaveFrame(movie, &next) == 1, "QTSaveFrame");
            KEEP(QTSaveAudio(movie, sound.data(), int32_t(sound.size())) == 1, "QTSaveAudio");
        }
        KEEP(QTSaveClose(movie) == 1, "QTSaveClose " + path);
        return "";
    }

    // Reads thread t's movie back: its size and count, every frame in order
    // and a few jumps, its sound out as a WAVE file and into a new movie.
    std::string ReadMovie(int t, const std::string& path, const std::string& wave, const std::string& dubbed) {
        int32_t width = 0, height = 0, frames = 0, zero = 0;
        double rate = 0, unit = 0;
        KEEP(QTIsMovieSequence(path.c_str(), &width, &height, &frames, &zero, &rate, &unit) == 1, "QTIsMovieSequence");
        KEEP(width == kWidth && height == kHeight && frames == kFrames, "size or count");
        QTMovieContext* movie = QTOpenMovie(path.c_str());
        KEEP(movie != nullptr, "QTOpenMovie");
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        QTFrame into{kWidth, kHeight, 0, pixels.data()};
        std::vector<int> order;
        for (int i = 0; i < kFrames; ++i) order.push_back(i);
        for (int i : {17, 3, 11, 0, kFrames - 1}) order.push_back(i);
        for (int i : order) {
            KEEP(QTMovieGetFrame(movie, i, &into) == 1, "QTMovieGetFrame");
            KEEP(Difference(pixels, Grey(t, i)) <= 6, "frame " + std::to_string(i) + " of " + path);
        }
        KEEP(QTWriteAudio(movie, wave.c_str()) == 1, "QTWriteAudio");
        QTCloseMovie(movie);

        std::vector<uint8_t> first = Picture(0x80);
        QTFrame frame{kWidth, kHeight, 0, first.data()};
        QTMovieContext* dub = QTFileCreate(dubbed.c_str(), &frame, 0, 0, 24.0, 0, 0, 0, 0, 0, 0);
        KEEP(dub != nullptr, "QTFileCreate for the dub");
        KEEP(QTSaveFrame(dub, &frame) == 1, "QTSaveFrame of the dub");
        KEEP(QTReadAudio(dub, path.c_str(), 0, 0) == 1, "QTReadAudio");
        KEEP(QTSaveClose(dub) == 1, "QTSaveClose of the dub");
        return "";
    }

    ScratchFolder folder;
};

TEST_F(ManyThreads, EachWritesAndReadsItsOwnMovies) {
    constexpr int kThreads = 8;
    const std::string failures = OnThreads(kThreads, [&](int t) -> std::string {
        KEEP(QTAvailable() == 1, "QTAvailable");
        KEEP(QTConfig(nullptr) == 1, "QTConfig");
        const std::string name = folder.File("t" + std::to_string(t));
        for (int round = 0; round < 2; ++round) {
            const std::string movie = name + "_" + std::to_string(round) + ".mov";
            std::string failed = WriteMovie(t, movie);
            if (failed.empty()) failed = ReadMovie(t, movie, movie + ".wav", movie + ".dub.mov");
            KEEP(failed.empty(), failed);
        }
        return "";
    });
    EXPECT_EQ(failures, "");
    // The WAVE files hold each thread's own sound, checked by ffmpeg.
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<uint8_t> sound = DecodeSound(folder.File("t" + std::to_string(t) + "_1.mov.wav"), "s16le");
        ASSERT_EQ(sound.size(), size_t(kRate / 24) * 2 * kFrames) << t;
        EXPECT_EQ(sound.front(), uint8_t(t));
        EXPECT_EQ(Probe(folder.File("t" + std::to_string(t) + "_1.mov.dub.mov"), "a:0", "stream=sample_rate"),
                  std::to_string(kRate));
    }
}

TEST_F(ManyThreads, CallsOnOneContextTakeTurns) {
    const std::string path = folder.File("shared.mov");
    ASSERT_EQ(WriteMovie(3, path), "");
    QTMovieContext* movie = QTOpenMovie(path.c_str());
    ASSERT_NE(movie, nullptr);
    // Each thread reads the frames in an order of its own: every frame must be
    // the one asked for, whoever asked just before.
    EXPECT_EQ(OnThreads(6, [&](int t) -> std::string {
                  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
                  QTFrame into{kWidth, kHeight, 0, pixels.data()};
                  for (int n = 0; n < 3 * kFrames; ++n) {
                      const int i = (n * (t + 1) + t) % kFrames;
                      KEEP(QTMovieGetFrame(movie, i, &into) == 1, "QTMovieGetFrame");
                      KEEP(Difference(pixels, Grey(3, i)) <= 6, "frame " + std::to_string(i));
                  }
                  return "";
              }),
              "");
    QTCloseMovie(movie);

    // Frames handed to one writing context from several threads all get in.
    const std::string written = folder.File("shared_written.mov");
    std::vector<uint8_t> first = Picture(0x40);
    QTFrame frame{kWidth, kHeight, 0, first.data()};
    QTMovieContext* writing = QTFileCreate(written.c_str(), &frame, 0, 0, 24.0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(writing, nullptr);
    EXPECT_EQ(OnThreads(4, [&](int) -> std::string {
                  std::vector<uint8_t> pixels = Picture(0x40);
                  QTFrame next{kWidth, kHeight, 0, pixels.data()};
                  for (int i = 0; i < 10; ++i) KEEP(QTSaveFrame(writing, &next) == 1, "QTSaveFrame");
                  return "";
              }),
              "");
    ASSERT_EQ(QTSaveClose(writing), 1);
    EXPECT_EQ(Probe(written, "v:0", "stream=nb_frames"), "40");
}

// A context closed on one thread while others still use it: their calls
// either happen before the close or fail cleanly after it.
TEST_F(ManyThreads, ACloseWhileOthersReadEndsTheirCallsCleanly) {
    const std::string path = folder.File("closing.mov");
    ASSERT_EQ(WriteMovie(5, path), "");
    for (int round = 0; round < 4; ++round) {
        QTMovieContext* movie = QTOpenMovie(path.c_str());
        ASSERT_NE(movie, nullptr);
        std::atomic<int> reads{0};
        std::atomic<int> readersDone{0};
        EXPECT_EQ(OnThreads(4, [&](int t) -> std::string {
                      if (t == 0) {
                          while (reads.load() < 3 * (round + 1) && readersDone.load() < 3) std::this_thread::yield();
                          QTCloseMovie(movie);
                          return "";
                      }
                      struct Done {
                          std::atomic<int>& count;
                          ~Done() { count.fetch_add(1); }
                      } done{readersDone};
                      std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
                      QTFrame into{kWidth, kHeight, 0, pixels.data()};
                      for (int i = 0;; i = (i + 5) % kFrames) {
                          if (QTMovieGetFrame(movie, i, &into) == 0) return "";
                          reads.fetch_add(1);
                          KEEP(Difference(pixels, Grey(5, i)) <= 6, "frame " + std::to_string(i));
                      }
                  }),
                  "");
    }
}

}  // namespace
