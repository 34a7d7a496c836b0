// Files that are not movies, or are broken ones, read through the exports:
// an answer and no crash, no hang, nothing left open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using kest::testing::Quoted;
using kest::testing::ReadWholeFile;
using kest::testing::RunCommand;
using kest::testing::ScratchFolder;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A movie whose movie atom comes last (ffmpeg's default), so any cut loses it.
std::vector<uint8_t> MakeMovie(const ScratchFolder& folder, const std::string& name, const std::string& options) {
    const std::string path = folder.File(name);
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=s=64x48:r=25 -frames:v 25 -c:v libx264 -g 10 " +
                   options + " " + Quoted(path) + " 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    return ReadWholeFile(path);
}

// Whatever the file, the probe and the full query answer without crashing,
// and a file that opens gives every frame or refuses it cleanly.
int ProbeAndOpen(const std::string& path) {
    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    const int quick = QTIsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int full = QTIsMovieSequence(path.c_str(), &width, &height, &count, &zero, &rate, &unit);
    EXPECT_TRUE(full == 0 || full == quick) << path;
    QTMovieContext* context = QTOpenMovie(path.c_str());
    if (context == nullptr) return 0;
    if (width > 0 && height > 0) {
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        QTFrame frame{width, height, 0, pixels.data()};
        for (int i = 0; i < count + 2; ++i) QTMovieGetFrame(context, i, &frame);
        for (int i = count + 1; i >= 0; i -= 3) QTMovieGetFrame(context, i, &frame);
    }
    QTCloseMovie(context);
    return 1;
}

// Open descriptors of the process: what a refused or closed movie must give back.
int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr) ++count;
        ::closedir(folder);
    }
    return count;
}

TEST(ReadingBadFiles, NotMoviesAreRefused) {
    ScratchFolder folder;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    files.emplace_back("empty.mov", std::vector<uint8_t>{});
    std::vector<uint8_t> noise(256 * 1024);
    std::mt19937 random(7);
    for (auto& byte : noise) byte = uint8_t(random());
    files.emplace_back("noise.mov", noise);
    files.emplace_back("noise.avi", noise);
    const std::string text = "Shopping list:\n  eggs\n  flour\n  milk\n";
    files.emplace_back("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
    files.emplace_back("notes.mov", std::vector<uint8_t>(text.begin(), text.end()));
    // The movie atom cut off at the end, and cuts through the data before it.
    const std::vector<uint8_t> movie = MakeMovie(folder, "whole.mov", "");
    ASSERT_GT(movie.size(), 1000u);
    for (const double fraction : {0.05, 0.3, 0.6, 0.9, 0.999}) {
        files.emplace_back("cut" + std::to_string(int(fraction * 1000)) + ".mov",
                           std::vector<uint8_t>(movie.begin(), movie.begin() + std::ptrdiff_t(movie.size() * fraction)));
    }
    for (const auto& [name, bytes] : files) WriteFile(folder.File(name), bytes);
    const int descriptors = OpenDescriptors();
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ProbeAndOpen(folder.File(name)), 0);
    }
    EXPECT_EQ(ProbeAndOpen(folder.Path()), 0);                    // a folder
    EXPECT_EQ(ProbeAndOpen(folder.File("missing.mov")), 0);      // nothing there
    ::mkdir(folder.File("folder.mov").c_str(), 0700);
    EXPECT_EQ(ProbeAndOpen(folder.File("folder.mov")), 0);       // a folder that looks like a movie
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// With the movie atom first, a cut leaves a movie whose later samples are gone:
// it may open, and reading past what is there must stay safe.
TEST(ReadingBadFiles, CutsAfterAMovieAtomFirstStaySafe) {
    ScratchFolder folder;
    const std::vector<uint8_t> movie = MakeMovie(folder, "fast.mov", "-movflags +faststart");
    for (const double fraction : {0.1, 0.5, 0.8}) {
        SCOPED_TRACE(fraction);
        const std::string path = folder.File("fast-cut.mov");
        WriteFile(path, std::vector<uint8_t>(movie.begin(), movie.begin() + std::ptrdiff_t(movie.size() * fraction)));
        ProbeAndOpen(path);
    }
}

// Bytes flipped all over a movie: whatever opens reads without harm.
TEST(ReadingBadFiles, CorruptedMoviesStaySafe) {
    ScratchFolder folder;
    const std::vector<uint8_t> movie = MakeMovie(folder, "good.mov", "-movflags +faststart");
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> damaged = movie;
        const int flips = round < 3 ? 8 : 200;
        for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
        const std::string path = folder.File("damaged" + std::to_string(round) + ".mov");
        WriteFile(path, damaged);
        SCOPED_TRACE(path);
        ProbeAndOpen(path);
    }
}

// A FIFO at the path (nothing ever writes to it): every export that reads a
// file refuses it at once. Should one wait on it, the test opens the far end
// after a few seconds so the call can end, and fails.
TEST(ReadingBadFiles, AFifoIsRefusedWithoutWaiting) {
    ScratchFolder folder;
    const std::string fifo = folder.File("fifo.mov");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    QTFrame frame{64, 48, 0, pixels.data()};
    QTMovieContext* writing = QTFileCreate(folder.File("dub.mov").c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(writing, nullptr);

    std::atomic<bool> done{false};
    std::atomic<bool> freed{false};
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!done) {
            freed = true;
            const int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (end >= 0) ::close(end);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    EXPECT_EQ(QTIsMovieSequence(fifo.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QTIsMovieSequence(fifo.c_str(), &width, &height, &count, &zero, &rate, &unit), 0);
    EXPECT_EQ(QTOpenMovie(fifo.c_str()), nullptr);
    EXPECT_EQ(QTReadAudio(writing, fifo.c_str(), 0, 0), 0);
    done = true;
    watchdog.join();
    EXPECT_FALSE(freed) << "a call waited on the FIFO";
    EXPECT_EQ(QTSaveClose(writing), 1);
}

TEST(ReadingBadFiles, AMovieReadAndClosedLeavesNothingOpen) {
    ScratchFolder folder;
    MakeMovie(folder, "good.mov", "");
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(ProbeAndOpen(folder.File("good.mov")), 1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
