// Readers other than FFmpeg's open the movies too: MediaInfo's and
// GStreamer's QuickTime demuxer, each with its own parser of the atoms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

constexpr int kFrames = 50;  // two seconds at 25 frames a second

// Two seconds of 160×120 pictures with 44100 Hz stereo sound.
std::string WriteMovie(const ScratchFolder& folder) {
    const std::string path = folder.File("movie.mov");
    std::vector<uint8_t> pixels(160 * 120 * 4);
    QTFrame frame{160, 120, 0, pixels.data()};
    QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 2, 44100, 16);
    if (movie == nullptr) return {};
    std::vector<uint8_t> sound(44100 / 25 * 4, 0);
    for (int i = 0; i < kFrames; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = uint8_t(p * 3 + i * 5);
        if (QTSaveFrame(movie, &frame) != 1) return {};
        if (QTSaveAudio(movie, sound.data(), int32_t(sound.size())) != 1) return {};
    }
    return QTSaveClose(movie) == 1 ? path : std::string{};
}

class OtherReaders : public ::testing::Test {
protected:
    ScratchFolder folder;
};

TEST_F(OtherReaders, MediaInfoSeesAQuickTimeMovieWithBothTracks) {
    const std::string path = WriteMovie(folder);
    ASSERT_FALSE(path.empty());
    int status = 0;
    const std::string report = RunCommand(
        "mediainfo --Output='General;%Format%|%Format_Profile%|%VideoCount%|%AudioCount%|%Duration%' " +
            Quoted(path) + " 2>&1",
        &status);
    std::printf("[ mediainfo ] %s", report.c_str());
    ASSERT_EQ(status, 0) << report;
    EXPECT_EQ(report, "MPEG-4|QuickTime|1|1|2000\n");
    const std::string video = RunCommand(
        "mediainfo --Output='Video;%Width%x%Height%|%FrameCount%|%FrameRate%' " + Quoted(path) + " 2>&1");
    EXPECT_EQ(video, "160x120|50|25.000\n");
    const std::string audio = RunCommand(
        "mediainfo --Output='Audio;%SamplingRate%|%Channels%|%BitDepth%|%Duration%' " + Quoted(path) + " 2>&1");
    EXPECT_EQ(audio, "44100|2|16|2000\n");
}

// The buffers qtdemux hands to a verbose fakesink from one of its pads (one
// pad a run: with two sinks, gst-launch drops some of their notices).
int BuffersFrom(const std::string& path, const std::string& pad, std::string* report) {
    int status = 0;
    *report = RunCommand("gst-launch-1.0 -v filesrc location=" + Quoted(path) + " ! qtdemux name=d d." + pad +
                             " ! fakesink name=out silent=false 2>&1",
                         &status);
    if (status != 0) return -1;
    int count = 0;
    const std::string mark = "chain   ******* (out:sink)";
    for (size_t at = report->find(mark); at != std::string::npos; at = report->find(mark, at + 1)) ++count;
    return count;
}

TEST_F(OtherReaders, GStreamerDemuxesEveryBuffer) {
    const std::string path = WriteMovie(folder);
    ASSERT_FALSE(path.empty());
    std::string report;
    EXPECT_EQ(BuffersFrom(path, "video_0", &report), kFrames) << report;
    EXPECT_NE(report.find("video/x-h264"), std::string::npos);
    EXPECT_NE(report.find("width=(int)160, height=(int)120, framerate=(fraction)25/1"), std::string::npos);
    EXPECT_GT(BuffersFrom(path, "audio_0", &report), 0) << report;
    EXPECT_NE(report.find("rate=(int)44100, channels=(int)2"), std::string::npos) << report;
}

}  // namespace
