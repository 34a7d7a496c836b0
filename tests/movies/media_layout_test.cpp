// Where a movie's media data lies: sound and pictures in time order, in
// chunks of half a second or less, however the host hands the sound over
// (with each frame, all before or after the frames, in blocks ahead of them,
// or taken from another movie before, between or after the frames). Read from
// the movie atom by a parser of its own here (`stco`/`co64`, `stsc`, `stsz`,
// `stts`), and from ffprobe's packet positions; ffmpeg decodes every frame and
// the very sound handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

namespace {

using namespace kest::testing;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr double kSeconds = 6;
constexpr int kSoundRate = 48000;
constexpr double kChunkSeconds = 0.5;
constexpr double kSlack = 1e-6;

enum class Order {
    kWithEachFrame,   // QTSaveAudio of each frame's share after it
    kAllBefore,       // one QTSaveAudio of all the sound before the first frame
    kAllAfter,        // one QTSaveAudio of all of it after the last
    kBlocksAhead,     // two seconds at a time, ahead of the frames they go with
    kDubBefore,       // QTReadAudio before the first frame
    kDubBetween,      // after half the frames
    kDubAfter,        // after the last
};

struct LayoutCase {
    const char* name;
    const char* codec;
    double rate;
    Order order;
    const char* dubCodec = "pcm_s16le";  // ffmpeg's encoder of the sound taken in
};

const LayoutCase kCases[] = {
    {"SoundWithEachFrame", "jpeg", 25, Order::kWithEachFrame},
    {"SoundAllBefore", "jpeg", 23.976, Order::kAllBefore},
    {"SoundAllAfter", "avc1", 25, Order::kAllAfter},
    {"SoundInBlocksAhead", "jpeg", 23.976, Order::kBlocksAhead},
    {"DubBefore", "jpeg", 25, Order::kDubBefore},
    {"DubBetween", "avc1", 23.976, Order::kDubBetween},
    {"DubAfter", "jpeg", 23.976, Order::kDubAfter},
    {"DubAfter25", "jpeg", 25, Order::kDubAfter},
    {"DubAacAfter", "jpeg", 23.976, Order::kDubAfter, "aac"},
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

// Stereo 16-bit sound whose sample frames never repeat in a row.
std::vector<uint8_t> Sound(int64_t frames) {
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    for (int64_t n = 0; n < frames; ++n) {
        for (int channel = 0; channel < 2; ++channel) {
            const int16_t v = int16_t(int((n * 37 + channel * 11) % 65521) - 32760);
            std::memcpy(&bytes[size_t(n) * 4 + size_t(channel) * 2], &v, 2);
        }
    }
    return bytes;
}

// ---- the movie atom, read here ---------------------------------------------------

uint64_t Big(const std::vector<uint8_t>& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | bytes.at(at + size_t(i));
    return v;
}

struct Box {
    std::string type;
    size_t body;  // where its contents start
    size_t end;
};

// The atoms within [from, to).
std::vector<Box> Children(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    std::vector<Box> boxes;
    for (size_t at = from; at + 8 <= to;) {
        uint64_t size = Big(bytes, at, 4);
        size_t header = 8;
        if (size == 1) {
            size = Big(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || at + size > to) break;
        boxes.push_back(Box{std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at + header,
                            at + size_t(size)});
        at += size_t(size);
    }
    return boxes;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& box : boxes) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

// The box at a path of types below `parent`.
const Box* Descend(const std::vector<uint8_t>& bytes, const Box& parent, std::vector<const char*> path,
                   std::vector<std::vector<Box>>& keep) {
    const Box* box = &parent;
    for (const char* type : path) {
        keep.push_back(Children(bytes, box->body, box->end));
        box = Find(keep.back(), type);
        if (box == nullptr) return nullptr;
    }
    return box;
}

struct Chunk {
    std::string handler;  // vide, soun
    int64_t offset;
    int64_t size;
    double start;     // seconds
    double duration;  // seconds
    uint32_t samples;
};

struct Layout {
    std::vector<std::string> topLevel;
    int64_t dataStart = 0, dataEnd = 0;  // the `mdat`'s contents
    std::vector<Chunk> chunks;            // every track's, in file order
};

Layout ReadLayout(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    Layout layout;
    const std::vector<Box> top = Children(bytes, 0, bytes.size());
    for (const Box& box : top) {
        layout.topLevel.push_back(box.type);
        if (box.type == "mdat") {
            layout.dataStart = int64_t(box.body);
            layout.dataEnd = int64_t(box.end);
        }
    }
    const Box* moov = Find(top, "moov");
    if (moov == nullptr) return layout;
    for (const Box& trak : Children(bytes, moov->body, moov->end)) {
        if (trak.type != "trak") continue;
        std::vector<std::vector<Box>> keep;
        const Box* mdhd = Descend(bytes, trak, {"mdia", "mdhd"}, keep);
        const Box* hdlr = Descend(bytes, trak, {"mdia", "hdlr"}, keep);
        const Box* stbl = Descend(bytes, trak, {"mdia", "minf", "stbl"}, keep);
        if (mdhd == nullptr || hdlr == nullptr || stbl == nullptr) continue;
        const bool v1 = bytes[mdhd->body] == 1;
        const double scale = double(Big(bytes, mdhd->body + (v1 ? 20 : 12), 4));
        const std::string handler(reinterpret_cast<const char*>(&bytes[hdlr->body + 8]), 4);
        const std::vector<Box> tables = Children(bytes, stbl->body, stbl->end);
        const Box* stts = Find(tables, "stts");
        const Box* stsc = Find(tables, "stsc");
        const Box* stsz = Find(tables, "stsz");
        const Box* stco = Find(tables, "stco");
        const Box* co64 = Find(tables, "co64");
        if (stts == nullptr || stsc == nullptr || stsz == nullptr || (stco == nullptr && co64 == nullptr)) continue;
        // Each sample's duration and size.
        std::vector<uint32_t> durations, sizes;
        for (uint64_t e = 0, n = Big(bytes, stts->body + 4, 4); e < n; ++e) {
            const size_t at = stts->body + 8 + size_t(e) * 8;
            durations.insert(durations.end(), size_t(Big(bytes, at, 4)), uint32_t(Big(bytes, at + 4, 4)));
        }
        const uint32_t fixedSize = uint32_t(Big(bytes, stsz->body + 4, 4));
        const uint64_t sampleCount = Big(bytes, stsz->body + 8, 4);
        for (uint64_t s = 0; s < sampleCount; ++s) {
            sizes.push_back(fixedSize != 0 ? fixedSize : uint32_t(Big(bytes, stsz->body + 12 + size_t(s) * 4, 4)));
        }
        const Box* offsets = co64 != nullptr ? co64 : stco;
        const int width = co64 != nullptr ? 8 : 4;
        const uint64_t chunkCount = Big(bytes, offsets->body + 4, 4);
        const uint64_t entries = Big(bytes, stsc->body + 4, 4);
        size_t sample = 0;
        int64_t time = 0;
        for (uint64_t c = 0; c < chunkCount; ++c) {
            // The last `stsc` entry whose first chunk is at or before this one.
            uint32_t perChunk = 0;
            for (uint64_t e = 0; e < entries; ++e) {
                const size_t at = stsc->body + 8 + size_t(e) * 12;
                if (Big(bytes, at, 4) <= c + 1) perChunk = uint32_t(Big(bytes, at + 4, 4));
            }
            Chunk chunk{handler, int64_t(Big(bytes, offsets->body + 8 + size_t(c) * width, width)), 0,
                        double(time) / scale, 0, perChunk};
            int64_t length = 0;
            for (uint32_t i = 0; i < perChunk && sample < sizes.size(); ++i, ++sample) {
                chunk.size += sizes[sample];
                length += sample < durations.size() ? durations[sample] : 0;
            }
            chunk.duration = double(length) / scale;
            time += length;
            layout.chunks.push_back(chunk);
        }
    }
    std::sort(layout.chunks.begin(), layout.chunks.end(),
              [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
    return layout;
}

// ---- the host ----------------------------------------------------------------------

std::vector<uint8_t> Frame(int index) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(index * 5);
        pixels[i + 1] = uint8_t(i / 4 % kWidth * 3);
        pixels[i + 2] = uint8_t(i / 4 / kWidth * 5);
        pixels[i + 3] = 255;
    }
    return pixels;
}

class MediaLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    ScratchFolder folder;
};

TEST_P(MediaLayout, SoundAndPicturesLieInTimeOrderInHalfSecondChunks) {
    const LayoutCase& c = GetParam();
    const std::string out = folder.File("movie.mov");
    const int frames = int(kSeconds * c.rate + 0.5);
    const int64_t soundFrames = int64_t(kSeconds * kSoundRate);
    const std::vector<uint8_t> sound = Sound(soundFrames);
    const bool dub = c.order >= Order::kDubBefore;
    const std::string source = folder.File(std::string("source.") + (std::string(c.dubCodec) == "aac" ? "m4a" : "wav"));
    if (dub) {
        WriteStereoWave(folder.File("source.wav"), sound, kSoundRate);
        if (std::string(c.dubCodec) == "aac") {
            int status = -1;
            RunCommand("ffmpeg -v error -nostdin -y -i " + Quoted(folder.File("source.wav")) + " -c:a aac " +
                           Quoted(source) + " 2>&1",
                       &status);
            ASSERT_EQ(status, 0);
        }
    }

    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, 12};
    CompressionSettings.spatial = SCSpatialSettings{Code(c.codec), 0, 24, codecNormalQuality};
    CompressionSettings.configured = 1;
    std::vector<uint8_t> pixels = Frame(0);
    QTFrame frame{kWidth, kHeight, 0, pixels.data()};
    const int channels = dub ? 0 : 2;
    QTMovieContext* movie = QTFileCreate(out.c_str(), &frame, 0, 0, c.rate, 0, 0, 0, channels,
                                         dub ? 0 : kSoundRate, dub ? 0 : 16);
    ASSERT_NE(movie, nullptr);
    bool handed = true;
    auto saveSound = [&](int64_t from, int64_t to) {
        to = std::min(to, soundFrames);
        if (to > from) handed &= QTSaveAudio(movie, sound.data() + from * 4, int32_t((to - from) * 4)) == 1;
    };
    auto dubAt = [&](Order when) {
        if (c.order == when) handed &= QTReadAudio(movie, source.c_str(), 0, 0) == 1;
    };
    auto soundFrameAt = [&](int frame) { return int64_t(double(frame) / c.rate * kSoundRate + 0.5); };
    if (c.order == Order::kAllBefore) saveSound(0, soundFrames);
    dubAt(Order::kDubBefore);
    for (int i = 0; i < frames; ++i) {
        if (c.order == Order::kBlocksAhead && i % int(2 * c.rate) == 0) {
            saveSound(soundFrameAt(i), soundFrameAt(i + int(2 * c.rate)));
        }
        pixels = Frame(i);
        frame.pixels = pixels.data();
        ASSERT_EQ(QTSaveFrame(movie, &frame), 1);
        if (c.order == Order::kWithEachFrame) {
            saveSound(soundFrameAt(i), i + 1 == frames ? soundFrames : soundFrameAt(i + 1));
        }
        if (i == frames / 2) dubAt(Order::kDubBetween);
    }
    if (c.order == Order::kAllAfter) saveSound(0, soundFrames);
    dubAt(Order::kDubAfter);
    EXPECT_TRUE(handed) << "a call to hand over sound failed";
    ASSERT_EQ(QTSaveClose(movie), 1);

    // Nothing but the movie is left in the folder.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        files += entry.path().filename().string().rfind("source", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(files, 1);

    // The movie atom: chunks of both tracks, within the one `mdat`, back to
    // back in time order, none longer than half a second (a chunk of one
    // sample may be as long as that sample).
    const Layout layout = ReadLayout(out);
    EXPECT_EQ(layout.topLevel, (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
    ASSERT_FALSE(layout.chunks.empty());
    int videoChunks = 0, soundChunks = 0;
    double latest = 0;
    int64_t end = layout.dataStart;
    for (const Chunk& chunk : layout.chunks) {
        SCOPED_TRACE(chunk.handler + " chunk at " + std::to_string(chunk.offset) + ", from " +
                     std::to_string(chunk.start) + " s");
        (chunk.handler == "vide" ? videoChunks : soundChunks) += 1;
        EXPECT_GE(chunk.offset, end) << "chunks overlap";
        end = chunk.offset + chunk.size;
        EXPECT_LE(end, layout.dataEnd);
        if (chunk.samples > 1) {
            EXPECT_LE(chunk.duration, kChunkSeconds + kSlack);
        }
        EXPECT_GE(chunk.start, latest - kChunkSeconds - kSlack) << "out of time order";
        latest = std::max(latest, chunk.start);
    }
    EXPECT_GE(videoChunks, int(kSeconds / kChunkSeconds));
    EXPECT_GE(soundChunks, int(kSeconds / kChunkSeconds));

    // ffprobe reads the same order: its packets by position, in time order.
    std::istringstream packets(RunCommand("ffprobe -v error -show_entries packet=pos,dts_time -of csv=p=0 " +
                                          Quoted(out)));
    std::vector<std::pair<int64_t, double>> byPosition;
    std::string line;
    while (std::getline(packets, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        byPosition.emplace_back(std::atoll(line.c_str() + comma + 1), std::atof(line.c_str()));
    }
    std::sort(byPosition.begin(), byPosition.end());
    ASSERT_FALSE(byPosition.empty());
    latest = 0;
    int outOfOrder = 0;
    for (const auto& [position, time] : byPosition) {
        if (time < latest - kChunkSeconds - 0.001) ++outOfOrder;
        latest = std::max(latest, time);
    }
    EXPECT_EQ(outOfOrder, 0);

    // Every frame, and the very sound handed over.
    EXPECT_EQ(DecodeVideo(out, "bgra").size(), size_t(frames) * kWidth * kHeight * 4);
    const std::vector<uint8_t> decoded = DecodeSound(out, "s16le");
    if (std::string(c.dubCodec) == "aac") {
        EXPECT_NEAR(double(decoded.size() / 4), double(soundFrames), 2048);
    } else {
        EXPECT_TRUE(decoded == sound) << decoded.size() << " bytes against " << sound.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MediaLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
