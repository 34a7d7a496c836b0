// Whole movies written through the exports with every codec the standard
// compressor offers, read back by ffprobe and ffmpeg: the codec and its tag,
// the frame count, the time scale and each frame's duration, and the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "quicktime/types.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

namespace {

using kest::testing::DecodeVideo;
using kest::testing::PacketDurations;
using kest::testing::Probe;
using kest::testing::ScratchFolder;

constexpr int kFrames = 60;
constexpr int kStampBits = 6;   // 2^6 > kFrames
constexpr int kStampSide = 16;  // blocks big enough to survive any codec
// How far below the least PSNR a picture is held to its last columns and rows may fall: coded
// right they stay within a few decibels of it; a codec that mis-codes them leaves them near 8 dB.
constexpr double kEdgeAllowance = 6;

// ---- pictures ---------------------------------------------------------------

using Picture = std::vector<uint8_t>;  // BGRA rows, width × 4 bytes each

uint8_t Clamp(double value) { return uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

// Soft gradients and a few blurred discs drifting with the frame index, as a
// camera picture would look at this size; alpha varies over the picture. The
// top left carries the frame's index as black and white blocks.
Picture NaturalFrame(int width, int height, int index) {
    Picture picture(size_t(width) * height * 4);
    const double shift = index * 0.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x + shift) / width, v = double(y) / height;
            double r = 120 + 70 * std::sin(3.1 * u + 1.3 * v), g = 110 + 60 * std::sin(2.3 * v - 1.7 * u + 1),
                   b = 100 + 80 * std::cos(1.9 * u * v + 2.1 * v);
            for (int disc = 0; disc < 3; ++disc) {
                const double cx = width * (0.25 + 0.25 * disc) + shift, cy = height * (0.3 + 0.2 * disc);
                const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (width * width / 60.0);
                const double weight = std::exp(-d2);
                r += weight * (disc == 0 ? 80 : -40);
                g += weight * (disc == 1 ? 70 : -30);
                b += weight * (disc == 2 ? 90 : -20);
            }
            uint8_t* pixel = &picture[(size_t(y) * width + x) * 4];
            pixel[0] = Clamp(b);
            pixel[1] = Clamp(g);
            pixel[2] = Clamp(r);
            pixel[3] = uint8_t(x * 3 + y * 5 + index * 7);
        }
    }
    for (int bit = 0; bit < kStampBits; ++bit) {
        const uint8_t level = (index >> bit) & 1 ? 230 : 25;
        for (int y = 0; y < kStampSide && y < height; ++y) {
            for (int x = bit * kStampSide; x < (bit + 1) * kStampSide && x < width; ++x) {
                uint8_t* pixel = &picture[(size_t(y) * width + x) * 4];
                pixel[0] = pixel[1] = pixel[2] = level;
            }
        }
    }
    return picture;
}

// The index the blocks of a decoded frame carry (those blocks that fit its width).
int ReadStamp(const uint8_t* picture, int width) {
    int index = 0;
    for (int bit = 0; bit < kStampBits && (bit + 1) * kStampSide <= width; ++bit) {
        int sum = 0;
        for (int y = 4; y < 12; ++y) {
            for (int x = bit * kStampSide + 4; x < bit * kStampSide + 12; ++x) sum += picture[(size_t(y) * width + x) * 4 + 1];
        }
        if (sum / 64 > 128) index |= 1 << bit;
    }
    return index;
}

double Psnr(const uint8_t* made, const uint8_t* decoded, size_t pixels) {
    double squares = 0;
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(made[i * 4 + c]) - decoded[i * 4 + c];
            squares += d * d;
        }
    }
    const double mean = squares / (pixels * 3.0);
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The PSNR of one column (or, with `row`, one row) of two pictures of the same size: a codec
// that codes the last columns or rows wrongly hides in the whole picture's figure.
double EdgePsnr(const uint8_t* made, const uint8_t* decoded, int width, int height, int at, bool row) {
    Picture a, b;
    for (int i = 0; i < (row ? width : height); ++i) {
        const size_t pixel = row ? size_t(at) * width + i : size_t(i) * width + at;
        a.insert(a.end(), made + pixel * 4, made + pixel * 4 + 4);
        b.insert(b.end(), decoded + pixel * 4, decoded + pixel * 4 + 4);
    }
    return Psnr(a.data(), b.data(), a.size() / 4);
}

// The worst of the last two columns and rows.
double WorstEdgePsnr(const uint8_t* made, const uint8_t* decoded, int width, int height) {
    double worst = 99;
    for (int back = 1; back <= 2; ++back) {
        worst = std::min({worst, EdgePsnr(made, decoded, width, height, width - back, false),
                          EdgePsnr(made, decoded, width, height, height - back, true)});
    }
    return worst;
}

// ---- writing through the exports --------------------------------------------

struct Settings {
    OSType codec;
    CodecQ quality = codecNormalQuality;
    int32_t keyFrameRate = 10;
};

// As if the user had confirmed these in the dialog: every movie after starts from them.
void Configure(const Settings& settings) {
    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, settings.keyFrameRate};
    CompressionSettings.spatial = SCSpatialSettings{settings.codec, 0, 24, settings.quality};
    CompressionSettings.configured = 1;
}

// Writes the pictures at the rate; how many frames QTSaveFrame accepted, or -1 when no movie was made.
int WriteMovie(const std::string& path, int width, int height, double rate, const std::vector<Picture>& pictures) {
    std::vector<QTFrame> frames;
    for (const Picture& picture : pictures) {
        frames.push_back(QTFrame{width, height, 0, const_cast<uint8_t*>(picture.data())});
    }
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frames[0], 0, 0, rate, 0, 0, 0, 0, 0, 0);
    if (movie == nullptr) return -1;
    int accepted = 0;
    for (const QTFrame& frame : frames) accepted += QTSaveFrame(movie, &frame);
    QTSaveClose(movie);
    return accepted;
}

std::vector<Picture> NaturalFrames(int width, int height, int count = kFrames) {
    std::vector<Picture> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(NaturalFrame(width, height, i));
    return pictures;
}

// The rates the movies are written at: the time scale a reader finds, and
// every frame's duration in it (0: the frames telescope in 1/600 s, each
// ending at trunc((n + 1) × 600 / rate)).
struct RateTiming {
    double rate;
    int64_t scale;
    int64_t units;
};
const RateTiming kRateTimings[] = {
    {30.0, 600, 20},   {29.97, 2997, 100}, {25.0, 600, 24},        {24.0, 600, 25},
    {15.0, 600, 40},   {7.0, 602, 86},     {23.976, 2997, 125},    {47.952, 5994, 125},
    {30000.0 / 1001, 30000, 1001},        {7.0001, 600, 0},
};

const RateTiming& TimingOf(double rate) {
    for (const RateTiming& timing : kRateTimings) {
        if (timing.rate == rate) return timing;
    }
    ADD_FAILURE() << "no timing listed for " << rate;
    return kRateTimings[0];
}

// Each frame's duration in media units.
std::vector<int64_t> ExpectedDurations(double rate, int count) {
    const RateTiming& timing = TimingOf(rate);
    std::vector<int64_t> durations;
    for (int n = 0; n < count; ++n) {
        durations.push_back(timing.units > 0 ? timing.units
                                             : int64_t(std::trunc((n + 1) * 600 / rate)) -
                                                   int64_t(std::trunc(n * 600 / rate)));
    }
    return durations;
}

std::string Tag(OSType code) {
    std::string tag(4, ' ');
    for (int i = 0; i < 4; ++i) tag[i] = char(code >> (24 - 8 * i));
    return tag;
}

// ---- the codec table ---------------------------------------------------------

struct CodecCase {
    const char* tag;
    const char* ffmpegName;  // what ffprobe calls it
    bool lossless;           // decodes to the very pixels (alpha included where kept)
    bool keepsAlpha;
    // The size ffprobe sees is a multiple of these: the codec cannot code the host's size, so the
    // picture is padded and a clean aperture cuts it back (4:2:0 H.264 and HEVC, Sorenson Video).
    int alignX, alignY;
    double minimumPsnr;      // at normal quality
    double rate;             // the rate it is tested at
    int width = 96, height = 64;  // the even size tested; the odd one is one more each way
};

// Cinepak and Sorenson Video are vector quantisers from the CD-ROM days; Hap is DXT
// texture compression: they are held to what they reach at normal quality. DNxHR codes
// nothing smaller than 256 × 120. At 97 × 65 the frame's index ends a column before the
// right edge, and FFmpeg's conversion of an odd width spreads that sharp edge's colour into
// the last columns: MPEG-4 Video, coded at that exact size, keeps 39.8 dB of it.
const CodecCase kCodecs[] = {
    {"raw ", "rawvideo", true, true, 1, 1, 99, 30.0},
    {"rle ", "qtrle", true, true, 1, 1, 99, 29.97},
    {"png ", "png", true, true, 1, 1, 99, 25.0},
    {"tiff", "tiff", true, true, 1, 1, 99, 24.0},
    {"jpeg", "mjpeg", false, false, 1, 1, 40, 15.0},
    {"avc1", "h264", false, false, 2, 2, 40, 7.0},
    {"hvc1", "hevc", false, false, 2, 2, 40, 23.976},
    {"mp4v", "mpeg4", false, false, 1, 1, 39, 30.0},
    {"apco", "prores", false, false, 1, 1, 40, 29.97},
    {"apcs", "prores", false, false, 1, 1, 40, 25.0},
    {"apcn", "prores", false, false, 1, 1, 40, 24.0},
    {"apch", "prores", false, false, 1, 1, 40, 15.0},
    {"ap4h", "prores", false, true, 1, 1, 40, 7.0},
    {"AVdn", "dnxhd", false, false, 1, 1, 40, 23.976, 256, 120},
    {"cvid", "cinepak", false, false, 1, 1, 30, 30.0},
    {"SVQ1", "svq1", false, false, 4, 4, 30, 29.97},
    {"Hap1", "hap", false, false, 1, 1, 30, 25.0},
};

class CodecMovieTest : public ::testing::TestWithParam<CodecCase> {};

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 | uint8_t(tag[3]);
}

// The clean aperture atom's eight numbers, or none when the movie has no such atom.
std::vector<int32_t> CleanApertureAtom(const std::string& path) {
    const std::vector<uint8_t> file = kest::testing::ReadWholeFile(path);
    const uint8_t name[] = {'c', 'l', 'a', 'p'};
    const auto at = std::search(file.begin(), file.end(), std::begin(name), std::end(name));
    std::vector<int32_t> values;
    if (at == file.end() || file.end() - at < 4 + 32) return values;
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = &*(at + 4 + 4 * i);
        values.push_back(int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]));
    }
    return values;
}

int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

void CheckTiming(const std::string& path, double rate, int frames) {
    const std::string scale = std::to_string(TimingOf(rate).scale);
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_frames"), std::to_string(frames));
    EXPECT_EQ(Probe(path, "v:0", "stream=time_base"), "1/" + scale);
    const std::vector<int64_t> expected = ExpectedDurations(rate, frames);
    EXPECT_EQ(PacketDurations(path, "v:0"), expected);
    int64_t total = 0;
    for (int64_t d : expected) total += d;
    EXPECT_EQ(Probe(path, "v:0", "stream=duration_ts"), std::to_string(total));
    EXPECT_NEAR(std::stod(Probe(path, "", "format=duration")), double(total) / std::stod(scale), 0.002);
}

// The host's picture out of the top left of a decoded one of the coded width.
Picture CleanAperture(const uint8_t* decoded, int codedWidth, int width, int height) {
    Picture picture(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&picture[size_t(y) * width * 4], decoded + size_t(y) * codedWidth * 4, size_t(width) * 4);
    }
    return picture;
}

enum class Edges { Unchecked, Checked };

void CheckPictures(const std::string& path, const CodecCase& codec, int width, int height, int codedWidth,
                   int codedHeight, const std::vector<Picture>& pictures, Edges edges = Edges::Unchecked) {
    const std::vector<uint8_t> decoded = DecodeVideo(path, "bgra");
    const size_t frameBytes = size_t(width) * height * 4;
    const size_t codedBytes = size_t(codedWidth) * codedHeight * 4;
    ASSERT_EQ(decoded.size(), codedBytes * pictures.size()) << "ffmpeg decoded a different size or count";
    double worst = 99, worstEdge = 99;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture clean = CleanAperture(decoded.data() + i * codedBytes, codedWidth, width, height);
        const uint8_t* frame = clean.data();
        EXPECT_EQ(ReadStamp(frame, width), int(i)) << "frame " << i;
        if (codec.lossless) {
            if (codec.keepsAlpha) {
                EXPECT_EQ(0, std::memcmp(frame, pictures[i].data(), frameBytes)) << "frame " << i;
            } else {
                EXPECT_GE(Psnr(pictures[i].data(), frame, size_t(width) * height), 99) << "frame " << i;
            }
        }
        if (codec.keepsAlpha && !codec.lossless) {
            int alphaError = 0;
            for (size_t p = 3; p < frameBytes; p += 4) alphaError = std::max(alphaError, std::abs(frame[p] - pictures[i][p]));
            EXPECT_LE(alphaError, 1) << "frame " << i;
        }
        worst = std::min(worst, Psnr(pictures[i].data(), frame, size_t(width) * height));
        worstEdge = std::min(worstEdge, WorstEdgePsnr(pictures[i].data(), frame, width, height));
    }
    EXPECT_GE(worst, codec.minimumPsnr);
    if (edges == Edges::Checked) {
        EXPECT_GE(worstEdge, codec.minimumPsnr - kEdgeAllowance) << "the last columns or rows";
    }
    ::testing::Test::RecordProperty("worst_psnr", std::to_string(worst));
    std::printf("%s %dx%d worst PSNR %.2f dB, edges %.2f dB\n", codec.tag, width, height, worst, worstEdge);
}

// Sizes a codec cannot say are coded at the next size it can, and the movie says where the
// host's picture lies in it (a clean aperture): ffmpeg, which ignores that, shows the padding.
TEST_P(CodecMovieTest, SixtyFramesDecodeToTheHostsPicturesWithTheirTiming) {
    const CodecCase& codec = GetParam();
    for (const auto& [width, height] : {std::pair{codec.width, codec.height}, std::pair{codec.width + 1, codec.height + 1}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        ScratchFolder folder;
        const std::string path = folder.File("movie.mov");
        Configure({Code(codec.tag)});
        const std::vector<Picture> pictures = NaturalFrames(width, height);
        ASSERT_EQ(WriteMovie(path, width, height, codec.rate, pictures), kFrames);

        const int codedWidth = RoundUp(width, codec.alignX), codedHeight = RoundUp(height, codec.alignY);
        EXPECT_EQ(Probe(path, "v:0", "stream=codec_name"), codec.ffmpegName);
        EXPECT_EQ(Probe(path, "v:0", "stream=codec_tag_string"), Tag(Code(codec.tag)));
        EXPECT_EQ(Probe(path, "v:0", "stream=width,height"),
                  std::to_string(codedWidth) + "\n" + std::to_string(codedHeight));
        if (codedWidth != width || codedHeight != height) {
            EXPECT_EQ(CleanApertureAtom(path), (std::vector<int32_t>{width, 1, height, 1, width - codedWidth, 2,
                                                                    height - codedHeight, 2}));
        } else {
            EXPECT_TRUE(CleanApertureAtom(path).empty());
        }
        CheckTiming(path, codec.rate, kFrames);
        CheckPictures(path, codec, width, height, codedWidth, codedHeight, pictures);
    }
}

std::string CaseName(const char* tag) {
    std::string name = tag;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, CodecMovieTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return CaseName(info.param.tag); });

// The host's exact size, 321 × 241 and 33 × 33: as every reader sees it wherever the codec can
// say it (coded as it is, or in whole blocks the decoder crops), else padded with a clean
// aperture; the track header always says the host's size, and every frame comes back at that
// size from ffmpeg and from QTMovieGetFrame, its last columns and rows as good as the rest.
std::pair<int, int> TrackHeaderSize(const std::string& path) {
    const std::vector<uint8_t> file = kest::testing::ReadWholeFile(path);
    const uint8_t name[] = {'t', 'k', 'h', 'd'};
    const auto at = std::search(file.begin(), file.end(), std::begin(name), std::end(name));
    if (at == file.end() || file.end() - at < 4 + 84 || at[4] != 0) return {0, 0};  // version 0 only
    const uint8_t* width = &*(at + 4 + 76);
    auto fixed = [](const uint8_t* p) { return int(uint32_t(p[0]) << 8 | p[1]); };  // integer part of 16.16
    return {fixed(width), fixed(width + 4)};
}

TEST(HostSizeMovies, EveryCodecShowsTheHostsSize) {
    constexpr int kCount = 4;
    for (const CodecCase& codec : kCodecs) {
        for (const auto& [width, height] : {std::pair{321, 241}, std::pair{33, 33}}) {
            if (width < codec.width / 2 && std::strcmp(codec.tag, "AVdn") == 0) continue;  // refused: too small
            SCOPED_TRACE(std::string(codec.tag) + " at " + std::to_string(width) + "x" + std::to_string(height));
            ScratchFolder folder;
            const std::string path = folder.File("movie.mov");
            Configure({Code(codec.tag)});
            const std::vector<Picture> pictures = NaturalFrames(width, height, kCount);
            ASSERT_EQ(WriteMovie(path, width, height, 25.0, pictures), kCount);
            const int codedWidth = RoundUp(width, codec.alignX), codedHeight = RoundUp(height, codec.alignY);
            EXPECT_EQ(Probe(path, "v:0", "stream=width,height"),
                      std::to_string(codedWidth) + "\n" + std::to_string(codedHeight));
            EXPECT_EQ(TrackHeaderSize(path), std::make_pair(width, height));
            EXPECT_EQ(CleanApertureAtom(path).empty(), codedWidth == width && codedHeight == height);
            // A 33 × 33 picture is mostly edges: lossy codecs keep a few decibels less of it.
            CodecCase held = codec;
            if (width < 64) held.minimumPsnr -= 8;
            CheckPictures(path, held, width, height, codedWidth, codedHeight, pictures, Edges::Checked);

            // The library draws each frame at the host's size, the host's picture again.
            int32_t probedWidth = 0, probedHeight = 0, frames = 0, zero = 0;
            double rate = 0, unit = 0;
            ASSERT_EQ(QTIsMovieSequence(path.c_str(), &probedWidth, &probedHeight, &frames, &zero, &rate, &unit), 1);
            EXPECT_EQ(std::make_pair(int(probedWidth), int(probedHeight)), std::make_pair(width, height));
            QTMovieContext* reading = QTOpenMovie(path.c_str());
            ASSERT_NE(reading, nullptr);
            Picture drawn(size_t(width) * height * 4);
            QTFrame into{width, height, 0, drawn.data()};
            for (int i = 0; i < kCount; ++i) {
                ASSERT_EQ(QTMovieGetFrame(reading, i, &into), 1);
                EXPECT_EQ(ReadStamp(drawn.data(), width), i);
                EXPECT_GE(Psnr(pictures[size_t(i)].data(), drawn.data(), size_t(width) * height),
                          held.lossless ? 99 : held.minimumPsnr)
                    << "frame " << i;
                EXPECT_GE(WorstEdgePsnr(pictures[size_t(i)].data(), drawn.data(), width, height),
                          held.lossless ? 99 : held.minimumPsnr - kEdgeAllowance)
                    << "frame " << i << ": the last columns or rows";
            }
            QTCloseMovie(reading);
        }
    }
}

// Animation codes a picture's rows in bands side by side and joins the bands' samples; between
// key frames only the rows that changed are coded. Each frame here changes other rows of the one
// before (none, the first, the last, a few around where bands meet, far-apart ones, all), and
// ffmpeg must still decode the very pixels, whichever bands the changes fell in.
TEST(AnimationMovies, FramesThatChangeOnlySomeRowsDecodeExactly) {
    constexpr int kWidth = 40, kHeight = 203;
    struct Change {
        const char* what;
        std::vector<std::pair<int, int>> rows;  // [first, end) ranges that change
    };
    const std::vector<Change> changes = {
        {"nothing", {}},
        {"the first row", {{0, 1}}},
        {"the last row", {{kHeight - 1, kHeight}}},
        {"rows across the middle", {{60, 140}}},
        {"a row near each end", {{2, 3}, {kHeight - 3, kHeight - 2}}},
        {"one row in every 32", {{31, 32}, {63, 64}, {95, 96}, {127, 128}, {159, 160}, {191, 192}}},
        {"every row", {{0, kHeight}}},
        {"nothing again", {}},
        {"the top half", {{0, kHeight / 2}}},
        {"the bottom half", {{kHeight / 2, kHeight}}},
    };
    std::vector<Picture> pictures{NaturalFrame(kWidth, kHeight, 0)};
    for (size_t i = 0; i < changes.size(); ++i) {
        Picture next = pictures.back();
        for (const auto& [first, end] : changes[i].rows) {
            for (int y = first; y < end; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    uint8_t* pixel = &next[(size_t(y) * kWidth + x) * 4];
                    for (int c = 0; c < 4; ++c) pixel[c] = uint8_t(pixel[c] + 37 + 11 * i + (x % 3 == 0 ? 100 : 0));
                }
            }
        }
        pictures.push_back(std::move(next));
    }

    ScratchFolder folder;
    const std::string path = folder.File("movie.mov");
    Configure({Code("rle "), codecNormalQuality, 6});
    ASSERT_EQ(WriteMovie(path, kWidth, kHeight, 30.0, pictures), int(pictures.size()));

    const std::string flags = kest::testing::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + kest::testing::Quoted(path));
    EXPECT_EQ(flags, "K_\n__\n__\n__\n__\n__\nK_\n__\n__\n__\n__\n");
    const std::vector<uint8_t> decoded = DecodeVideo(path, "bgra");
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(decoded.size(), frameBytes * pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(0, std::memcmp(decoded.data() + i * frameBytes, pictures[i].data(), frameBytes))
            << "frame " << i << (i > 0 ? std::string(", which changed ") + changes[i - 1].what : "");
    }
}

// Every rate the duration rule treats apart (the five of its table, rates other time
// scales hold exactly, and one that telescopes), through an intra codec and one with
// frames between key frames.
TEST(FrameRateMovies, EveryRateGivesTheRulesDurationsAndTimeScale) {
    for (const CodecCase& codec : kCodecs) {
        if (std::strcmp(codec.tag, "png ") != 0 && std::strcmp(codec.tag, "avc1") != 0) continue;
        for (const RateTiming& timing : kRateTimings) {
            const double rate = timing.rate;
            SCOPED_TRACE(std::string(codec.tag) + " at " + std::to_string(rate));
            ScratchFolder folder;
            const std::string path = folder.File("movie.mov");
            Configure({Code(codec.tag)});
            const std::vector<Picture> pictures = NaturalFrames(codec.width, codec.height);
            ASSERT_EQ(WriteMovie(path, codec.width, codec.height, rate, pictures), kFrames);
            CheckTiming(path, rate, kFrames);
            CheckPictures(path, codec, codec.width, codec.height, codec.width, codec.height, pictures);
        }
    }
}

// ---- colour -----------------------------------------------------------------

constexpr int kPatch = 32;
constexpr int kChartColumns = 8, kChartRows = 4;

// Eight hues at full, two-thirds and one-third saturation around mid grey, and a row of greys.
std::array<uint8_t, 3> ChartColour(int column, int row) {  // red, green, blue
    static const int hues[kChartColumns][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {0, 255, 255},
                                               {255, 0, 255}, {255, 255, 0}, {255, 128, 0}, {224, 172, 140}};
    if (row == kChartRows - 1) {
        const uint8_t grey = uint8_t(16 + column * 32);
        return {grey, grey, grey};
    }
    const double saturation = 1.0 - row / 3.0;
    std::array<uint8_t, 3> colour{};
    for (int c = 0; c < 3; ++c) colour[c] = Clamp(128 + (hues[column][c] - 128) * saturation);
    return colour;
}

Picture ColourChart() {
    const int width = kPatch * kChartColumns, height = kPatch * kChartRows;
    Picture picture(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto colour = ChartColour(x / kPatch, y / kPatch);
            uint8_t* pixel = &picture[(size_t(y) * width + x) * 4];
            pixel[0] = colour[2];
            pixel[1] = colour[1];
            pixel[2] = colour[0];
            pixel[3] = 255;
        }
    }
    return picture;
}

struct ColourCase {
    const char* tag;
    double tolerance;  // levels per channel, the middle of a flat patch on average
};

// Sorenson Video's vector codebooks leave flat 4:1:0 patches up to 4.5 levels off.
const ColourCase kColourCodecs[] = {
    {"jpeg", 3}, {"avc1", 3}, {"hvc1", 3}, {"mp4v", 3}, {"apco", 3}, {"apcs", 3}, {"apcn", 3}, {"apch", 3},
    {"ap4h", 3}, {"AVdn", 3}, {"cvid", 3}, {"SVQ1", 5}, {"Hap1", 3},
};

class ColourChartTest : public ::testing::TestWithParam<ColourCase> {};

// A matrix or range that is not the one tagged shows as a shift that grows with saturation;
// any shift shows on flat patches, where no codec has an excuse.
TEST_P(ColourChartTest, FlatPatchesDecodeToTheirColours) {
    const ColourCase& codec = GetParam();
    const int width = kPatch * kChartColumns, height = kPatch * kChartRows;
    ScratchFolder folder;
    const std::string path = folder.File("chart.mov");
    Configure({Code(codec.tag)});
    const std::vector<Picture> pictures(5, ColourChart());
    ASSERT_EQ(WriteMovie(path, width, height, 30.0, pictures), 5);
    // ffmpeg's default conversion back to RGB rounds coarsely (2 levels off on 10-bit ProRes,
    // which decodes exactly with accurate rounding): the encoder's own conversion is what counts.
    const std::vector<uint8_t> decoded = DecodeVideo(path, "bgra", "-sws_flags accurate_rnd+full_chroma_int");
    const size_t frameBytes = size_t(width) * height * 4;
    ASSERT_EQ(decoded.size(), frameBytes * pictures.size());
    double worst = 0;
    for (size_t frame = 0; frame < pictures.size(); ++frame) {
        for (int row = 0; row < kChartRows; ++row) {
            for (int column = 0; column < kChartColumns; ++column) {
                // The mean over the middle of the patch: coding noise averages out, a shift does not.
                double sums[3] = {};
                int count = 0;
                for (int y = row * kPatch + 8; y < (row + 1) * kPatch - 8; ++y) {
                    for (int x = column * kPatch + 8; x < (column + 1) * kPatch - 8; ++x, ++count) {
                        const uint8_t* pixel = &decoded[frame * frameBytes + (size_t(y) * width + x) * 4];
                        for (int c = 0; c < 3; ++c) sums[c] += pixel[2 - c];
                    }
                }
                const auto colour = ChartColour(column, row);
                for (int c = 0; c < 3; ++c) {
                    const double error = std::abs(sums[c] / count - colour[c]);
                    worst = std::max(worst, error);
                    EXPECT_LE(error, codec.tolerance) << "frame " << frame << " patch " << column << "," << row
                                                      << " channel " << c << ": " << sums[c] / count;
                }
            }
        }
    }
    std::printf("%s colour chart: worst %.2f levels\n", codec.tag, worst);
}

INSTANTIATE_TEST_SUITE_P(EveryLossyCodec, ColourChartTest, ::testing::ValuesIn(kColourCodecs),
                         [](const auto& info) { return CaseName(info.param.tag); });

// ---- ProRes profiles --------------------------------------------------------

// The tag alone names a ProRes sample's profile, so a sample coded at the wrong one decodes
// fine and only its size (and the time spent making it) gives it away. A grainy picture, that
// fills every profile's budget, is coded about as big as ffmpeg codes it at the same profile.
struct ProResCase {
    const char* tag;
    int profile;              // prores_ks's number for it
    const char* pixelFormat;  // what ffmpeg codes: 4444 keeps the host's alpha, as the movie does
};

const ProResCase kProResProfiles[] = {
    {"apco", 0, "yuv422p10le"}, {"apcs", 1, "yuv422p10le"}, {"apcn", 2, "yuv422p10le"},
    {"apch", 3, "yuv422p10le"}, {"ap4h", 4, "yuva444p10le"},
};

Picture GrainyFrame(int width, int height, int index) {
    Picture picture = NaturalFrame(width, height, index);
    uint32_t grain = 2024u + uint32_t(index);
    for (size_t i = 0; i < picture.size(); ++i) {
        grain = grain * 1664525u + 1013904223u;
        if (i % 4 != 3) picture[i] = Clamp(picture[i] + int(grain >> 27) - 16);
    }
    return picture;
}

int64_t TotalPacketBytes(const std::string& path) {
    std::istringstream sizes(kest::testing::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                                       "packet=size -of csv=p=0 " +
                                                       kest::testing::Quoted(path)));
    int64_t total = 0;
    for (std::string line; std::getline(sizes, line);) total += line.empty() ? 0 : std::stoll(line);
    return total;
}

TEST(ProResMovies, EachProfileCodesAsBigAsFfmpegCodesIt) {
    constexpr int kWidth = 160, kHeight = 120, kCount = 4;
    std::vector<Picture> pictures;
    for (int i = 0; i < kCount; ++i) pictures.push_back(GrainyFrame(kWidth, kHeight, i));
    ScratchFolder folder;
    const std::string raw = folder.File("pictures.bgra");
    {
        std::FILE* out = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        for (const Picture& picture : pictures) std::fwrite(picture.data(), 1, picture.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
    }
    int64_t previous = 0;
    for (const ProResCase& prores : kProResProfiles) {
        SCOPED_TRACE(prores.tag);
        const std::string ours = folder.File(std::string(prores.tag) + ".mov");
        const std::string theirs = folder.File(std::string(prores.tag) + "-ffmpeg.mov");
        Configure({Code(prores.tag)});
        ASSERT_EQ(WriteMovie(ours, kWidth, kHeight, 30.0, pictures), kCount);
        int status = -1;
        kest::testing::RunCommand("ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt bgra -s " +
                                      std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i " +
                                      kest::testing::Quoted(raw) + " -c:v prores_ks -profile:v " +
                                      std::to_string(prores.profile) + " -pix_fmt " + prores.pixelFormat + " " +
                                      kest::testing::Quoted(theirs),
                                  &status);
        ASSERT_EQ(status, 0);
        const int64_t ourBytes = TotalPacketBytes(ours), theirBytes = TotalPacketBytes(theirs);
        std::printf("%s: %lld bytes, ffmpeg %lld\n", prores.tag, (long long)ourBytes, (long long)theirBytes);
        EXPECT_NEAR(double(ourBytes) / double(theirBytes), 1.0, 0.1);
        EXPECT_GT(ourBytes, previous) << "no bigger than the profile below";
        previous = ourBytes;
    }
}

// ---- sizes a codec cannot code ---------------------------------------------

struct UncodableCase {
    const char* tag;
    int width, height;
};

// DNxHR codes nothing smaller than 256 × 120, MPEG-4 Video nothing wider than 8191 pixels,
// Sorenson Video nothing wider than 4095.
const UncodableCase kUncodable[] = {{"AVdn", 33, 33}, {"AVdn", 64, 48}, {"mp4v", 8193, 16}, {"SVQ1", 4097, 8}};

TEST(UncodableSizes, AreRefusedByFileCreateAndTheFileAtThePathStays) {
    for (const UncodableCase& c : kUncodable) {
        SCOPED_TRACE(std::string(c.tag) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
        ScratchFolder folder;
        const std::string path = folder.File("movie.mov");
        {
            std::FILE* before = std::fopen(path.c_str(), "wb");
            ASSERT_NE(before, nullptr);
            std::fputs("the user's file", before);
            ASSERT_EQ(std::fclose(before), 0);
        }
        Configure({Code(c.tag)});
        Picture picture(size_t(c.width) * c.height * 4, 0x80);
        QTFrame frame{c.width, c.height, 0, picture.data()};
        EXPECT_EQ(QTFileCreate(path.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0), nullptr);
        const std::vector<uint8_t> after = kest::testing::ReadWholeFile(path);
        EXPECT_EQ(std::string(after.begin(), after.end()), "the user's file");
    }
}

}  // namespace
