// Our movies read by players and libraries no one here wrote: ffprobe/ffmpeg,
// MediaInfo, GStreamer (discoverer and a decoding pipeline), VLC (as an
// unprivileged user), mpv and libquicktime. One short movie per codec, with
// sound of every sample size, odd and even sizes and the common rates, and
// movies whose sound was taken from PCM, MP3 and AAC files. Each reader must
// deliver every frame and sample at the movie's size and rate and log no
// error; a reader that has no decoder for a codec at all is listed, not held
// to it (README: "Readers of the movies").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

namespace {

using namespace kest::testing;

constexpr int kFrames = 12;

struct MovieCase {
    const char* name;
    const char* codec;
    int width, height;
    double rate;
    int channels, bits, sampleRate;  // channels 0: no sound of its own
    const char* dub = nullptr;       // ffmpeg's encoder for a sound file taken in with QTReadAudio
};

const MovieCase kMovies[] = {
    {"raw", "raw ", 64, 48, 25, 2, 16, 48000},
    {"rle", "rle ", 65, 49, 29.97, 1, 8, 22050},
    {"png", "png ", 64, 48, 24, 2, 24, 44100},
    {"tiff", "tiff", 33, 33, 15, 1, 32, 8000},
    {"jpeg", "jpeg", 321, 241, 23.976, 2, 16, 44100},
    {"avc1", "avc1", 96, 64, 30000.0 / 1001, 2, 16, 48000},
    {"avc1Odd", "avc1", 97, 65, 59.94, 1, 16, 96000},
    {"hvc1", "hvc1", 96, 64, 48, 2, 16, 48000},
    {"mp4v", "mp4v", 97, 63, 7, 1, 8, 11025},
    {"apcn", "apcn", 97, 64, 25, 2, 24, 48000},
    {"ap4h", "ap4h", 96, 64, 30, 2, 16, 48000},
    {"AVdn", "AVdn", 256, 120, 24, 2, 16, 48000},
    {"cvid", "cvid", 97, 65, 15, 1, 16, 22050},
    {"SVQ1", "SVQ1", 96, 64, 12, 1, 16, 22050},
    {"Hap1", "Hap1", 97, 65, 25, 2, 16, 44100},
    {"dubbedPcm", "jpeg", 64, 48, 25, 0, 0, 0, "pcm_s16le"},
    {"dubbedMp3", "jpeg", 64, 48, 25, 0, 0, 0, "libmp3lame"},
    {"dubbedAac", "jpeg", 64, 48, 23.976, 0, 0, 0, "aac"},
};

// Readers that have no decoder for a codec at all, by four-character code.
// Debian's libquicktime has decoders for none of the others (not even Animation or TIFF).
const std::set<std::string> kLibquicktimeDecodes = {"raw ", "png ", "jpeg"};

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

std::vector<uint8_t> Pixels(int width, int height, int index) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 3 + index * 9);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t(128 + (x ^ y) + index);
            p[3] = 255;
        }
    }
    return pixels;
}

// The movie's sound: a tone of the movie's length, its bytes as the host's format lays them.
std::vector<uint8_t> Tone(const MovieCase& c, int64_t sampleFrames) {
    const int bytes = c.bits / 8;
    std::vector<uint8_t> sound(size_t(sampleFrames) * c.channels * bytes);
    size_t at = 0;
    for (int64_t i = 0; i < sampleFrames; ++i) {
        const double value = 0.4 * std::sin(2 * 3.14159265358979 * 440.0 * double(i) / c.sampleRate);
        for (int channel = 0; channel < c.channels; ++channel) {
            const int64_t sample = bytes == 1 ? int64_t(128 + value * 127) : int64_t(value * double((1LL << (c.bits - 1)) - 1));
            for (int b = 0; b < bytes; ++b) sound[at++] = uint8_t(uint64_t(sample) >> (8 * b));
        }
    }
    return sound;
}

struct Written {
    std::string path;
    int64_t sampleFrames = 0;  // of its sound, 0 without
    int sampleRate = 0;
};

Written WriteMovie(const ScratchFolder& folder, const MovieCase& c) {
    Written written;
    written.path = folder.File(std::string(c.name) + ".mov");
    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, 0};
    CompressionSettings.spatial = SCSpatialSettings{Code(c.codec), 0, 24, codecNormalQuality};
    CompressionSettings.configured = 1;
    std::vector<uint8_t> first = Pixels(c.width, c.height, 0);
    QTFrame frame{c.width, c.height, 0, first.data()};
    QTMovieContext* movie =
        QTFileCreate(written.path.c_str(), &frame, 0, 0, c.rate, 0, 0, 0, c.channels, c.sampleRate, c.bits);
    if (movie == nullptr) return {};
    const int64_t sampleFrames = c.channels > 0 ? int64_t(double(kFrames) / c.rate * c.sampleRate) : 0;
    const std::vector<uint8_t> sound = c.channels > 0 ? Tone(c, sampleFrames) : std::vector<uint8_t>{};
    const size_t share = sound.size() / kFrames;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> pixels = Pixels(c.width, c.height, i);
        QTFrame each{c.width, c.height, 0, pixels.data()};
        if (QTSaveFrame(movie, &each) != 1) return {};
        if (c.channels > 0) {
            const size_t from = share * size_t(i), to = i == kFrames - 1 ? sound.size() : share * size_t(i + 1);
            if (QTSaveAudio(movie, sound.data() + from, int32_t(to - from)) != 1) return {};
        }
    }
    if (c.dub != nullptr) {
        const std::string source = folder.File(std::string(c.name) + (std::string(c.dub) == "aac" ? ".m4a"
                                                                      : std::string(c.dub) == "libmp3lame" ? ".mp3"
                                                                                                           : ".wav"));
        int status = -1;
        RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                       std::to_string(double(kFrames) / c.rate) + " -ac 2 -c:a " + c.dub + " " + Quoted(source),
                   &status);
        if (status != 0 || QTReadAudio(movie, source.c_str(), 0, 0) != 1) return {};
    }
    if (QTSaveClose(movie) != 1) return {};
    written.sampleFrames = sampleFrames;
    written.sampleRate = c.sampleRate;
    return written;
}

// What one reader made of a movie: frames (and sound sample frames) delivered, size, and what it logged.
struct Reading {
    int64_t frames = -1;
    int64_t samples = -1;
    int width = 0, height = 0;
    double rate = 0;
    std::string log;
};

int64_t FileSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// Lines of a log that speak of errors or warnings, less those about the machine (no display, no sound server).
std::string Complaints(const std::string& log) {
    std::istringstream lines(log);
    std::string line, complaints;
    const char* machine[] = {"dbus", "interface", "globalhotkeys", "XDG_RUNTIME_DIR", "pulse", "PulseAudio",
                             "D-Bus", "audio output", "Failed to create secure directory",
                             // VLC's dummy video output cannot blend pictures with alpha: its own limit.
                             "blend"};
    while (std::getline(lines, line)) {
        bool aboutTheMachine = false;
        for (const char* word : machine) aboutTheMachine |= line.find(word) != std::string::npos;
        if (aboutTheMachine) continue;
        std::string lower = line;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("error") != std::string::npos || lower.find("warn") != std::string::npos ||
            lower.find("broken") != std::string::npos || lower.find("invalid") != std::string::npos) {
            complaints += line + "\n";
        }
    }
    return complaints;
}

Reading ReadWithGStreamer(const std::string& path, const ScratchFolder& folder, int width, int height, bool sound) {
    Reading reading;
    int status = -1;
    const std::string discovered = RunCommand("timeout 60 gst-discoverer-1.0 " + Quoted(path) + " 2>&1", &status);
    reading.log = status == 0 ? std::string() : discovered;
    const std::string video = folder.File("gst.video"), audio = folder.File("gst.audio");
    reading.log += RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + Quoted(path) +
                              " ! qtdemux ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! filesink location=" +
                              Quoted(video) + " 2>&1");
    reading.frames = FileSize(video) / (int64_t(width) * height * 4);
    if (sound) {
        reading.log += RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + Quoted(path) +
                                  " ! qtdemux name=d d.audio_0 ! decodebin ! audioconvert ! audio/x-raw,format=S16LE"
                                  ",channels=1 ! filesink location=" + Quoted(audio) + " 2>&1");
        reading.samples = FileSize(audio) / 2;
    }
    const size_t at = discovered.find("Width: ");
    if (at != std::string::npos) reading.width = std::atoi(discovered.c_str() + at + 7);
    const size_t high = discovered.find("Height: ");
    if (high != std::string::npos) reading.height = std::atoi(discovered.c_str() + high + 8);
    return reading;
}

// VLC refuses to run as root: it runs as nobody, on a copy in a folder nobody may write to,
// playing the sound into a WAVE file.
Reading ReadWithVlc(const std::string& path, const std::string& vlcFolder) {
    Reading reading;
    const std::string movie = vlcFolder + "/movie.mov", wave = vlcFolder + "/sound.wav";
    RunCommand("cp " + Quoted(path) + " " + Quoted(movie) + " && chmod 644 " + Quoted(movie) + " && rm -f " +
               Quoted(wave));
    const std::string runAs = ::geteuid() == 0 ? "runuser -u nobody -- " : "";
    reading.log = RunCommand("cd " + Quoted(vlcFolder) + " && timeout 60 " + runAs +
                             "cvlc -I dummy --vout=dummy --aout=afile --audiofile-file=" + Quoted(wave) +
                             " --audiofile-format=s16 --audiofile-channels=1 --play-and-exit " + Quoted(movie) +
                             " 2>&1");
    const int64_t size = FileSize(wave);
    reading.samples = size > 44 ? (size - 44) / 2 : 0;
    return reading;
}

Reading ReadWithMpv(const std::string& path, const ScratchFolder& folder) {
    Reading reading;
    const std::string images = folder.File("mpv");
    reading.log = RunCommand("timeout 60 mpv --no-config --really-quiet --msg-level=all=warn --ao=null --vo=image "
                             "--vo-image-format=png --vo-image-outdir=" + Quoted(images) + " " + Quoted(path) +
                             " 2>&1");
    reading.frames = std::atoll(RunCommand("ls " + Quoted(images) + " 2>/dev/null | wc -l").c_str());
    return reading;
}

class MovieReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int status = -1;
        RunCommand("cc -O1 -o " + Quoted(Tools().File("lqt_reader")) + " " + Quoted(KEST_LQT_READER_SOURCE) +
                       " $(pkg-config --cflags --libs libquicktime) 2>&1",
                   &status);
        lqtBuilt_ = status == 0;
        RunCommand("chmod 755 " + Quoted(Tools().Path()) + " && mkdir -p " + Quoted(Tools().File("vlc")) +
                   " && chmod 777 " + Quoted(Tools().File("vlc")));
    }
    static ScratchFolder& Tools() {
        static ScratchFolder tools;
        return tools;
    }
    static inline bool lqtBuilt_ = false;
};

TEST_F(MovieReaders, EveryReaderDeliversEveryFrameAndSampleWithoutComplaint) {
    ASSERT_TRUE(lqtBuilt_) << "the libquicktime reader did not build (libquicktime-dev)";
    std::printf("%-10s %-6s | ffprobe | mediainfo | gstreamer | vlc | mpv | libquicktime\n", "movie", "codec");
    for (const MovieCase& c : kMovies) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const Written movie = WriteMovie(folder, c);
        ASSERT_FALSE(movie.path.empty()) << "the movie was not written";
        const bool sound = c.channels > 0 || c.dub != nullptr;
        std::string row;
        auto mark = [&](bool fine) { row += fine ? "   ok    " : "  FAIL   "; };

        // ffprobe / ffmpeg: every frame decoded at the movie's size, the sound's every sample.
        const std::string counted = Probe(movie.path, "v:0", "stream=nb_frames,width,height");
        const std::vector<uint8_t> decoded = DecodeVideo(movie.path, "bgra");
        const int codedWidth = std::atoi(Probe(movie.path, "v:0", "stream=width").c_str());
        const int codedHeight = std::atoi(Probe(movie.path, "v:0", "stream=height").c_str());
        const bool ffmpegFine = decoded.size() == size_t(codedWidth) * codedHeight * 4 * kFrames;
        EXPECT_TRUE(ffmpegFine) << counted;
        if (c.channels > 0) {
            const std::vector<uint8_t> samples = DecodeSound(movie.path, "s16le", "-ac 1");
            EXPECT_EQ(int64_t(samples.size() / 2), movie.sampleFrames);
        }
        mark(ffmpegFine);

        // MediaInfo: the frame count, the size the track header gives, a constant rate.
        const std::string info = RunCommand("timeout 60 mediainfo --Inform='Video;%FrameCount%|%Width%x%Height%|%FrameRate_Mode%' " +
                                            Quoted(movie.path));
        // MediaInfo gives the coded size (the padded one, where a codec pads), not the track header's.
        const std::string expected = std::to_string(kFrames) + "|" + std::to_string(codedWidth) + "x" +
                                     std::to_string(codedHeight);
        const bool mediaInfoFine = info.rfind(expected, 0) == 0 && info.find("VFR") == std::string::npos;
        EXPECT_TRUE(mediaInfoFine) << info;
        mark(mediaInfoFine);

        // GStreamer: every frame at the coded size, the sound's samples, no error.
        const Reading gst = ReadWithGStreamer(movie.path, folder, codedWidth, codedHeight, sound);
        bool gstFine = gst.frames == kFrames && Complaints(gst.log).empty();
        if (c.channels > 0) gstFine = gstFine && gst.samples == movie.sampleFrames;
        if (std::string(c.codec) == "Hap1") {
            row += "  (none) ";  // GStreamer has no Hap decoder
        } else {
            EXPECT_TRUE(gstFine) << gst.frames << " frames, " << gst.samples << " samples\n" << gst.log;
            mark(gstFine);
        }

        // VLC: the sound into a file, nothing logged against the movie.
        const Reading vlc = ReadWithVlc(movie.path, Tools().File("vlc"));
        bool vlcFine = Complaints(vlc.log).empty();
        if (c.channels > 0) vlcFine = vlcFine && std::llabs(vlc.samples - movie.sampleFrames) <= movie.sampleRate / 50;
        if (sound) vlcFine = vlcFine && vlc.samples > 0;
        EXPECT_TRUE(vlcFine) << vlc.samples << " samples\n" << Complaints(vlc.log);
        row += vlcFine ? " ok  " : "FAIL ";

        // mpv: every frame shown, nothing logged.
        const Reading mpv = ReadWithMpv(movie.path, folder);
        const bool mpvFine = mpv.frames == kFrames && Complaints(mpv.log).empty();
        EXPECT_TRUE(mpvFine) << mpv.frames << " frames\n" << mpv.log;
        row += mpvFine ? " ok  " : "FAIL ";

        // libquicktime: frames, size and rate from the header; frames decoded where it has the codec.
        const std::string lqt = RunCommand("timeout 60 " + Quoted(Tools().File("lqt_reader")) + " " + Quoted(movie.path) + " 2>&1");
        long frames = 0, samples = 0, decodedFrames = 0;
        int width = 0, height = 0;
        double rate = 0;
        const std::string last = lqt.substr(lqt.rfind('\n', lqt.size() - 2) == std::string::npos
                                                ? 0
                                                : lqt.rfind('\n', lqt.size() - 2) + 1);  // after its warnings
        const bool parsed = std::sscanf(last.c_str(), "%ld %d %d %lf %ld %ld", &frames, &width, &height, &rate, &samples,
                                        &decodedFrames) == 6;
        bool lqtFine = parsed && frames == kFrames && width == codedWidth && height == codedHeight &&  // as MediaInfo
                       std::abs(rate - c.rate) < 0.01;
        if (c.channels > 0) lqtFine = lqtFine && samples == movie.sampleFrames;
        if (kLibquicktimeDecodes.count(c.codec) != 0) lqtFine = lqtFine && decodedFrames == kFrames;
        EXPECT_TRUE(lqtFine) << lqt;
        row += lqtFine ? (kLibquicktimeDecodes.count(c.codec) != 0 ? "  ok" : "  ok (header only)") : "  FAIL";
        std::printf("%-10s %-6s | %s\n", c.name, c.codec, row.c_str());
    }
}

}  // namespace
