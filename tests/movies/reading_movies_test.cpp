// Movies of many codecs, containers and rates, made by ffmpeg with each
// frame's number drawn on it as large blocks, read back through the exports:
// the size, frame count and rate ffprobe reports, and every frame, asked for
// in a shuffled order, carrying its own number and the pixels of ffmpeg's
// own decoding of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using kest::testing::DecodeVideo;
using kest::testing::Probe;
using kest::testing::Quoted;
using kest::testing::RunCommand;
using kest::testing::ScratchFolder;

// Frame n shows bit b of n in block b of a 4 × 2 grid: bright when set, dark
// when not, with a gentle ramp across each block so the pixels are not flat.
std::string StampedSource(int width, int height, const std::string& rate, bool alpha) {
    const std::string bit = "mod(floor(N/pow(2\\,floor(X*4/W)+4*floor(Y*2/H)))\\,2)";
    std::string filter = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
                         (alpha ? ",format=rgba" : ",format=rgb24") + ",geq=r='25+190*" + bit + "+mod(X\\,24)':g='45+150*" +
                         bit + "+mod(Y\\,16)':b='90-30*" + bit + "'";
    if (alpha) filter += ":a='110+140*" + bit + "-mod(X\\,32)'";
    return "-f lavfi -i \"" + filter + "\"";
}

struct MovieCase {
    const char* name;
    const char* file;
    const char* encoding;  // ffmpeg's output options
    int width;
    int height;
    const char* rate;  // as ffprobe writes it
    int frames;
    bool alpha;
    int tolerance;  // per channel, against ffmpeg's decoding
    // Remaking the movie with `-c copy` after the first one was made.
    const char* remake = nullptr;
    bool quarterTurn = false;  // made at height × width, shown turned
};

std::ostream& operator<<(std::ostream& out, const MovieCase& c) { return out << c.name; }

const MovieCase kMovies[] = {
    {"H264BFramesMov", "h264.mov", "-c:v libx264 -pix_fmt yuv420p -g 50 -bf 2 -crf 20", 160, 120, "30/1", 100, false, 2},
    {"H264Mp4", "h264.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -crf 20", 160, 120, "25/1", 60, false, 2},
    {"H264NegativeOffsetsMp4", "negative.mp4",
     "-c:v libx264 -pix_fmt yuv420p -g 30 -bf 3 -crf 20 -movflags negative_cts_offsets", 160, 120, "30/1", 60, false,
     2},
    {"H264Mkv", "h264.mkv", "-c:v libx264 -pix_fmt yuv420p -g 24 -bf 3 -crf 20", 160, 120, "24000/1001", 60, false, 2},
    {"HevcMp4", "hevc.mp4", "-c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=none:keyint=20", 160,
     120, "25/1", 50, false, 2},
    {"ProRes422Mov", "prores.mov", "-c:v prores_ks -profile:v 2", 160, 120, "30000/1001", 40, false, 2},
    {"ProRes4444AlphaMov", "prores4444.mov", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", 160, 120,
     "24000/1001", 30, true, 2},
    {"PngMov", "png.mov", "-c:v png -pix_fmt rgba", 160, 120, "30/1", 30, true, 0},
    {"AnimationMov", "qtrle.mov", "-c:v qtrle -pix_fmt argb", 160, 120, "30/1", 30, true, 0},
    // 24-bit pictures are reordered sixteen pixels a step: an odd width leaves a part-step at each row's end.
    {"PngRgbOddSize", "png24.mov", "-c:v png -pix_fmt rgb24", 321, 241, "25/1", 20, false, 0},
    {"PhotoJpegAviOddSize", "mjpeg.avi", "-c:v mjpeg -q:v 3", 321, 241, "25/1", 40, false, 2},
    {"PhotoJpegMovOddSize", "mjpeg.mov", "-c:v mjpeg -q:v 3", 321, 241, "30000/1001", 30, false, 2},
    {"Mpeg4BFramesMkv", "mpeg4.mkv", "-c:v mpeg4 -q:v 4 -g 30 -bf 2", 160, 120, "30000/1001", 60, false, 2},
    {"Mpeg4Avi", "mpeg4.avi", "-c:v mpeg4 -q:v 4 -g 30", 160, 120, "30/1", 40, false, 2},
    {"H264BFramesTransportStream", "h264.ts", "-c:v libx264 -pix_fmt yuv420p -g 20 -bf 2 -crf 20", 160, 120, "25/1",
     60, false, 2},
    {"Vp9WebM", "vp9.webm", "-c:v libvpx-vp9 -g 20 -deadline realtime -crf 30 -b:v 0", 160, 120, "30/1", 40, false, 2},
    {"RawMov", "raw.mov", "-c:v rawvideo -pix_fmt bgra", 160, 120, "25/1", 20, true, 0},
    {"TurnedQuarterClockwise", "turned.mov", "-c:v mjpeg -q:v 2", 120, 160, "25/1", 20,
     false, 2, nullptr, true},
    {"EditSkipsFirstFrames", "skip.mov", "-c:v libx264 -pix_fmt yuv420p -g 10 -crf 20", 160, 120, "30/1", 100, false,
     2, "-ss 1.0 -i {src} -c copy"},
    {"EmptyEditFirst", "lead.mov", "-c:v libx264 -pix_fmt yuv420p -g 20 -crf 20", 160, 120, "30/1", 60, false, 2,
     "-itsoffset 0.5 -i {src} -c copy"},
};

double Rate(const std::string& fraction) {
    const auto slash = fraction.find('/');
    if (slash == std::string::npos) return std::atof(fraction.c_str());
    return std::atof(fraction.substr(0, slash).c_str()) / std::atof(fraction.substr(slash + 1).c_str());
}

// The number a frame carries: its block centres read as bits.
int StampOf(const uint8_t* bgra, int width, int height) {
    int stamp = 0;
    for (int b = 0; b < 8; ++b) {
        const int x = (2 * (b % 4) + 1) * width / 8;
        const int y = (2 * (b / 4) + 1) * height / 4;
        if (bgra[(size_t(y) * size_t(width) + size_t(x)) * 4 + 2] > 128) stamp |= 1 << b;
    }
    return stamp;
}

// The largest difference of any channel; alpha is the movie's own where it has
// alpha, else opaque.
int LargestDifference(const uint8_t* ours, const uint8_t* reference, size_t pixels, bool alpha) {
    int largest = 0;
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* o = ours + p * 4;
        const uint8_t* r = reference + p * 4;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(o[c]) - int(r[c])));
        const int expectedAlpha = alpha ? r[3] : 255;
        largest = std::max(largest, std::abs(int(o[3]) - expectedAlpha));
    }
    return largest;
}

// Gives the movie's first track the matrix of a quarter turn clockwise (as
// cameras held upright record), moved right by the turned picture's width.
void TurnQuarterClockwise(const std::string& path, int turnedWidth) {
    std::vector<uint8_t> bytes = kest::testing::ReadWholeFile(path);
    const uint8_t tkhd[] = {'t', 'k', 'h', 'd'};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(tkhd), std::end(tkhd));
    ASSERT_NE(at, bytes.end());
    const size_t matrix = size_t(at - bytes.begin()) + 4 + 40;  // after version, times, id, duration, layer, volume
    const int32_t values[9] = {0, 0x10000, 0, -0x10000, 0, 0, turnedWidth << 16, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) {
        for (int b = 0; b < 4; ++b) bytes[matrix + size_t(i) * 4 + size_t(b)] = uint8_t(uint32_t(values[i]) >> (24 - 8 * b));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

class ReadingMovies : public ::testing::TestWithParam<MovieCase> {};

TEST_P(ReadingMovies, SizeCountRateAndEveryFrameShuffledThenInOrder) {
    const MovieCase& movie = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File(movie.file);
    const std::string made = movie.remake ? folder.File(std::string("source.") + (std::strrchr(movie.file, '.') + 1))
                                          : path;
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -y " + StampedSource(movie.quarterTurn ? movie.height : movie.width,
                                                              movie.quarterTurn ? movie.width : movie.height, movie.rate,
                                                              movie.alpha) +
                   " -frames:v " + std::to_string(movie.frames) + " " + movie.encoding + " " + Quoted(made) +
                   " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make " << movie.file;
    if (movie.quarterTurn) TurnQuarterClockwise(path, movie.width);
    if (movie.remake) {
        std::string remake = movie.remake;
        remake.replace(remake.find("{src}"), 5, Quoted(made));
        RunCommand("ffmpeg -v error -nostdin -y " + remake + " " + Quoted(path) + " 2>&1", &status);
        ASSERT_EQ(status, 0);
    }

    // What ffprobe says, and ffmpeg's own decoding of every frame shown.
    std::string probedCount = Probe(path, "v:0", "stream=nb_frames");
    // Containers without a frame count in their header (ffprobe may list a stream once per program).
    if (probedCount.empty() || !std::isdigit(static_cast<unsigned char>(probedCount[0])) || probedCount == "0") {
        probedCount = RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                 "stream=nb_read_packets -of default=nw=1:nk=1 " + Quoted(path) + " 2>/dev/null");
    }
    const int expectedCount = std::atoi(probedCount.c_str());
    const double expectedRate = Rate(Probe(path, "v:0", "stream=r_frame_rate"));
    const std::vector<uint8_t> reference = DecodeVideo(path, "bgra");
    const size_t frameBytes = size_t(movie.width) * size_t(movie.height) * 4;
    ASSERT_GT(reference.size(), 0u);
    const int shownCount = int(reference.size() / frameBytes);

    EXPECT_EQ(QTIsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    int32_t width = 0, height = 0, count = 0, zero = -1;
    double rate = 0, unit = 0;
    ASSERT_EQ(QTIsMovieSequence(path.c_str(), &width, &height, &count, &zero, &rate, &unit), 1);
    EXPECT_EQ(width, movie.width);
    EXPECT_EQ(height, movie.height);
    EXPECT_EQ(count, expectedCount);
    EXPECT_NEAR(rate, expectedRate, expectedRate * 1e-3);

    QTMovieContext* context = QTOpenMovie(path.c_str());
    ASSERT_NE(context, nullptr);
    std::vector<uint8_t> pixels(frameBytes);
    QTFrame frame{movie.width, movie.height, 0, pixels.data()};
    // A leading empty edit is no frame: index 0 is the first frame shown, as ffmpeg's first.
    const int lastIndex = std::min(count, shownCount);
    std::vector<int> order(size_t(std::max(lastIndex, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(20261222));
    // Shuffled first (every frame a jump), then in order (frames made ahead).
    std::vector<int> inOrder(order.size());
    std::iota(inOrder.begin(), inOrder.end(), 0);
    order.insert(order.end(), inOrder.begin(), inOrder.end());
    for (const int index : order) {
        SCOPED_TRACE("frame " + std::to_string(index));
        ASSERT_EQ(QTMovieGetFrame(context, index, &frame), 1);
        const uint8_t* expected = reference.data() + size_t(index) * frameBytes;
        const int expectedStamp = StampOf(expected, movie.width, movie.height);
        ASSERT_EQ(StampOf(pixels.data(), movie.width, movie.height), expectedStamp);
        EXPECT_LE(LargestDifference(pixels.data(), expected, frameBytes / 4, movie.alpha), movie.tolerance);
    }
    // Frames of the movie begin with number 0, or with the first the edit shows.
    if (!movie.remake) {
        EXPECT_EQ(StampOf(reference.data(), movie.width, movie.height), 0);
        EXPECT_EQ(shownCount, movie.frames);
    }
    QTCloseMovie(context);
}

// Two movies read in turns: each keeps its own decoder, position and picture.
TEST(ReadingSeveralMovies, OpenAtOnceAreIndependent) {
    ScratchFolder folder;
    struct Opened {
        std::string path;
        const char* encoding;
        int frames;
        QTMovieContext* context = nullptr;
    } movies[] = {{folder.File("a.mov"), "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2", 40},
                  {folder.File("b.avi"), "-c:v mjpeg -q:v 3", 30},
                  {folder.File("c.mkv"), "-c:v libx264 -pix_fmt yuv420p -g 12", 50}};
    for (Opened& movie : movies) {
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin -y " + StampedSource(64, 48, "25", false) + " -frames:v " +
                       std::to_string(movie.frames) + " " + movie.encoding + " " + Quoted(movie.path) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        movie.context = QTOpenMovie(movie.path.c_str());
        ASSERT_NE(movie.context, nullptr);
    }
    std::vector<uint8_t> pixels(64 * 48 * 4);
    QTFrame frame{64, 48, 0, pixels.data()};
    std::mt19937 random(5);
    for (int turn = 0; turn < 90; ++turn) {
        Opened& movie = movies[size_t(turn) % 3];
        // Runs of consecutive frames mixed with jumps, as a host scrubbing several clips would ask.
        const int index = turn % 2 == 0 ? int(random() % uint32_t(movie.frames)) : (turn / 3) % movie.frames;
        ASSERT_EQ(QTMovieGetFrame(movie.context, index, &frame), 1);
        EXPECT_EQ(StampOf(pixels.data(), 64, 48), index) << movie.path;
    }
    for (Opened& movie : movies) QTCloseMovie(movie.context);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReadingMovies, ::testing::ValuesIn(kMovies),
                         [](const ::testing::TestParamInfo<MovieCase>& info) { return std::string(info.param.name); });

}  // namespace
