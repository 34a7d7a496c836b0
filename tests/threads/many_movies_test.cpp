// Many movies open at once, all read in order together, as a host with a
// timeline of clips reads them: every frame is still the right picture, the
// threads and memory of the process stay bounded however many movies are
// open (one pool of helpers, one budget for frames made ahead, one allowance
// of FFmpeg's own threads), and once every movie is closed the memory goes
// back to the system. Memory is measured as the kernel counts it, so this
// runs in the release build only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMovies = 60;
constexpr int kFrames = 12;

// A field of /proc/self/status in its own unit (kB for memory); -1 when missing.
long Status(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Keeps the most threads the process had, looking every 2 ms.
class ThreadWatch {
public:
    ThreadWatch() : watcher_([this] {
        while (!done_.load()) {
            Note();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~ThreadWatch() {
        done_.store(true);
        watcher_.join();
    }
    void Note() {
        const long now = Status("Threads") - 1;  // not the watcher
        long seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
    }
    long Most() const { return most_.load(); }

private:
    std::atomic<long> most_{0};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

int Difference(const std::vector<uint8_t>& ours, const uint8_t* theirs) {
    int worst = 0;
    for (size_t i = 0; i < ours.size(); i += 4 * 97) {
        for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(ours[i + c]) - int(theirs[i + c])));
    }
    return worst;
}

TEST(ManyMovies, ReadTogetherTheyStayWithinTheProcesssThreadsAndMemory) {
    ScratchFolder folder;
    const std::string movie = folder.File("clip.mov");
    int status = 0;
    RunCommand("ffmpeg -v error -f lavfi -i 'testsrc2=s=1280x720:r=30' -frames:v " + std::to_string(kFrames) +
                   " -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 " +
                   Quoted(movie),
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> expected =
        DecodeVideo(movie, "bgra", "-vf scale=in_color_matrix=bt709:in_range=tv");
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(expected.size(), frameBytes * kFrames);
    ASSERT_EQ(QTAvailable(), 1);

    const long beforeKb = Status("VmRSS");
    {
        ThreadWatch threads;
        std::vector<QTMovieContext*> movies;
        for (int m = 0; m < kMovies; ++m) {
            QTMovieContext* opened = QTOpenMovie(movie.c_str());
            ASSERT_NE(opened, nullptr) << "movie " << m;
            movies.push_back(opened);
        }
        std::vector<uint8_t> pixels(frameBytes);
        QTFrame frame{kWidth, kHeight, 0, pixels.data()};
        int wrong = 0, worst = 0;
        for (int f = 0; f < kFrames; ++f) {
            for (QTMovieContext* one : movies) {
                ASSERT_EQ(QTMovieGetFrame(one, f, &frame), 1) << "frame " << f;
                const int difference = Difference(pixels, expected.data() + frameBytes * size_t(f));
                worst = std::max(worst, difference);
                wrong += difference > 4;
                threads.Note();
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << kMovies * kFrames << " frames, against ffmpeg's (" << worst << " levels at worst)";
        // One pool of helpers and one allowance of FFmpeg's threads, each a
        // few a processor, whatever the number of movies: once each movie
        // had threads of its own (15 at 720p on 15 cores), 900 here.
        const long processors = std::max(1, av_cpu_count());
        EXPECT_LE(threads.Most(), 3 * processors + 8);
        // What the movies hold beyond what they share: their worlds, their
        // decoders' pictures, the file's index (once 75 MB a movie, 4.4 GB).
        const long peakMb = (Status("VmHWM") - beforeKb) / 1024;
        EXPECT_LE(peakMb, 1024 + kMovies * 20) << "MB at the peak";
        for (QTMovieContext* one : movies) QTCloseMovie(one);
    }
    // Given back to the system once every movie is closed (once 4.1 GB stayed).
    const long afterMb = (Status("VmRSS") - beforeKb) / 1024;
    EXPECT_LE(afterMb, 256) << "MB still held after closing";
}

}  // namespace
