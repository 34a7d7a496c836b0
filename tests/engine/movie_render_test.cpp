// The renderer's parts: movie time through edits to media time, our frame
// index's starting points, what each way of asking for frames costs the
// decoder, what a movie shows before its start and past its end, and frames
// made ahead for a host reading in order that then jumps about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/native_path.h"
#include "engine/graphics/offscreen.h"
#include "engine/import/frame_index.h"
#include "engine/import/imported_movie.h"
#include "engine/import/movie_import.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie_file/movie_file_operations.h"
#include "engine/render/frame_decoder.h"
#include "engine/render/movie_time.h"
#include "engine/render/render_operations.h"
#include "support/media_tools.h"

namespace kest::engine {
namespace {

using testing::DecodeVideo;
using testing::Quoted;
using testing::RunCommand;
using testing::ScratchFolder;

TEST(MovieTime, EditsMapMovieTimeToMediaTime) {
    // Movie scale 600, media scale 3000: an empty second, then two seconds of
    // media from 1.5 s on, then half a second from the media's start at double rate.
    TrackRecord track;
    track.edits = {{600, -1, fixed1}, {1200, 4500, fixed1}, {300, 0, 2 * fixed1}};
    struct Case {
        int64_t movieTime;
        std::optional<int64_t> mediaTime;
    };
    const Case cases[] = {
        {-50, std::nullopt},  // before the start: the first edit, empty here
        {0, std::nullopt},    {599, std::nullopt},
        {600, 4500},          {601, 4505},
        {1799, 4500 + 5995},  {1800, 0},
        {1950, 1500},         {2100, 2999},  // past the end: the last edit's last unit
        {99999, 2999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movieTime);
        EXPECT_EQ(render::MediaTimeAt(track, 600, 3000, c.movieTime), c.mediaTime);
    }
    TrackRecord unedited;
    EXPECT_EQ(render::MediaTimeAt(unedited, 600, 3000, 60), 300);
}

TEST(FrameIndex, DecodingStartsAtTheKeyFrameEachFrameNeeds) {
    // Decode order with presentation times: I0 P3 B1 B2 | I6 B4 B5 (an open group:
    // B4 and B5 show before I6 and need the group before) | I7.
    import::FrameIndex index;
    const struct {
        int64_t pts;
        bool key;
    } samples[] = {{0, true}, {3, false}, {1, false}, {2, false}, {6, true}, {4, false}, {5, false}, {7, true}};
    for (const auto& s : samples) index.Add({s.pts, s.pts, 1, -1, 1, 0, s.key, false});
    index.Finish();
    ASSERT_EQ(index.Count(), 8u);
    const uint32_t expectedStart[] = {0, 0, 0, 0, 0, 0, 4, 7};
    for (size_t shown = 0; shown < 8; ++shown) {
        EXPECT_EQ(index.Presented(shown).pts, int64_t(shown));
        EXPECT_EQ(index.StartOf(shown), expectedStart[shown]) << "frame " << shown;
    }
    EXPECT_EQ(index.FrameAt(-5), 0u);
    EXPECT_EQ(index.FrameAt(4), 4u);
    EXPECT_EQ(index.FrameAt(100), 7u);
    EXPECT_EQ(index.FrameWithTime(5), 5);
    EXPECT_EQ(index.PresentationEnd(), 8);
}

TEST(FrameIndex, BPicturesTellTheOrderShownWhereTimesDoNot) {
    // A raw stream's packets, decode order, no presentation times; decode
    // times 10 apart: I P B B | I B B (an open group) P | B (after a P it
    // shows before it) P.
    import::FrameIndex index;
    const struct {
        bool key;
        bool b;
    } samples[] = {{true, false}, {false, false}, {false, true}, {false, true}, {true, false},
                   {false, true}, {false, true}, {false, false}, {false, true}, {false, false}};
    int64_t dts = 0;
    for (const auto& s : samples) index.Add({AV_NOPTS_VALUE, dts += 10, 10, -1, 1, 0, s.key, s.b});
    index.Finish(true);
    EXPECT_FALSE(index.TimedByOrder());
    EXPECT_TRUE(index.Restamped());
    // Each B shows when decoded; each I or P once the next I or P is decoded.
    const uint32_t shownDecodeNumber[] = {0, 2, 3, 1, 5, 6, 4, 8, 7, 9};
    // The open group's B-pictures need the group before them.
    const uint32_t expectedStart[] = {0, 0, 0, 0, 0, 0, 4, 4, 4, 4};
    ASSERT_EQ(index.Count(), 10u);
    for (size_t shown = 0; shown < 10; ++shown) {
        EXPECT_EQ(index.Presented(shown).decodeNumber, shownDecodeNumber[shown]) << "frame " << shown;
        EXPECT_EQ(index.Presented(shown).pts, 10 * int64_t(shown + 1)) << "frame " << shown;
        EXPECT_EQ(index.StartOf(shown), expectedStart[shown]) << "frame " << shown;
    }
    // The decode times stay the packets' own: that is how a packet is known after a seek.
    EXPECT_EQ(index.DecodeOrder()[4].dts, 50);
}

// A 64x48 movie made by ffmpeg with these codec settings, opened.
class MovieClip : public ::testing::Test {
protected:
    void Make(const std::string& codec, int frames) {
        path_ = folder_.File("clip.mov");
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=64x48:r=25 -frames:v " + std::to_string(frames) +
                       " " + codec + " " + Quoted(path_) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        FSSpec spec;
        NativePathNameToFSSpec(path_.c_str(), &spec, 0);
        ASSERT_EQ(OpenMovieFile(&spec, &refNum_, fsRdPerm), noErr);
        ASSERT_EQ(NewMovieFromFile(&movie_, refNum_, nullptr, nullptr, newMovieActive, nullptr), noErr);
    }
    void TearDown() override {
        if (movie_ != nullptr) DisposeMovie(movie_);
        if (refNum_ != 0) CloseMovieFile(refNum_);
    }

    ScratchFolder folder_;
    std::string path_;
    int16_t refNum_ = 0;
    Movie movie_ = nullptr;
};

class ImportedClip : public MovieClip {
protected:
    void SetUp() override { Make("-c:v libx264 -g 20 -bf 2", 60); }
};

TEST_F(ImportedClip, NextFrameGoesOnSameFrameIsFreeJumpsSeek) {
    const import::ImportedTrack& track = movie_->imported->tracks.at(0);
    ASSERT_EQ(track.index.Count(), 60u);
    const auto decoder = render::FrameDecoder::Open(movie_->imported->source, track, true);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < 60; ++i) {
        const AVFrame* frame = decoder->Frame(i);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->pts, track.index.Presented(i).pts) << "frame " << i;
    }
    EXPECT_EQ(decoder->Seeks(), 1u);  // only the first frame needed one

    struct Step {
        size_t frame;
        size_t seeksAfter;
        const char* why;
    };
    const Step steps[] = {
        {59, 1, "the same frame again"},
        {5, 2, "back to the first group"},
        {5, 2, "the same frame again"},
        {9, 2, "on within the group"},
        {21, 3, "over the next key frame (20)"},
        {19, 4, "back before that key frame"},
        {20, 4, "the key frame next in line"},
    };
    for (const Step& step : steps) {
        const AVFrame* frame = decoder->Frame(step.frame);
        ASSERT_NE(frame, nullptr) << step.why;
        EXPECT_EQ(frame->pts, track.index.Presented(step.frame).pts) << step.why;
        EXPECT_EQ(decoder->Seeks(), step.seeksAfter) << step.why;
    }
    EXPECT_EQ(decoder->Frame(60), nullptr);
}

TEST_F(ImportedClip, BeforeTheStartAndPastTheEndShowTheFirstAndLastFrames) {
    Rect box{};
    GetMovieBox(movie_, &box);
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &box, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(movie_, world, GetGWorldDevice(world));
    const std::vector<uint8_t> reference = DecodeVideo(path_, "bgra");
    const size_t frameBytes = 64 * 48 * 4;
    ASSERT_EQ(reference.size(), 60 * frameBytes);
    const TimeScale scale = GetMovieTimeScale(movie_);
    const struct {
        TimeValue time;
        size_t frame;
    } cases[] = {{-scale, 0}, {0, 0}, {scale * 100, 59}, {scale * 60 / 25 - 1, 59}, {scale * 30 / 25 + 1, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        SetMovieTimeValue(movie_, c.time);
        ASSERT_EQ(UpdateMovie(movie_), noErr);
        MoviesTask(movie_, 0);
        // Unlocked pixels may move with each drawing: the address is asked for afresh.
        const auto* pixels = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world)));
        int largest = 0;
        for (size_t i = 0; i < frameBytes; ++i) {
            largest = std::max(largest, std::abs(int(pixels[i]) - int(reference[c.frame * frameBytes + i])));
        }
        EXPECT_LE(largest, 2);
    }
    DisposeGWorld(world);
}

// 30 Photo-JPEG frames, each a key frame.
class AllKeyClip : public MovieClip {
protected:
    void SetUp() override { Make("-c:v mjpeg", 30); }
};

TEST_F(AllKeyClip, PacketsReadOnOrSeekAndFramesAfterThemSeekAfresh) {
    const import::ImportedTrack& track = movie_->imported->tracks.at(0);
    const auto decoder = render::FrameDecoder::Open(movie_->imported->source, track, true);
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(decoder->DecodesApart());
    const auto lone = decoder->OpenLoneDecoder();
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->thread_count, 1);

    struct Step {
        size_t frame;
        bool packet;  // else a decoded frame
        size_t seeksAfter;
        const char* why;
    };
    const Step steps[] = {
        {0, true, 1, "the first packet"},     {1, true, 1, "the next packet"},
        {2, true, 1, "and the next"},         {10, true, 2, "a jump ahead"},
        {4, true, 3, "a jump back"},          {5, true, 3, "on from there"},
        {6, false, 4, "a frame after packets"}, {7, false, 4, "the next frame"},
        {8, true, 5, "packets after frames"}, {29, true, 6, "the last"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        const int64_t pts = track.index.Presented(step.frame).pts;
        if (step.packet) {
            const av::PacketPtr packet = decoder->Packet(step.frame);
            ASSERT_NE(packet, nullptr);
            EXPECT_EQ(packet->pts, pts);
        } else {
            const AVFrame* frame = decoder->Frame(step.frame);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->pts, pts);
        }
        EXPECT_EQ(decoder->Seeks(), step.seeksAfter);
    }
    EXPECT_EQ(decoder->Packet(30), nullptr);
}

// Packets read ahead into kept buffers come straight from the file, with no
// seeking, and are the demuxer's own; a file cut short under them is read by
// the demuxer again.
TEST_F(AllKeyClip, KeptPacketsAreTheSamplesAsTheDemuxerGivesThem) {
    const import::ImportedTrack& track = movie_->imported->tracks.at(0);
    const auto kept = render::FrameDecoder::Open(movie_->imported->source, track, true);
    const auto demuxed = render::FrameDecoder::Open(movie_->imported->source, track, true);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(demuxed, nullptr);
    const size_t budgetBefore = PictureMemory().Held();
    kept->KeepPackets(3);
    // More in flight than are kept, with the bytes each must still hold: no buffer a packet
    // refers to is read into again.
    std::vector<std::pair<av::PacketPtr, std::vector<uint8_t>>> held;
    for (const size_t frame : {0, 1, 2, 3, 4, 5, 20, 7, 8, 29, 9}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        av::PacketPtr packet = kept->Packet(frame);
        const av::PacketPtr expected = demuxed->Packet(frame);
        ASSERT_NE(packet, nullptr);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(packet->pts, expected->pts);
        EXPECT_EQ(packet->dts, expected->dts);
        EXPECT_EQ(packet->stream_index, expected->stream_index);
        EXPECT_EQ(packet->flags & AV_PKT_FLAG_KEY, expected->flags & AV_PKT_FLAG_KEY);
        ASSERT_EQ(packet->size, expected->size);
        EXPECT_EQ(std::vector<uint8_t>(packet->data, packet->data + packet->size),
                  std::vector<uint8_t>(expected->data, expected->data + expected->size));
        if (frame % 2 == 0) {
            held.emplace_back(std::move(packet), std::vector<uint8_t>(expected->data, expected->data + expected->size));
        }
    }
    for (const auto& [packet, bytes] : held) {
        EXPECT_EQ(std::vector<uint8_t>(packet->data, packet->data + packet->size), bytes) << "frame at " << packet->pts;
    }
    EXPECT_EQ(kept->Seeks(), 1u);  // only the first packet, the one compared with its sample, was demuxed
    // Frames decoded after packets read straight are the right ones too.
    const AVFrame* frame = kept->Frame(12);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pts, track.index.Presented(12).pts);

    const import::IndexedSample& last = track.index.Presented(29);
    std::filesystem::resize_file(path_, uint64_t(last.position));
    const size_t seeksBefore = kept->Seeks();
    // The sample cut off is not read; the demuxer may still hold it in its buffer.
    if (const av::PacketPtr cut = kept->Packet(29)) {
        EXPECT_EQ(cut->pts, last.pts);
    }
    // Read by the demuxer from now on, the kept buffers go, each with its bytes of the budget
    // once no packet refers to it: until then the budget still counts those held here.
    EXPECT_GT(PictureMemory().Held(), budgetBefore);
    held.clear();
    EXPECT_EQ(PictureMemory().Held(), budgetBefore);
    const av::PacketPtr early = kept->Packet(3);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->pts, track.index.Presented(3).pts);
    EXPECT_GT(kept->Seeks(), seeksBefore);  // the demuxer reads again
}

// Large enough pictures for several helpers (on a machine with the cores),
// read in order, then jumping back, ahead and on again while frames are
// being made ahead; every frame as ffmpeg decodes it.
struct AheadCase {
    const char* name;
    const char* codec;
};

class FramesAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(FramesAhead, InOrderThenJumpsWhileFramesAreMadeAhead) {
    constexpr int kWidth = 640, kHeight = 480, kFrames = 24;
    ScratchFolder folder;
    const std::string path = folder.File("clip.mov");
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=640x480:r=25 -frames:v " +
                   std::to_string(kFrames) + " " + GetParam().codec + " " + Quoted(path) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> reference = DecodeVideo(path, "bgra");
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(reference.size(), kFrames * frameBytes);

    FSSpec spec;
    NativePathNameToFSSpec(path.c_str(), &spec, 0);
    int16_t refNum = 0;
    Movie movie = nullptr;
    ASSERT_EQ(OpenMovieFile(&spec, &refNum, fsRdPerm), noErr);
    ASSERT_EQ(NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr), noErr);
    Rect box{};
    GetMovieBox(movie, &box);
    ASSERT_EQ(box.right - box.left, kWidth);
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &box, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(movie, world, GetGWorldDevice(world));
    const PixMap& map = **GetGWorldPixMap(world);

    std::vector<int> order;
    for (int i = 0; i < 12; ++i) order.push_back(i);
    // Jumps back, on in order after a jump, and ahead or back within a group
    // right after a jump (a jump near its key frame leaves the decoder drained).
    for (int i : {5, 6, 7, 20, 21, 3, 4, 15, 17, 16}) order.push_back(i);
    for (int i = 12; i < kFrames; ++i) order.push_back(i);
    const TimeScale scale = GetMovieTimeScale(movie);
    for (const int frame : order) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        SetMovieTimeValue(movie, TimeValue(int64_t(scale) * frame / 25));
        ASSERT_EQ(UpdateMovie(movie), noErr);
        // Unlocked pixels may move with each drawing: the address is asked for afresh.
        const auto* base = reinterpret_cast<const uint8_t*>(map.baseAddr);
        int largest = 0;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = base + ptrdiff_t(y) * map.rowBytes;
            const uint8_t* expected = reference.data() + size_t(frame) * frameBytes + size_t(y) * kWidth * 4;
            for (int x = 0; x < kWidth * 4; ++x) largest = std::max(largest, std::abs(int(row[x]) - int(expected[x])));
        }
        EXPECT_LE(largest, 2);
    }
    DisposeMovie(movie);
    DisposeGWorld(world);
    CloseMovieFile(refNum);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FramesAhead,
                         ::testing::Values(AheadCase{"H264", "-c:v libx264 -g 10 -bf 2"},
                                           AheadCase{"PhotoJpeg", "-c:v mjpeg -q:v 3"},
                                           AheadCase{"Png", "-c:v png"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kest::engine
