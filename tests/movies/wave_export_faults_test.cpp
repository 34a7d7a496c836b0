// QTWriteAudio where things go wrong: a movie whose file is cut short or
// replaced while it is open, edits that claim far more time than the movie
// plays, names beside the WAVE file that are not the export's to touch, and
// a WAVE file already there, reached through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"

namespace {

using namespace kest::testing;

class WaveExportFaults : public ::testing::Test {
protected:
    ScratchFolder folder;

    // Two seconds of 8 kHz sound beside one-second pictures (movie units: ms).
    std::string MakeMovie(const std::string& name, const std::string& extra = "") {
        int status = 0;
        RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc=s=32x24:r=10:d=2 -f lavfi -i sine=r=8000:d=2 "
                   "-c:v png -c:a pcm_s16le " + extra + " " + Quoted(folder.File(name)) + " 2>&1",
                   &status);
        EXPECT_EQ(status, 0);
        return folder.File(name);
    }

    std::string Listing() { return RunCommand("ls -A " + Quoted(folder.Path())); }
};

// The file cut to half its length after the movie was opened: the sound can
// no longer be read whole, so the export fails and leaves no WAVE behind.
TEST_F(WaveExportFaults, AMovieCutShortWhileOpenGivesNoWave) {
    const std::string path = MakeMovie("movie.mov", "-movflags +faststart");
    QTMovieContext* movie = QTOpenMovie(path.c_str());
    ASSERT_NE(movie, nullptr);
    const std::string before = Listing();
    ASSERT_EQ(::truncate(path.c_str(), off_t(ReadWholeFile(path).size() / 2)), 0);
    EXPECT_EQ(QTWriteAudio(movie, folder.File("out.wav").c_str()), 0);
    QTCloseMovie(movie);
    EXPECT_EQ(Listing(), before);
}

// Another movie renamed over the open one's path: its sound and its pictures
// are what the movie opened holds, not what is at the path now.
TEST_F(WaveExportFaults, AFileRenamedOverAnOpenMovieChangesNothingOfIt) {
    const std::string path = MakeMovie("movie.mov");
    const std::string other = folder.File("other.mov");
    int status = 0;
    RunCommand("ffmpeg -v error -nostdin -f lavfi -i color=c=blue:s=32x24:r=10:d=2 -f lavfi "
               "-i sine=r=8000:d=2:f=1000 -c:v png -c:a pcm_s16le " + Quoted(other) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> sound = DecodeSound(path, "s16le");
    const std::vector<uint8_t> firstFrame = DecodeVideo(path, "bgra", "-frames:v 1");
    ASSERT_EQ(firstFrame.size(), 32u * 24 * 4);
    QTMovieContext* movie = QTOpenMovie(path.c_str());
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    const std::string wave = folder.File("sound.wav");
    EXPECT_EQ(QTWriteAudio(movie, wave.c_str()), 1);
    EXPECT_EQ(DecodeSound(wave, "s16le"), sound);
    std::vector<uint8_t> pixels(32 * 24 * 4);
    QTFrame frame{32, 24, 0, pixels.data()};
    EXPECT_EQ(QTMovieGetFrame(movie, 0, &frame), 1);
    EXPECT_EQ(pixels, firstFrame);
    QTCloseMovie(movie);
}

// Sound edits claiming days: the WAVE holds what the movie plays, at once,
// or the export refuses at once; it never writes gigabytes of silence.
TEST_F(WaveExportFaults, HugeEditsWriteNoMoreThanTheMoviePlays) {
    struct Case {
        const char* name;
        const char* edits;  // duration:media time in 1/1000 s, -1 for an empty edit
        int result;
        double seconds;  // of sound in the WAVE
    };
    const Case cases[] = {
        {"an edit claiming days over two seconds of media", "2147483647:0", 1, 2.0},
        {"days of nothing after the sound", "2000:0,2147483647:-1", 1, 2.0},
        {"a second of nothing, then the sound", "1000:-1,1000:0", 1, 2.0},
        {"days of nothing before the sound: past what a WAVE holds", "2147483647:-1,2000:0", 0, 0},
    };
    const std::string source = MakeMovie("source.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string edited = folder.File("edited.mov");
        const std::string wave = folder.File("edited.wav");
        int status = 0;
        RunCommand("python3 " + Quoted(KEST_QT_SOURCE_DIR "/tests/hostile/crafted_files.py") + " " + Quoted(edited) +
                       " --from " + Quoted(source) + " --sound-edits " + c.edits,
                   &status);
        ASSERT_EQ(status, 0);
        QTMovieContext* movie = QTOpenMovie(edited.c_str());
        ASSERT_NE(movie, nullptr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(QTWriteAudio(movie, wave.c_str()), c.result);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
        QTCloseMovie(movie);
        if (c.result == 1) {
            EXPECT_EQ(ReadWholeFile(wave).size(), size_t(44 + c.seconds * 8000 * 2));
        } else {
            EXPECT_FALSE(FileExists(wave));
        }
        std::remove(wave.c_str());
    }
    EXPECT_EQ(Listing(), "edited.mov\nsource.mov\n");
}

// The export's own temporary file has a name no one else's file has: a file
// named like a partial export is left alone, the longest name a folder takes
// works, and a link to a folder is refused as a movie's creation refuses it.
TEST_F(WaveExportFaults, NamesBesideTheWaveAreNotTheExportsToTouch) {
    const std::string path = MakeMovie("movie.mov");
    QTMovieContext* movie = QTOpenMovie(path.c_str());
    ASSERT_NE(movie, nullptr);

    const std::string wave = folder.File("sound.wav");
    RunCommand("echo mine > " + Quoted(wave + ".partial"));
    EXPECT_EQ(QTWriteAudio(movie, wave.c_str()), 1);
    EXPECT_EQ(RunCommand("cat " + Quoted(wave + ".partial")), "mine\n");

    const std::string longest = folder.File(std::string(251, 'w') + ".wav");  // 255 bytes, the most a name has
    EXPECT_EQ(QTWriteAudio(movie, longest.c_str()), 1);
    EXPECT_EQ(ReadWholeFile(longest).size(), 44u + 2 * 8000 * 2);

    RunCommand("mkdir " + Quoted(folder.File("real")) + " && ln -s real " + Quoted(folder.File("link.wav")));
    uint8_t pixels[16 * 16 * 4] = {};
    QTFrame frame{16, 16, 0, pixels};
    EXPECT_EQ(QTFileCreate(folder.File("link.wav").c_str(), &frame, 0, 0, 10.0, 0, 0, 0, 0, 0, 0), nullptr);
    const std::string before = Listing();
    EXPECT_EQ(QTWriteAudio(movie, folder.File("link.wav").c_str()), 0);
    QTCloseMovie(movie);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(RunCommand("test -L " + Quoted(folder.File("link.wav")) + " && test -d " +
                         Quoted(folder.File("real")) + " && echo kept"),
              "kept\n");
}

// A link at the path: the file it leads to is replaced, keeping its
// permissions, and the link stays a link; nothing else is left in the folder.
TEST_F(WaveExportFaults, AWaveReachedThroughALinkIsReplacedWithItsPermissions) {
    const std::string path = MakeMovie("movie.mov");
    QTMovieContext* movie = QTOpenMovie(path.c_str());
    ASSERT_NE(movie, nullptr);
    const std::string real = folder.File("real.wav"), link = folder.File("link.wav");
    RunCommand("printf old > " + Quoted(real) + " && chmod 604 " + Quoted(real) + " && ln -s real.wav " +
               Quoted(link));
    const std::string before = Listing();
    EXPECT_EQ(QTWriteAudio(movie, link.c_str()), 1);
    QTCloseMovie(movie);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(RunCommand("test -L " + Quoted(link) + " && readlink " + Quoted(link)), "real.wav\n");
    EXPECT_EQ(ReadWholeFile(real).size(), 44u + 2 * 8000 * 2);
    EXPECT_EQ(Probe(real, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n8000\n1");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

}  // namespace
