// Movies that cannot be written as asked, through the exports: a path that
// leads nowhere, and a disk that fills while the frames come.
#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/file_size_limit.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;
namespace fs = std::filesystem;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u | 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return bytes;
}

class MovieFileFaults : public ::testing::Test {
protected:
    ScratchFolder folder;
};

TEST_F(MovieFileFaults, PathsThatLeadNowhereAreRefusedAndLeaveNothingBehind) {
    { std::ofstream(folder.File("plain")) << "not a folder"; }
    std::vector<uint8_t> pixels(64 * 48 * 4, 0x40);
    QTFrame frame{64, 48, 0, pixels.data()};
    for (const char* name : {"nowhere/movie.mov", "plain/movie.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QTFileCreate(folder.File(name).c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 2, 44100, 16), nullptr);
        EXPECT_FALSE(FileExists(folder.File(name)));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}


TEST_F(MovieFileFaults, DiskThatFillsFailsTheFramesFromThenOnAndTheClose) {
    const std::string path = folder.File("full.mov");
    constexpr int kWidth = 160, kHeight = 120, kFrames = 150;
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    QTFrame frame{kWidth, kHeight, 0, pixels.data()};
    int firstRefused = -1;
    int closed = -1;
    {
        FileSizeLimit limit(256 * 1024);
        QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 2, 44100, 16);
        ASSERT_NE(movie, nullptr);
        const auto sound = Noise(44100 / 25 * 4, 9);
        for (int i = 0; i < kFrames; ++i) {
            pixels = Noise(pixels.size(), uint32_t(i));  // noise does not compress: the disk fills fast
            frame.pixels = pixels.data();
            const int saved = QTSaveFrame(movie, &frame) & QTSaveAudio(movie, sound.data(), int32_t(sound.size()));
            if (saved == 0 && firstRefused < 0) firstRefused = i;
            if (firstRefused >= 0) {
                EXPECT_EQ(saved, 0) << "frame " << i << " after the disk filled";
            }
        }
        closed = QTSaveClose(movie);
    }
    EXPECT_GE(firstRefused, 0);
    EXPECT_EQ(closed, 0);
}

}  // namespace
