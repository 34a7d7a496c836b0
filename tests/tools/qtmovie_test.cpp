// qtmovie run as a user runs it, in a scratch folder, its files checked by
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_tools.h"
#include "tools/qtmovie_run.h"

namespace {

using kest::testing::DecodeSound;
using kest::testing::DecodeVideo;
using kest::testing::Probe;
using kest::testing::Quoted;
using kest::testing::RunCommand;
using kest::testing::Qtmovie;
using kest::testing::ScratchFolder;
using kest::testing::ToolRun;

// The number of lines in a text, counting a last one without a newline.
int Lines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    // The last character counts as a line of its own only when it is not a newline: "a\nb" gives 1
    // + 1 = 2, "a\n" gives 1. Empty text gives 0, so a run that prints nothing fails a check for
    // one line, and back() is never called on an empty string.
    return lines + (!text.empty() && text.back() != '\n');
}

// Googletest builds a new fixture object for each test, so the tests share no state through it and
// can reuse names such as tone.wav.
class QtmovieTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string In(const std::string& name) const { return folder.File(name); }

    // 30 PNGs with alpha that changes across each picture and from picture to picture.
    std::vector<std::string> MakeImages(int count = 30) {
        const std::string pattern = In("in_%03d.png");
        int status = 0;
        // The r, g and b expressions copy the source, so geq changes only the alpha. At X=10, Y=5
        // in picture N=2 it is 40 + 15 + 22 = 77; at X=63, Y=47 in picture 0 it is 393, which
        // wraps to 137.
        RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v " +
                       std::to_string(count) +
                       " -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*4+Y*3+N*11,256)'\" " +
                       Quoted(pattern) + " 2>&1",
                   &status);
        // An ASSERT would not compile in a function that returns a value. A failed ffmpeg is
        // therefore recorded here, and the paths are returned even though the files may be absent.
        EXPECT_EQ(status, 0);
        std::vector<std::string> paths;
        // ffmpeg numbers image files from 1, so element 0 of the result is in_001.png. Tests that
        // match images to frames, which count from 0, rely on that shift.
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in_%03d.png", i);
            paths.push_back(In(name));
        }
        return paths;
    }

    // The extension of `name` picks the container and `codecArguments` the codec. The sine source
    // is mono, and -ac 2 makes it stereo: one second is 44100 samples in each channel, or 176400
    // bytes when decoded as s16le.
    std::string MakeTone(const std::string& name, const std::string& codecArguments, double seconds = 1.0) {
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=330:sample_rate=44100:duration=" +
                       std::to_string(seconds) + " -ac 2 " + codecArguments + " " + Quoted(In(name)) + " 2>&1",
                   &status);
        EXPECT_EQ(status, 0);
        return In(name);
    }
};

TEST_F(QtmovieTest, AnImageSequenceWithAlphaComesBackExactly) {
    const std::vector<std::string> images = MakeImages();
    // Both codecs are lossless, which is what lets the frames be compared byte for byte further
    // down.
    for (const char* codec : {"png", "rle"}) {
        SCOPED_TRACE(codec);
        std::string list;
        for (const std::string& image : images) list += " " + Quoted(image);
        const std::string movie = In(std::string("seq_") + codec + ".mov");
        ToolRun encoded = Qtmovie("encode " + Quoted(movie) + list + " --rate 30 --codec " + codec);
        ASSERT_EQ(encoded.status, 0) << encoded.output;
        EXPECT_EQ(Probe(movie, "v:0", "stream=nb_frames"), "30");

        const std::string frames = In(std::string("frames_") + codec);
        ToolRun drawn = Qtmovie("frames " + Quoted(movie) + " " + Quoted(frames));
        ASSERT_EQ(drawn.status, 0) << drawn.output;
        for (int i = 0; i < 30; ++i) {
            char name[32];
            // Output frames count from 0 and the inputs from 1, so frame_000000.png is held
            // against images[0], which is in_001.png.
            std::snprintf(name, sizeof name, "/frame_%06d.png", i);
            const std::vector<uint8_t> expected = DecodeVideo(images[size_t(i)], "bgra");
            // Two failed decodes would both be empty and compare equal, so the reference must be
            // shown to hold pixels first.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(DecodeVideo(frames + name, "bgra"), expected) << "frame " << i;
        }
    }
}

TEST_F(QtmovieTest, InfoSaysWhatTheMovieIs) {
    // The number after --pattern is a length in seconds: 1 second at 25 frames a second gives the
    // 25 frames expected from info below.
    ToolRun encoded = Qtmovie("encode " + Quoted(In("pattern.mov")) + " --pattern 1 --size 96x64 --rate 25");
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    ToolRun info = Qtmovie("info " + Quoted(In("pattern.mov")));
    EXPECT_EQ(info.status, 0);
    // The first line is the library's; the tracks follow, one a line.
    EXPECT_EQ(info.output.substr(0, info.output.find('\n') + 1), In("pattern.mov") + ": movie 96x64, 25 frames, 25 fps\n");
    EXPECT_NE(info.output.find("track 0: video, h264 (High) 'avc1', 96x64, yuv420p, no alpha"), std::string::npos)
        << info.output;
}

TEST_F(QtmovieTest, DubGivesTheFramesTheOtherFilesSound) {
    ToolRun encoded = Qtmovie("encode " + Quoted(In("silent.mov")) + " --pattern 1 --size 64x48 --rate 30");
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    const std::string source = MakeTone("tone.wav", "-c:a pcm_s16le");
    // The first file gives the frames and the second the sound. The sound is PCM, so any change in
    // its samples, padding or trimming shows up in the byte comparison below.
    ToolRun dubbed = Qtmovie("dub " + Quoted(In("silent.mov")) + " " + Quoted(source) + " " + Quoted(In("dubbed.mov")));
    ASSERT_EQ(dubbed.status, 0) << dubbed.output;
    EXPECT_EQ(Probe(In("dubbed.mov"), "v:0", "stream=nb_frames"), "30");
    const std::vector<uint8_t> expected = DecodeSound(source, "s16le");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DecodeSound(In("dubbed.mov"), "s16le"), expected);

    // Taking the sound out again must give the same samples, compared with the original tone
    // rather than with the dubbed movie, so a loss in either step is seen.
    ToolRun audio = Qtmovie("audio " + Quoted(In("dubbed.mov")) + " " + Quoted(In("back.wav")));
    ASSERT_EQ(audio.status, 0) << audio.output;
    EXPECT_EQ(DecodeSound(In("back.wav"), "s16le"), expected);
}

TEST_F(QtmovieTest, EncodeTakesItsSoundFromAWaveFile) {
    // The tone lasts 2 seconds to match --pattern 2, so neither the sound nor the frames run past
    // the other.
    const std::string wave = MakeTone("tone.wav", "-c:a pcm_s16le", 2.0);
    ToolRun encoded = Qtmovie("encode " + Quoted(In("tone.mov")) + " --pattern 2 --size 64x48 --audio " + Quoted(wave));
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_EQ(DecodeSound(In("tone.mov"), "s16le"), DecodeSound(wave, "s16le"));
}

struct BadCall {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* arguments;  // {dir} stands for the scratch folder
    const char* named;      // what the one line must name
};

class BadArgumentsTest : public QtmovieTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadArgumentsTest, PrintOneClearLineAndExitNonZero) {
    std::string arguments = GetParam().arguments;
    // One {dir}, 5 characters long, is replaced on each pass, so "frames {dir} {dir}/out" takes
    // two. Each search starts again from the beginning, so the loop ends only if the folder's path
    // does not itself contain {dir}. The path goes in without quotes and must need none in a
    // shell.
    for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, folder.Path());
    std::string named = GetParam().named;
    for (size_t at; (at = named.find("{dir}")) != std::string::npos;) named.replace(at, 5, folder.Path());
    ToolRun run = Qtmovie(arguments);
    EXPECT_NE(run.status, 0);
    // Standard error is folded into the output, so this counts everything printed: a usage text or
    // a second message after the error would fail the test.
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find(named), std::string::npos) << run.output;
}

// Where the fault is a word in the call, the message must repeat that word. NoImages is different:
// its call has no --pattern, and the message must name that option as one that was not given.
// FolderAsMovie looks for the reason, since its path alone would not tell what was wrong.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadArgumentsTest,
    ::testing::Values(BadCall{"UnknownCommand", "transmogrify", "transmogrify"},
                      BadCall{"UnknownOption", "frames a b --sideways", "--sideways"},
                      BadCall{"MissingValue", "frames a b --every", "--every"},
                      BadCall{"NoImages", "encode {dir}/out.mov", "--pattern"},
                      BadCall{"BadRate", "encode {dir}/out.mov --pattern 1 --rate fast", "--rate"},
                      BadCall{"MissingInput", "info {dir}/nothing.mov", "{dir}/nothing.mov"},
                      BadCall{"MissingImage", "encode {dir}/out.mov {dir}/gone.png", "{dir}/gone.png"},
                      BadCall{"MissingSound", "encode {dir}/out.mov --pattern 1 --audio {dir}/gone.wav",
                              "{dir}/gone.wav"},
                      BadCall{"NotAnImage", "encode {dir}/out.mov /etc/passwd", "/etc/passwd"},
                      BadCall{"FolderAsMovie", "frames {dir} {dir}/out", "is a folder"},
                      BadCall{"UnknownCodec", "encode {dir}/out.mov --pattern 1 --codec zzzz", "zzzz"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(QtmovieTest, AnUnreadableInputIsReportedByName) {
    // Permission bits do not stop root from reading, so the chmod below would leave the image
    // readable and the encode could succeed.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string image = MakeImages(1).front();
    // Removing a file needs rights on its folder, not on the file, so mode 0 does not keep the
    // scratch folder from being cleaned up.
    chmod(image.c_str(), 0);
    ToolRun run = Qtmovie("encode " + Quoted(In("out.mov")) + " " + Quoted(image));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(image), std::string::npos) << run.output;
}

// Without a window the dialog confirms what it was given: the first run's defaults, or the
// choice the variable names; config prints it in the variable's own form.
TEST_F(QtmovieTest, ConfigPrintsTheChoiceInTheFormTheVariableTakes) {
    // Each `environment` is pasted unquoted in front of the program, so it must be a single shell
    // word or empty. The empty one leaves the variable unset and yields the defaults; the third
    // case leaves out keyframes and gets the default 10.
    const struct {
        const char* environment;
        int status;
        const char* output;
    } cases[] = {
        {"", 0, "codec=avc1,quality=normal,keyframes=10\n"},
        {"KEST_QT_COMPRESSION=codec=png,quality=high,keyframes=5", 0, "codec=png,quality=high,keyframes=5\n"},
        {"KEST_QT_COMPRESSION=codec=mp4v,quality=lossless", 0, "codec=mp4v,quality=lossless,keyframes=10\n"},
        {"KEST_QT_COMPRESSION=codec=zzzz", 1, "qtmovie: the dialog was cancelled; nothing was chosen\n"},
    };
    for (const auto& c : cases) {
        int status = 0;
        // The command is built here because Qtmovie() has no place for variables before the
        // program. env does its removals before its assignments, so a display or a choice set in
        // the developer's own shell is cleared first and the case's value then applies.
        const std::string output = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u KEST_QT_COMPRESSION " +
                                                  std::string(c.environment) + " " + KEST_QTMOVIE + " --library " +
                                                  Quoted(KEST_QT_LIBRARY) + " config 2>&1",
                                              &status);
        // Only zero against non-zero is compared: a 1 in the table stands for any failure.
        EXPECT_EQ(status != 0, c.status != 0) << c.environment;
        EXPECT_EQ(output, c.output) << c.environment;
    }
}

TEST_F(QtmovieTest, EveryCommandHasHelp) {
    for (const char* command : {"info", "frames", "encode", "codecs", "config", "audio", "dub"}) {
        ToolRun run = Qtmovie(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0) << command;
        // rfind from position 0 can match only at the very start, so the usage line must open the
        // output; finding it further down gives npos and fails.
        EXPECT_EQ(run.output.rfind(std::string("usage: qtmovie ") + command, 0), 0u) << run.output;
    }
}

}  // namespace

namespace {

struct StillCase {
    // Serves as the file's extension, by which ffmpeg chooses the format, and also as the test's
    // name, so it must be unique in the table.
    const char* extension;
    const char* ffmpegArguments;  // how ffmpeg writes the still
    int tolerance;                // the largest difference from ffmpeg's own decoding, per byte
};

// Googletest finds this through the namespace of StillCase and uses it to show the parameter.
// Without it the struct would be shown as raw bytes, including pointers that can change from run
// to run.
void PrintTo(const StillCase& still, std::ostream* out) { *out << still.extension; }

class StillFormatsTest : public QtmovieTest, public ::testing::WithParamInterface<StillCase> {};

// Each still format FFmpeg reads goes into a movie as ffmpeg itself decodes it, alpha and all.
TEST_P(StillFormatsTest, ComesIntoTheMovieAsFfmpegDecodesIt) {
    const StillCase& still = GetParam();
    const std::string image = In(std::string("still.") + still.extension);
    int status = 0;
    // The alpha climbs from 0 at the left edge to 47 * 5 = 235 at the right, so it stays within a
    // byte and does not wrap.
    RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=48x32 -frames:v 1 "
               "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*5'\" " +
                   std::string(still.ffmpegArguments) + " " + Quoted(image) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string movie = In("still.mov");
    ToolRun encoded = Qtmovie("encode " + Quoted(movie) + " " + Quoted(image) + " --codec png");
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    // The reference is the still as decoded, not the generated picture. What a format loses when
    // written, such as the alpha in a jpg, is then missing on both sides and does not count as a
    // difference.
    const std::vector<uint8_t> expected = DecodeVideo(image, "bgra");
    const std::vector<uint8_t> got = DecodeVideo(movie, "bgra");
    // The loop indexes `expected` by the size of `got`, so unequal sizes must end the test here.
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    // Keeping only the largest difference gives one failure for a bad still instead of up to 48 *
    // 32 * 4 = 6144.
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(worst, still.tolerance);
}

// The 8-bit lossless stills must match exactly. Those with 16-bit or float samples are allowed 1
// or 2, since bringing them down to 8 bits involves rounding, and jpg is allowed 8 for its
// conversion from YUV.
INSTANTIATE_TEST_SUITE_P(
    Formats, StillFormatsTest,
    ::testing::Values(StillCase{"png", "-pix_fmt rgba64be", 1}, StillCase{"tif", "-pix_fmt rgba", 0},
                      StillCase{"bmp", "-pix_fmt bgra", 0}, StillCase{"tga", "-pix_fmt bgra", 0},
                      StillCase{"dpx", "-pix_fmt rgb48le", 1}, StillCase{"exr", "-pix_fmt gbrapf32le", 2},
                      StillCase{"webp", "-c:v libwebp -lossless 1 -pix_fmt yuva420p", 0},
                      StillCase{"jpg", "-pix_fmt yuvj420p", 8}),
    [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.extension); });

// The first pixel of each frame of a movie, as ffmpeg decodes it: a grey level a frame here.
std::vector<int> Greys(const std::string& movie) {
    // A 1x1 picture in gray is a single byte, so the result has one element for each frame and its
    // index is the frame number. This stands for the whole picture only because the test's images
    // are one flat colour.
    const std::vector<uint8_t> pixels = DecodeVideo(movie, "gray", "-vf scale=1:1");
    return std::vector<int>(pixels.begin(), pixels.end());
}

TEST_F(QtmovieTest, ImagesGoInNaturalOrderOrByAPattern) {
    struct Numbered {
        int number;
        const char* colour;
    };
    // Each colour repeats one byte for red, green and blue, so that byte is also the grey level
    // read back. The numbers leave a gap after 3, and 10 would come before 2 if the names were
    // sorted as text.
    for (Numbered image : {Numbered{1, "202020"}, Numbered{2, "404040"}, Numbered{3, "606060"}, Numbered{10, "a0a0a0"}}) {
        int status = 0;
        RunCommand(std::string("ffmpeg -v error -nostdin -f lavfi -i color=c=0x") + image.colour +
                       ":s=16x16 -frames:v 1 " + Quoted(In("f_" + std::to_string(image.number) + ".png")) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
    }
    struct Way {
        std::string images;
        std::vector<int> greys;
    };
    // Files named as 1, 10, 2 must come out as 1, 2, 10. The pattern counts 1, 2, 3 and stops at
    // the gap, so 10 is left out; starting at 2 leaves 2 and 3. The paths are unquoted so that
    // --start-number remains a separate argument.
    for (const Way& way : {Way{In("f_1.png") + " " + In("f_10.png") + " " + In("f_2.png"), {0x20, 0x40, 0xa0}},
                           Way{In("f_%d.png"), {0x20, 0x40, 0x60}},
                           Way{In("f_%d.png") + " --start-number 2", {0x40, 0x60}}}) {
        SCOPED_TRACE(way.images);
        // All three rounds write order.mov, so from the second on -y is needed to replace the
        // movie already there.
        ToolRun run = Qtmovie("-y encode " + Quoted(In("order.mov")) + " " + way.images + " --codec png");
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<int> greys = Greys(In("order.mov"));
        ASSERT_EQ(greys.size(), way.greys.size());
        for (size_t i = 0; i < greys.size(); ++i) EXPECT_NEAR(greys[i], way.greys[i], 1) << "frame " << i;
    }
}

// Frames go out in the format the pattern's extension names, alpha kept where the format keeps it.
TEST_F(QtmovieTest, FramesGoOutInThePatternsFormat) {
    const std::vector<std::string> images = MakeImages(3);
    std::string list;
    for (const std::string& image : images) list += " " + Quoted(image);
    ASSERT_EQ(Qtmovie("encode " + Quoted(In("alpha.mov")) + list + " --codec png").status, 0);
    struct Out {
        const char* pattern;
        const char* codec;
        bool exact;  // the frames come back exactly, alpha included
    };
    for (Out out : {Out{"png/f_%03d.png", "png", true}, Out{"tif/f_%03d.tif", "tiff", true},
                    Out{"exr/f_%03d.exr", "exr", false}, Out{"jpg/f_%03d.jpg", "mjpeg", false}}) {
        SCOPED_TRACE(out.pattern);
        // Each pattern lies in a subfolder, such as png/, that the test does not create; the
        // frames command has to make it.
        const std::string pattern = In(out.pattern);
        ToolRun run = Qtmovie("frames " + Quoted(In("alpha.mov")) + " " + Quoted(pattern) + " --from 1");
        ASSERT_EQ(run.status, 0) << run.output;
        char name[64], skipped[64];
        // File numbers are the movie's frame numbers and do not restart at --from: with --from 1
        // the three frames give f_001 and f_002 but no f_000. f_002 must therefore equal
        // images[2], the third picture.
        std::snprintf(name, sizeof name, out.pattern, 2);
        std::snprintf(skipped, sizeof skipped, out.pattern, 0);
        EXPECT_EQ(Probe(In(name), "v:0", "stream=codec_name"), out.codec);
        EXPECT_FALSE(kest::testing::FileExists(In(skipped))) << "--from 1 wrote frame 0";
        if (out.exact) {
            EXPECT_EQ(DecodeVideo(In(name), "bgra"), DecodeVideo(images[2], "bgra"));
        }
    }
}

}  // namespace

namespace {

// Frames with alpha keep it when no codec is named, in a codec that says so;
// a codec named that drops it is warned of.
TEST_F(QtmovieTest, AlphaIsKeptOrItsLossSaid) {
    const std::vector<std::string> images = MakeImages(3);
    std::string list;
    for (const std::string& image : images) list += " " + Quoted(image);
    const std::string sound = MakeTone("tone.wav", "-c:a pcm_s16le");
    struct Run {
        std::string arguments;
        const char* movie;
        const char* says;
        const char* tag;
    };
    // The order matters: the third run dubs kept.mov, which the first one makes. Dropping the
    // alpha is only warned of, so the second run must still exit with 0.
    for (const Run& run :
         {Run{"encode " + Quoted(In("kept.mov")) + list, "kept.mov", "has alpha: Apple ProRes 4444 keeps it", "ap4h"},
          Run{"encode " + Quoted(In("lost.mov")) + list + " --codec h264", "lost.mov",
              "warning: H.264 drops the alpha of", "avc1"},
          Run{"dub " + Quoted(In("kept.mov")) + " " + Quoted(sound) + " " + Quoted(In("dubbed.mov")), "dubbed.mov",
              "kept.mov has alpha: Apple ProRes 4444 keeps it", "ap4h"}}) {
        SCOPED_TRACE(run.arguments);
        ToolRun done = Qtmovie(run.arguments);
        ASSERT_EQ(done.status, 0) << done.output;
        EXPECT_NE(done.output.find(run.says), std::string::npos) << done.output;
        // The tag is read from the movie itself, so a message that names one codec while another
        // was written does not pass.
        EXPECT_EQ(Probe(In(run.movie), "v:0", "stream=codec_tag_string"), run.tag);
    }
    // What comes back of the kept movie has the images' alpha, near enough for ProRes.
    const std::vector<uint8_t> expected = DecodeVideo(images[1], "bgra");
    // The comma is escaped so that ffmpeg does not take it as the end of the filter. n counts from
    // 0, so frame 1 belongs to images[1]. Reading dubbed.mov checks the alpha after both encode
    // and dub.
    const std::vector<uint8_t> got = DecodeVideo(In("dubbed.mov"), "bgra", "-vf 'select=eq(n\\,1)'");
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    // In bgra the alpha is the last of four bytes, at 3, 7, 11 and so on. The colours are not
    // compared.
    for (size_t i = 3; i < got.size(); i += 4) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(worst, 2);
}

}  // namespace

namespace {

// encode --audio takes any sound FFmpeg decodes, exactly where the source is
// lossless, and says when the sound and the frames differ in length.
TEST_F(QtmovieTest, EncodeTakesAnySoundAndSaysWhenItsLengthDiffers) {
    struct Sound {
        const char* name;
        const char* codec;
        double seconds;
        const char* says;  // "" when nothing need be said
    };
    // The pattern lasts 1 second, so sounds of 1, 2 and 0.5 seconds are equal to it, longer and
    // shorter.
    for (const Sound& sound : {Sound{"tone.flac", "-c:a flac -sample_fmt s32", 1.0, ""},
                               Sound{"tone.ogg", "-c:a libvorbis", 2.0, "goes on after the last frame"},
                               Sound{"short.wav", "-c:a pcm_s24le", 0.5, "ends before the last frame"}}) {
        SCOPED_TRACE(sound.name);
        const std::string source = MakeTone(sound.name, sound.codec, sound.seconds);
        const std::string movie = In(std::string(sound.name) + ".mov");
        ToolRun run = Qtmovie("encode " + Quoted(movie) + " --pattern 1 --size 32x16 --audio " + Quoted(source));
        ASSERT_EQ(run.status, 0) << run.output;
        if (*sound.says == '\0') {
            EXPECT_EQ(run.output.find("lasts"), std::string::npos) << run.output;
            // Decoding to 32 bits keeps the low bits of the flac's samples in the comparison; at
            // 16 bits their loss would go unseen.
            EXPECT_EQ(DecodeSound(movie, "s32le"), DecodeSound(source, "s32le"));
        } else {
            EXPECT_NE(run.output.find(sound.says), std::string::npos) << run.output;
        }
        EXPECT_EQ(Probe(movie, "a:0", "stream=sample_rate"), "44100");
    }
}

// Ctrl-C during encode, as ffmpeg takes it: once, the movie is closed with
// the frames given and put in place, whole and plain; twice, qtmovie ends at
// once and what it wrote, under the output's name, reads to its last whole
// fragment and is what repair finishes. Nothing is left under a hidden name.
class InterruptedEncode : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedEncode, EndsAsTheUserAsked) {
    const int interrupts = GetParam();
    ScratchFolder folder;
    const std::string out = folder.File("out.mov");
    // Large PNG frames: the close, landing the frames still being compressed, takes a while.
    const std::string encode = std::string(KEST_QTMOVIE) + " --library " + Quoted(KEST_QT_LIBRARY) + " encode " +
                               Quoted(out) + " --pattern 60 --size 1920x1080 --codec png </dev/null >" +
                               Quoted(folder.File("said")) + " 2>&1";
    // With exec the shell turns into qtmovie and keeps its process id, so the signals below reach
    // qtmovie itself and waitpid returns its own exit status.
    const std::string line = "exec " + encode;  // made before the fork: the child only execs
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell cannot be started. _exit skips the exit handlers and
        // buffered output copied from the test process, and 127 then fails the check for 130.
        _exit(127);
    }
    // Interrupted once a fragment is in the file (whatever the machine's speed).
    bool fragmented = false;
    // Looks every tenth of a second, 600 times at most, so it gives up after about a minute.
    for (int wait = 0; wait < 600 && !fragmented; ++wait) {
        usleep(100000);
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            const std::vector<std::string> atoms = kest::testing::TopLevelAtoms(entry.path().string());
            // While encoding, the movie is under a name with .partial in it; a moof atom in that
            // file means a fragment has been written.
            fragmented |= entry.path().filename().string().find(".partial") != std::string::npos &&
                          std::find(atoms.begin(), atoms.end(), "moof") != atoms.end();
        }
    }
    // This must not end the test: the child is still running and has to be interrupted and waited
    // for below.
    EXPECT_TRUE(fragmented);
    kill(pid, SIGINT);
    if (interrupts == 2) {
        // A second SIGINT sent while the first is still pending would merge with it and count as
        // one, so the first gets 5 milliseconds to be delivered.
        usleep(5000);
        kill(pid, SIGINT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string said = RunCommand("cat " + Quoted(folder.File("said")));
    // 130 is 128 plus 2, the number of SIGINT. WIFEXITED also requires that qtmovie caught the
    // signal and exited by itself instead of being killed by it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << said;
    EXPECT_EQ(RunCommand("find " + Quoted(folder.Path()) + " -name '.*partial*'"), "");
    const std::string packets = Probe(out, "v:0", "stream=nb_frames");
    const std::vector<std::string> atoms = kest::testing::TopLevelAtoms(out);
    if (interrupts == 1) {
        EXPECT_NE(said.find("stopped by Ctrl-C"), std::string::npos) << said;
        // The whole list is compared, so a leftover moof fails it: the closed movie must be a
        // plain one, with a single index at the end.
        EXPECT_EQ(atoms, (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
        const size_t at = said.find("written: ");
        ASSERT_NE(at, std::string::npos) << said;
        // "written: " is 9 characters long, so the number starts at at + 9, and atoi stops at the
        // first character that is not a digit.
        const int frames = std::atoi(said.c_str() + at + 9);
        EXPECT_GT(frames, 0);
        // The full pattern would be 60 seconds at 30 frames a second, 1800 frames; fewer shows
        // that the encode was cut short.
        EXPECT_LT(frames, 1800);
        EXPECT_EQ(packets, std::to_string(frames));
        return;
    }
    // The close may finish before the second Ctrl-C comes (a fast machine, few
    // frames still being compressed): the movie is then whole, as after one.
    // The second may also come after the library made the movie whole but
    // before the close returned, when qtmovie cannot know it is whole yet.
    if (atoms == std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}) {
        EXPECT_TRUE(said.find("stopped by Ctrl-C") != std::string::npos ||
                    said.find("stopped at once: " + out + " was already closed, whole") != std::string::npos ||
                    said.find("stopped at once: " + out + " holds the frames") != std::string::npos)
            << said;
        EXPECT_GT(std::atoi(packets.c_str()), 0);
        return;
    }
    EXPECT_NE(said.find("stopped at once: " + out + " holds the frames up to its last whole fragment"),
              std::string::npos)
        << said;
    EXPECT_NE(std::find(atoms.begin(), atoms.end(), "moof"), atoms.end());
    // Here the packets are counted by reading through the file, so those in the fragments are
    // included without relying on a frame count stored in the header.
    const std::string read = RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 " + Quoted(out));
    EXPECT_GT(std::atoi(read.c_str()), 0);
    const ToolRun repair = Qtmovie("repair " + Quoted(out) + " " + Quoted(folder.File("fixed.mov")));
    EXPECT_EQ(repair.status, 0) << repair.output;
    // The output of RunCommand still ends in a newline and that of Probe does not, hence the one
    // added. The repaired movie must hold exactly as many frames as could be read before the
    // repair.
    EXPECT_EQ(Probe(folder.File("fixed.mov"), "v:0", "stream=nb_frames") + "\n", read);
}

INSTANTIATE_TEST_SUITE_P(CtrlC, InterruptedEncode, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The parameter is the number of interrupts, and the tests are named
                             // after it.
                             return info.param == 1 ? std::string("Once") : std::string("Twice");
                         });

}  // namespace
