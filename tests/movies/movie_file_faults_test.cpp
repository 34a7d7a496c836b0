// Movies that cannot be written as asked, through the exports: a path that
// leads nowhere, and a disk that fills while the frames come.
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "boundary/kest_qt.h"
#include "support/file_size_limit.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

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

// A disk that holds `bytes` for the movie: a small filesystem of the test's
// own where the test may mount one, else the system's limit on the size of a
// file this process writes.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, size_t bytes, bool mounted) : folder_(folder) {
        if (!mounted) {
            limit_ = std::make_unique<FileSizeLimit>(bytes);
            return;
        }
        folder_ += "/disk";
        fs::create_directory(folder_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Ready() const { return limit_ != nullptr || mounted_; }
    std::string File(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    std::unique_ptr<FileSizeLimit> limit_;
    bool mounted_ = false;
};

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 | uint8_t(tag[3]);
}

// Frames of noise (which does not compress) through QTSaveFrame: what each call returned, then QTSaveClose.
std::vector<int> WriteNoise(const std::string& path, int width, int height, int frames) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    QTFrame frame{width, height, 0, pixels.data()};
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    std::vector<int> results;
    if (movie == nullptr) return results;
    for (int i = 0; i < frames; ++i) {
        pixels = Noise(pixels.size(), uint32_t(i));
        frame.pixels = pixels.data();
        results.push_back(QTSaveFrame(movie, &frame));
    }
    results.push_back(QTSaveClose(movie));
    return results;
}

// Where each frame's bytes end in the movie's file.
std::vector<int64_t> FrameEnds(const std::string& path) {
    std::istringstream lines(
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " + Quoted(path)));
    std::vector<int64_t> ends;
    int64_t position = 0, size = 0;
    char comma = 0;
    while (lines >> size >> comma >> position) ends.push_back(position + size);
    return ends;
}

struct FillingCase {
    const char* name;
    const char* codec;
    bool mounted;  // a filesystem of its own, else a limit on the file's size
};

class DiskThatFills : public ::testing::TestWithParam<FillingCase> {
protected:
    ~DiskThatFills() override { CompressionSettings = CompressionSettingsRecord{}; }
    ScratchFolder folder;
};

// The compressor works ahead and writes go behind, so a frame handed over is
// on the disk only some frames later (H.264 here: 16 to 23 frames). The first
// frame refused must still be the first that does not fit, give or take a few,
// not the one being handed over when the disk is found full.
TEST_P(DiskThatFills, TheFirstFrameRefusedIsTheFirstThatDoesNotFit) {
    const FillingCase& c = GetParam();
    constexpr int kWidth = 320, kHeight = 240, kFrames = 120;
    constexpr size_t kRoom = size_t(2) << 20;
    constexpr int kFewFrames = 3;
    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 25 << 16, 0};
    CompressionSettings.spatial = SCSpatialSettings{Code(c.codec), 0, 24, codecNormalQuality};
    CompressionSettings.configured = 1;
    // The same frames on a disk with room tell where each one's bytes go (the
    // encoders give the same bytes for the same frames).
    const std::string roomy = folder.File("roomy.mov");
    ASSERT_EQ(WriteNoise(roomy, kWidth, kHeight, kFrames), std::vector<int>(kFrames + 1, 1));
    const std::vector<int64_t> ends = FrameEnds(roomy);
    ASSERT_EQ(ends.size(), size_t(kFrames));
    const int fitting = int(std::upper_bound(ends.begin(), ends.end(), int64_t(kRoom)) - ends.begin());
    ASSERT_LT(fitting, kFrames - 2 * kFewFrames);

    SmallDisk disk(folder.Path(), kRoom, c.mounted);
    if (!disk.Ready()) GTEST_SKIP() << "no filesystem can be mounted here";
    const std::vector<int> results = WriteNoise(disk.File("movie.mov"), kWidth, kHeight, kFrames);
    ASSERT_EQ(results.size(), size_t(kFrames + 1));
    const int firstRefused = int(std::find(results.begin(), results.end(), 0) - results.begin());
    EXPECT_NEAR(firstRefused, fitting, kFewFrames) << "frames that fit: " << fitting;
    for (int i = firstRefused; i < kFrames; ++i) EXPECT_EQ(results[i], 0) << "frame " << i;
    EXPECT_EQ(results.back(), 0) << "QTSaveClose";
}

INSTANTIATE_TEST_SUITE_P(MovieFileFaults, DiskThatFills,
                         ::testing::Values(FillingCase{"H264SmallFilesystem", "avc1", true},
                                           FillingCase{"H264FileSizeLimit", "avc1", false},
                                           FillingCase{"PhotoJpegSmallFilesystem", "jpeg", true},
                                           FillingCase{"PhotoJpegFileSizeLimit", "jpeg", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
