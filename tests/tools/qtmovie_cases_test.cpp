// qtmovie's rules as a table of command lines: which files it may replace,
// what it refuses and says, the option forms it takes. Each case runs in a
// fresh copy of one small folder of movies, images, sound and a user's own
// files, and checks what became of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/media_tools.h"
#include "tools/qtmovie_run.h"

namespace {

using kest::testing::FileExists;
using kest::testing::Probe;
using kest::testing::Qtmovie;
using kest::testing::Quoted;
using kest::testing::ReadWholeFile;
using kest::testing::RunCommand;
using kest::testing::ScratchFolder;
using kest::testing::ToolRun;

// What every case starts from.
//   m.mov      a 64x48 movie of 10 frames at 10 fps; link.mov links to it, hard.mov is a hard link of it,
//              -odd.mov a copy with a name that looks like an option
//   keep.mov   a user's own file where a movie might go
//   in_1.png, in_2.png  two 64x48 images; bad.png is text
//   tone.wav   a second of 16-bit stereo sound
//   stills/frame_000000.png  a user's own file where a frame would go
class Template {
public:
    static const ScratchFolder& Folder() {
        static Template made;
        return made.folder_;
    }

private:
    Template() {
        const std::string dir = Quoted(folder_.Path());
        int status = 0;
        RunCommand(std::string("cd ") + dir + " && " + KEST_QTMOVIE + " --library " + Quoted(KEST_QT_LIBRARY) +
                       " encode m.mov --pattern 1 --size 64x48 --rate 10 >/dev/null 2>&1"
                       " && ln -s m.mov link.mov && ln m.mov hard.mov && cp m.mov ./-odd.mov"
                       " && printf 'my own notes' >keep.mov && echo 'not an image' >bad.png"
                       " && ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 2 in_%d.png"
                       " && ffmpeg -v error -nostdin -f lavfi -i sine=frequency=330:sample_rate=44100:duration=1"
                       " -ac 2 -c:a pcm_s16le tone.wav"
                       " && mkdir stills && printf 'my own picture' >stills/frame_000000.png",
                   &status);
        EXPECT_EQ(status, 0);
    }
    ScratchFolder folder_;
};

struct ToolCase {
    const char* name;
    const char* arguments;  // {dir} stands for the case's folder
    int status;
    const char* says;                   // what the output must hold ("" for anything)
    std::vector<const char*> kept;      // files that must stay as they were
    std::vector<const char*> replaced;  // files that must have changed
    std::vector<const char*> absent;    // names under which nothing may be left
};

// Named by name alone in the tests' list.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

std::string WithFolder(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder);
    return text;
}

class ToolCaseTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolCaseTest, DoesWhatTheRulesSay) {
    const ToolCase& c = GetParam();
    ScratchFolder folder;
    int status = 0;
    RunCommand("cp -a " + Quoted(Template::Folder().Path()) + "/. " + Quoted(folder.Path()), &status);
    ASSERT_EQ(status, 0);
    const std::string original = Template::Folder().Path() + "/";

    ToolRun run = Qtmovie(WithFolder(c.arguments, folder.Path()));
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(WithFolder(c.says, folder.Path())), std::string::npos) << run.output;
    if (c.status == 2) {
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    for (const char* name : c.kept)
        EXPECT_EQ(ReadWholeFile(folder.File(name)), ReadWholeFile(original + name)) << name << " was changed";
    for (const char* name : c.replaced)
        EXPECT_NE(ReadWholeFile(folder.File(name)), ReadWholeFile(original + name)) << name << " was kept";
    for (const char* name : c.absent) EXPECT_FALSE(FileExists(folder.File(name))) << name << " was left";
    // Nothing half-made is left behind under any name.
    EXPECT_EQ(RunCommand("find " + Quoted(folder.Path()) + " -name '*.partial-*'"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCaseTest,
    ::testing::Values(
        // Replacing files: only when told, never an input.
        ToolCase{"ExistingOutputRefusedWithoutATerminal", "encode {dir}/keep.mov --pattern 1 --size 64x48", 1,
                 "-y overwrites", {"keep.mov"}, {}, {}},
        ToolCase{"NoOverwriteNeverReplaces", "-n encode {dir}/keep.mov --pattern 1 --size 64x48", 1, "(-n)",
                 {"keep.mov"}, {}, {}},
        ToolCase{"YesReplaces", "encode {dir}/keep.mov --pattern 1 --size 64x48 -y", 0, "written", {}, {"keep.mov"}, {}},
        ToolCase{"OverwriteLongFormBeforeTheCommand", "--overwrite audio {dir}/m.mov {dir}/keep.mov", 1,
                 "no sound written", {"keep.mov"}, {}, {}},
        ToolCase{"OutputIsTheInput", "-y audio {dir}/m.mov {dir}/m.mov", 1, "is also an input", {"m.mov"}, {}, {}},
        ToolCase{"OutputLinksToTheInput", "-y dub {dir}/m.mov {dir}/tone.wav {dir}/link.mov", 1, "is also an input",
                 {"m.mov"}, {}, {}},
        ToolCase{"OutputIsAHardLinkOfTheInput", "-y dub {dir}/hard.mov {dir}/tone.wav {dir}/m.mov", 1,
                 "is also an input", {"m.mov"}, {}, {}},
        ToolCase{"SoundSourceAsOutput", "-y encode {dir}/tone.wav --pattern 1 --audio {dir}/tone.wav", 1,
                 "is also an input", {"tone.wav"}, {}, {}},
        ToolCase{"ForgottenMovieName", "-y encode {dir}/in_1.png {dir}/in_2.png", 2, "image's name", {"in_1.png"}, {},
                 {}},
        // repair: a finished movie, a file that is no movie, and an output that exists are each refused.
        ToolCase{"RepairOfAFinishedMovie", "repair {dir}/m.mov {dir}/out.mov", 1, "already a finished movie", {"m.mov"},
                 {}, {"out.mov"}},
        ToolCase{"RepairOfAFileThatIsNoMovie", "repair {dir}/keep.mov {dir}/out.mov", 1, "no movie atom",
                 {"keep.mov"}, {}, {"out.mov"}},
        ToolCase{"RepairOverAUsersFile", "repair {dir}/m.mov {dir}/keep.mov", 1, "-y overwrites", {"keep.mov", "m.mov"},
                 {}, {}},
        ToolCase{"FramesOverAUsersFile", "frames {dir}/m.mov {dir}/stills", 1, "already holds 1 file",
                 {"stills/frame_000000.png"}, {}, {"stills/frame_000009.png"}},
        ToolCase{"FramesReplaceWhenTold", "frames {dir}/m.mov {dir}/stills -y --to 0", 0, "1 frame of",
                 {}, {"stills/frame_000000.png"}, {"stills/frame_000001.png"}},
        // A failed command leaves nothing under the name it was given.
        ToolCase{"BadImageInTheMiddle", "encode {dir}/out.mov {dir}/in_1.png {dir}/bad.png {dir}/in_2.png", 1,
                 "{dir}/bad.png", {}, {}, {"out.mov"}},
        ToolCase{"SizeTheCodecCannotTake", "encode {dir}/out.mov --pattern 1 --size 33x33 --codec dnxhr", 1,
                 "33x33", {}, {}, {"out.mov"}},
        ToolCase{"FramesOfAFrameTooFar", "frames {dir}/m.mov {dir}/new --from 10", 1, "has 10 frames", {}, {},
                 {"new"}},
        ToolCase{"MissingOutputFolder", "encode {dir}/no/such/out.mov --pattern 1", 1,
                 "the folder {dir}/no/such does not exist", {}, {}, {"no"}},
        // Values outside what a movie holds, and names it does not know.
        ToolCase{"RateTooHigh", "encode {dir}/out.mov --pattern 1 --rate 1000", 2, "at most 600 fps", {}, {},
                 {"out.mov"}},
        ToolCase{"RateTooLow", "encode {dir}/out.mov --pattern 1 --rate 1/100", 2, "at least 0.01831 fps", {}, {},
                 {"out.mov"}},
        ToolCase{"RatioWithoutADenominator", "encode {dir}/out.mov --pattern 1 --rate 30000/0", 2, "30000/1001", {},
                 {}, {"out.mov"}},
        ToolCase{"SizeTooLarge", "encode {dir}/out.mov --pattern 1 --size 40000x16", 2, "1 to 32767", {}, {},
                 {"out.mov"}},
        ToolCase{"UnknownCodec", "encode {dir}/out.mov --pattern 1 --codec zzzz", 2, "unknown codec 'zzzz'", {}, {},
                 {"out.mov"}},
        ToolCase{"UnknownQualityListsTheNames", "dub {dir}/m.mov {dir}/tone.wav {dir}/out.mov --quality best", 2,
                 "min, low, normal, high, max, lossless", {}, {}, {"out.mov"}},
        // Option forms.
        ToolCase{"ValueAfterAnEqualsSign", "encode {dir}/out.mov --pattern=0.5 --size=32x16 --rate=4", 0,
                 "2 frames of 32x16 at 4 fps", {}, {}, {}},
        ToolCase{"OneFrameIsSingular", "encode {dir}/out.mov --pattern 0.1 --rate 10", 0, "1 frame of", {}, {}, {}},
        ToolCase{"DoubleDashEndsOptions", "info -- {dir}/-odd.mov", 0, "-odd.mov: movie 64x48, 10 frames, 10 fps",
                 {}, {}, {}},
        ToolCase{"FlagWithAValue", "encode {dir}/out.mov --pattern 1 --tone=yes", 2, "--tone takes no value", {}, {},
                 {"out.mov"}},
        ToolCase{"OptionWithoutItsValue", "frames {dir}/m.mov {dir}/new --every", 2, "--every needs a value", {}, {},
                 {"new"}},
        ToolCase{"UnknownShortOption", "info {dir}/m.mov -q", 2, "unknown option -q", {}, {}, {}},
        ToolCase{"YesAndNoTogether", "-y -n info {dir}/m.mov", 2, "contradict", {}, {}, {}},
        ToolCase{"Version", "--version", 0, "qtmovie 1.", {}, {}, {}},
        ToolCase{"HelpListsDefaults", "frames --help", 0, "--every K  every K-th frame from --from (default: 1)", {},
                 {}, {}}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// The codec's common names reach the codes they stand for, in the file.
TEST(QtmovieCodecNames, CommonNamesMeanTheirCodes) {
    ScratchFolder folder;
    struct Named {
        const char* name;
        const char* tag;
    };
    for (Named named : {Named{"prores", "apcn"}, Named{"h264", "avc1"}, Named{"jpeg", "jpeg"}, Named{"png", "png "}}) {
        SCOPED_TRACE(named.name);
        const std::string movie = folder.File(std::string(named.name) + ".mov");
        ToolRun run = Qtmovie("encode " + Quoted(movie) + " --pattern 0.2 --size 64x48 --codec " + named.name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Probe(movie, "v:0", "stream=codec_tag_string"), named.tag);
    }
}

// Rates as ratios: 30000/1001 is the NTSC rate movies count exactly, and
// 24000/1001 comes out at its own average rate.
TEST(QtmovieRates, RatiosGiveTheirRates) {
    ScratchFolder folder;
    struct Expected {
        const char* rate;
        const char* frames;  // ffprobe's average frame rate, as a ratio
    };
    for (Expected expected : {Expected{"30000/1001", "2997/100"}, Expected{"24000/1001", "24000/1001"}}) {
        SCOPED_TRACE(expected.rate);
        const std::string movie = folder.File("rate.mov");
        ToolRun run = Qtmovie("-y encode " + Quoted(movie) + " --pattern 10 --size 32x16 --rate " + expected.rate);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Probe(movie, "v:0", "stream=avg_frame_rate"), expected.frames);
    }
}

// On a terminal an existing output is asked about; the answer decides.
TEST(QtmovieQuestion, TheAnswerOnTheTerminalDecides) {
    ScratchFolder folder;
    const std::string movie = folder.File("asked.mov");
    const std::string qtmovie = std::string(KEST_QTMOVIE) + " --library " + Quoted(KEST_QT_LIBRARY);
    struct Answer {
        const char* typed;
        bool replaced;
    };
    for (Answer answer : {Answer{"n", false}, Answer{"y", true}}) {
        SCOPED_TRACE(answer.typed);
        RunCommand("printf 'my own' >" + Quoted(movie));
        // script runs qtmovie on a terminal of its own and types what it is given.
        int status = 0;
        const std::string said =
            RunCommand(std::string("echo ") + answer.typed + " | script -qec " +
                           Quoted(qtmovie + " encode " + Quoted(movie) + " --pattern 0.2 --size 32x16") + " /dev/null",
                       &status);
        EXPECT_NE(said.find(movie + " exists. Overwrite? [y/N]"), std::string::npos) << said;
        EXPECT_EQ(status, answer.replaced ? 0 : 1) << said;
        const std::vector<uint8_t> now = ReadWholeFile(movie);
        EXPECT_EQ(std::string(now.begin(), now.end()) != "my own", answer.replaced);
    }
}

}  // namespace
