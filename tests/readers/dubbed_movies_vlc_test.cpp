// Dubbed movies played by VLC: frames written first, the sound taken in from
// a WAVE file afterwards (the layout that has to be put in time order at the
// finish), at 23.976 and 25 frames a second. VLC plays each as an
// unprivileged user (it refuses to run as root): once with the sound into a
// WAVE file and its log checked (it says "buffer deadlock prevented" where it
// gives up on a track), once decoding every picture into a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

namespace {

using namespace kest::testing;

constexpr int kWidth = 160, kHeight = 120;
constexpr double kSeconds = 4;
constexpr int kSoundRate = 48000;

struct DubCase {
    const char* name;
    double rate;
    const char* codec;
};

// H.264 both: VLC's transcoding leaves out the last picture of any Photo-JPEG
// movie (ffmpeg's own too), which would hide whether it decodes every frame.
const DubCase kDubs[] = {{"At23976", 23.976, "avc1"}, {"At25", 25, "avc1"}};

void PrintTo(const DubCase& c, std::ostream* out) { *out << c.name; }

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

int64_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? int64_t(in.tellg()) : -1;
}

// Lines that speak of errors or warnings, less those about the machine (no display, no sound server).
std::string Complaints(const std::string& log) {
    std::istringstream lines(log);
    std::string line, complaints;
    const char* machine[] = {"dbus", "interface", "globalhotkeys", "XDG_RUNTIME_DIR", "pulse", "PulseAudio",
                             "D-Bus", "audio output", "Failed to create secure directory"};
    while (std::getline(lines, line)) {
        bool aboutTheMachine = false;
        for (const char* word : machine) aboutTheMachine |= line.find(word) != std::string::npos;
        std::string lower = line;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (!aboutTheMachine && (lower.find("error") != std::string::npos || lower.find("warn") != std::string::npos ||
                                 lower.find("deadlock") != std::string::npos)) {
            complaints += line + "\n";
        }
    }
    return complaints;
}

class DubbedInVlc : public ::testing::TestWithParam<DubCase> {
protected:
    ScratchFolder folder;
};

TEST_P(DubbedInVlc, PlaysEveryFrameAndAllTheSoundWithoutComplaint) {
    const DubCase& c = GetParam();
    const std::string sound = folder.File("sound.wav"), movie = folder.File("movie.mov");
    int status = -1;
    RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(kSoundRate) +
                   ":duration=" + std::to_string(kSeconds) + " -ac 2 -c:a pcm_s16le " + Quoted(sound) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, 12};
    CompressionSettings.spatial = SCSpatialSettings{Code(c.codec), 0, 24, codecNormalQuality};
    CompressionSettings.configured = 1;
    const int frames = int(kSeconds * c.rate + 0.5);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    QTFrame frame{kWidth, kHeight, 0, pixels.data()};
    QTMovieContext* writing = QTFileCreate(movie.c_str(), &frame, 0, 0, c.rate, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(writing, nullptr);
    for (int i = 0; i < frames; ++i) {
        for (size_t p = 0; p < pixels.size(); p += 4) {
            pixels[p] = uint8_t(p / 4 % kWidth + i * 3);
            pixels[p + 1] = uint8_t(p / 4 / kWidth * 2);
            pixels[p + 2] = uint8_t(i * 7);
            pixels[p + 3] = 255;
        }
        ASSERT_EQ(QTSaveFrame(writing, &frame), 1);
    }
    ASSERT_EQ(QTReadAudio(writing, sound.c_str(), 0, 0), 1);
    ASSERT_EQ(QTSaveClose(writing), 1);

    // VLC's user must read the movie and write beside it.
    const std::string runAs = ::geteuid() == 0 ? "runuser -u nobody -- " : "";
    RunCommand("chmod 777 " + Quoted(folder.Path()) + " && chmod 644 " + Quoted(movie) + " && mkdir " +
               Quoted(folder.File("frames")) + " && chmod 777 " + Quoted(folder.File("frames")));
    const std::string vlc = "cd " + Quoted(folder.Path()) + " && timeout 60 " + runAs +
                            "cvlc -I dummy --vout=dummy --play-and-exit --no-drop-late-frames --no-skip-frames ";
    const std::string played = folder.File("played.wav");
    const std::string log = RunCommand(vlc + "--aout=afile --audiofile-file=" + Quoted(played) +
                                       " --audiofile-format=s16 --audiofile-channels=1 " + Quoted(movie) + " 2>&1");
    EXPECT_EQ(Complaints(log), "");
    const int64_t samples = (FileSize(played) - 44) / 2;
    EXPECT_NEAR(double(samples), kSeconds * kSoundRate, kSoundRate / 50.0) << log;

    // Every picture VLC decodes, as raw 4:2:0 into a file (as fast as it
    // decodes, so a loaded machine drops none as late).
    const std::string pictures = folder.File("frames/pictures.yuv");
    const std::string decoding = RunCommand(vlc + "--no-sout-audio --sout '#transcode{vcodec=I420}:std{access=file,"
                                                  "mux=raw,dst=" + pictures + "}' " + Quoted(movie) + " 2>&1");
    EXPECT_EQ(FileSize(pictures), int64_t(frames) * kWidth * kHeight * 3 / 2) << decoding;
}

INSTANTIATE_TEST_SUITE_P(Rates, DubbedInVlc, ::testing::ValuesIn(kDubs),
                         [](const ::testing::TestParamInfo<DubCase>& info) { return info.param.name; });

}  // namespace
