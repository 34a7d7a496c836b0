// Movies whose writer is killed. The same program is the writer: run with
// `--host`, it writes a movie through the exports, each frame carrying its
// index, and kills itself with SIGKILL at the point it is told (after so many
// frames, or a moment into a call that takes long). The tests run it across
// the whole write and read what it left with ffprobe and ffmpeg and through
// the exports: every frame and sound sample that is there is the right one,
// in order from the first, and at most the last fragment is missing. Run
// with `--wave-host`, it exports a long movie's sound as a WAVE file and dies
// the same way: nothing is left beside the WAVE file, and a file already there
// is as it was.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boundary/kest_qt.h"
#include "engine/movie_file/movie_file_writer.h"
#include "support/file_size_limit.h"
#include "support/media_tools.h"

namespace {

using kest::testing::DecodeSound;
using kest::testing::DecodeVideo;
using kest::testing::Quoted;
using kest::testing::RunCommand;
using kest::testing::ScratchFolder;
using kest::testing::TopLevelAtoms;

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr double kRate = 25.0;
constexpr int kFrames = 100;  // four seconds: a few fragments
constexpr int kSoundRate = 48000;
constexpr int kSoundPerFrame = kSoundRate / 25;
constexpr int kStampBits = 12;  // as 4 × 3 cells of 32 × 32

// ---- what the frames and the sound carry ------------------------------------------

// Frame `index`: cell b is white where bit b of the index is set, black where
// not; alpha says the same (opaque against faint).
std::vector<uint8_t> StampedFrame(int index) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int bit = (y / 32) * 4 + x / 32;
            const bool set = (index >> bit) & 1;
            uint8_t* pixel = &pixels[(size_t(y) * kWidth + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = set ? 235 : 20;
            pixel[3] = set ? 255 : 80;
        }
    }
    return pixels;
}

// The index a decoded BGRA frame carries, read at the cells' centres; -1 when
// the colour and the alpha disagree.
int ReadStamp(const uint8_t* frame, bool withAlpha) {
    int index = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int x = (bit % 4) * 32 + 16, y = (bit / 4) * 32 + 16;
        const uint8_t* pixel = frame + (size_t(y) * kWidth + x) * 4;
        const bool set = pixel[1] > 128;
        if (withAlpha && set != (pixel[3] > 168)) return -1;
        if (set) index |= 1 << bit;
    }
    return index;
}

// Sample frame n of the sound, both channels (16-bit): never two alike in a row.
int16_t SoundSample(int64_t n, int channel) {
    const int v = int((n * 37 + channel * 11) % 65521) - 32760;
    return int16_t(v);
}

std::vector<int16_t> SoundBlock(int64_t first, int frames) {
    std::vector<int16_t> block;
    for (int64_t n = first; n < first + frames; ++n) {
        block.push_back(SoundSample(n, 0));
        block.push_back(SoundSample(n, 1));
    }
    return block;
}

// A PCM WAVE file of `seconds` of that sound.
void WriteWave(const std::string& path, int seconds) {
    const std::vector<int16_t> samples = SoundBlock(0, kSoundRate * seconds);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    kest::testing::WriteStereoWave(path, std::vector<uint8_t>(bytes, bytes + samples.size() * 2), kSoundRate);
}

// ---- the writer ------------------------------------------------------------------

// Where the host dies: after `frames` frames (-1: right after QTFileCreate),
// or `delayMicroseconds` into the named call; never, for a movie closed whole.
// kDuringLayout: while the finished movie is written again in time order
// beside the file, at the point `frames` names (a LayoutDeath).
// kDiskFull: where its disk fills, after `delayMicroseconds` bytes of file
// (the host then goes on until a call is refused, and closes).
struct KillPoint {
    enum Phase { kAfterFrames, kDuringDub, kDuringClose, kNever, kDuringLayout, kDiskFull } phase;
    int frames;
    int delayMicroseconds;
};

// The host's word that the disk filled and both a call and the close said so.
constexpr int kFullDiskRefused = 10;

[[noreturn]] void Die() {
    ::raise(SIGKILL);
    std::abort();
}

// ---- dying at an exact point of the new layout -----------------------------------
//
// The host's own pwrite, linkat and rename stand in front of the C library's:
// they die when the new layout, the file beside the movie, has its first
// bytes, or a good part of them, to write, or is about to take a name (where
// it had none) or the movie's place. A WAVE export's file beside its target
// dies the same ways (gMovie is then the target).
enum LayoutDeath { kNoLayoutDeath, kFirstLayoutBytes, kLayoutPartWritten, kBeforeLayoutSwitch };
LayoutDeath gLayoutDeath = kNoLayoutDeath;
constexpr size_t kLayoutPart = 400 << 10;  // of a little over 1 MB
size_t gLayoutWritten = 0;
// The movie's folder and the movie, links followed (set by the host).
std::string gFolder, gMovie;
// The system makes no files without a name (as some volumes, and Windows): the
// new layout is then written under a hidden name of its own.
bool gNoUnnamedFiles = false;

// Files of that folder the host wrote before the new layout began (the
// movie itself, written beside the one it replaces): not the new layout.
std::vector<std::string> gWrittenBefore;

bool IsBesideTheMovie(const char* path) { return path != nullptr && std::strstr(path, "/.kq-") != nullptr; }

// Whether the descriptor writes a file of the movie's folder other than the movie:
// the new layout, named or not (one with no name shows as "#<number> (deleted)").
bool WritesBesideTheMovie(int descriptor) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || gFolder.empty()) return false;
    const std::string path(target, size_t(n));
    return path.rfind(gFolder + "/", 0) == 0 && path != gMovie &&
           std::find(gWrittenBefore.begin(), gWrittenBefore.end(), path) == gWrittenBefore.end();
}

// The files of the movie's folder the host has open now.
std::vector<std::string> FilesOpenInTheFolder() {
    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string path = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && path.rfind(gFolder + "/", 0) == 0) open.push_back(path);
    }
    return open;
}

}  // namespace

namespace {

// Dies, where the layout's death says so, before `size` bytes more go to the new layout.
void BeforeWriting(int descriptor, size_t size) {
    if ((gLayoutDeath == kFirstLayoutBytes || gLayoutDeath == kLayoutPartWritten) &&
        WritesBesideTheMovie(descriptor)) {
        gLayoutWritten += size;
        if (gLayoutDeath == kFirstLayoutBytes || gLayoutWritten >= kLayoutPart) Die();
    }
}

}  // namespace

// (The C library names the call either way, as the headers' offset size has it.)
extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t size, off_t offset) {
    using Write = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "pwrite"));
    BeforeWriting(descriptor, size);
    return real(descriptor, bytes, size, offset);
}

extern "C" ssize_t pwrite64(int descriptor, const void* bytes, size_t size, off64_t offset) {
    using Write = ssize_t (*)(int, const void*, size_t, off64_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "pwrite64"));
    BeforeWriting(descriptor, size);
    return real(descriptor, bytes, size, offset);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    using Link = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "linkat"));
    if (gLayoutDeath == kBeforeLayoutSwitch && IsBesideTheMovie(to)) Die();
    return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int open(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = mode_t(va_arg(rest, int));
        va_end(rest);
    }
    if (gNoUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (gLayoutDeath == kBeforeLayoutSwitch && IsBesideTheMovie(from)) Die();
    return real(from, to);
}

namespace {

void DieLater(int delayMicroseconds) {
    std::thread([delayMicroseconds] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
        Die();
    }).detach();
}

// Names the host's environment takes.
constexpr const char* kNoUnnamedFilesVariable = "KEST_KILL_HOST_NO_UNNAMED_FILES";

// kest_kill_tests --host CODEC SOUND OUT PHASE FRAMES DELAY [SOURCE]
//   SOUND: none, own (QTSaveAudio with each frame) or dub (QTReadAudio of SOURCE after the frames)
//   With KEST_KILL_HOST_NO_UNNAMED_FILES set, the system refuses files without a name.
int RunHost(int argc, char** argv) {
    if (argc < 8) return 2;
    const std::string codec = argv[2], sound = argv[3], out = argv[4];
    const auto phase = KillPoint::Phase(std::atoi(argv[5]));
    const int killAfter = std::atoi(argv[6]);
    const int delay = std::atoi(argv[7]);
    const std::string source = argc > 8 ? argv[8] : "";

    const std::string settings = "codec=" + codec + ",quality=high,keyframes=10";
    ::setenv("KEST_QT_COMPRESSION", settings.c_str(), 1);
    if (QTConfig(nullptr) == 0) return 3;
    std::optional<kest::testing::FileSizeLimit> diskFills;
    if (phase == KillPoint::kDiskFull) diskFills.emplace(rlim_t(delay));
    std::vector<uint8_t> pixels = StampedFrame(0);
    QTFrame frame{kWidth, kHeight, 0, pixels.data()};
    const bool own = sound == "own";
    QTMovieContext* movie = QTFileCreate(out.c_str(), &frame, 0, 0, kRate, 0, 0, 0, own ? 2 : 0,
                                         own ? kSoundRate : 0, own ? 16 : 0);
    if (movie == nullptr) return 4;
    gNoUnnamedFiles = std::getenv(kNoUnnamedFilesVariable) != nullptr;
    gMovie = std::filesystem::canonical(out).string();
    gFolder = std::filesystem::path(gMovie).parent_path().string();
    if (phase == KillPoint::kAfterFrames && killAfter < 0) Die();
    for (int i = 0; i < kFrames; ++i) {
        pixels = StampedFrame(i);
        frame.pixels = pixels.data();
        // A refusal on a disk that filled, then the close: it must fail too.
        if (QTSaveFrame(movie, &frame) != 1) return diskFills ? (QTSaveClose(movie) == 0 ? kFullDiskRefused : 9) : 5;
        if (own) {
            const std::vector<int16_t> block = SoundBlock(int64_t(i) * kSoundPerFrame, kSoundPerFrame);
            if (QTSaveAudio(movie, block.data(), int32_t(block.size() * 2)) != 1) {
                return diskFills ? (QTSaveClose(movie) == 0 ? kFullDiskRefused : 9) : 6;
            }
        }
        if (phase == KillPoint::kAfterFrames && i + 1 == killAfter) Die();
    }
    if (sound == "dub") {
        if (phase == KillPoint::kDuringDub) DieLater(delay);
        if (QTReadAudio(movie, source.c_str(), 0, 0) != 1) return 7;
    }
    if (phase == KillPoint::kDuringClose) DieLater(delay);
    if (phase == KillPoint::kDuringLayout) {
        gWrittenBefore = FilesOpenInTheFolder();
        gLayoutDeath = LayoutDeath(killAfter);
    }
    if (QTSaveClose(movie) == 1) return 0;
    return diskFills ? kFullDiskRefused : 8;
}

// kest_kill_tests --wave-host SOURCE OUT DEATH DELAY
//   Exports SOURCE's sound to OUT, dying at DEATH (a LayoutDeath) of the file
//   written beside OUT, or DELAY microseconds into QTWriteAudio (when not 0).
int RunWaveHost(int argc, char** argv) {
    if (argc < 6) return 2;
    const std::string source = argv[2], out = argv[3];
    const auto death = LayoutDeath(std::atoi(argv[4]));
    const int delay = std::atoi(argv[5]);
    QTMovieContext* movie = QTOpenMovie(source.c_str());
    if (movie == nullptr) return 3;
    gNoUnnamedFiles = std::getenv(kNoUnnamedFilesVariable) != nullptr;
    gFolder = std::filesystem::canonical(std::filesystem::path(out).parent_path()).string();
    gMovie = gFolder + "/" + std::filesystem::path(out).filename().string();
    if (delay > 0) DieLater(delay);
    gLayoutDeath = death;
    const int32_t written = QTWriteAudio(movie, out.c_str());
    gLayoutDeath = kNoLayoutDeath;
    QTCloseMovie(movie);
    return written == 1 ? 0 : 4;
}

// ---- what the killed writer left -------------------------------------------------

struct KillCase {
    const char* name;
    const char* codec;
    const char* sound;  // none, own, dub
    bool alpha;
    int keyFrameInterval;  // 1: every frame is one
    int diskBytes;         // a disk that fills a few fragments in (0: none)
};

constexpr KillCase kCases[] = {
    {"H264WithSound", "avc1", "own", false, 10, 500000},
    {"ProRes4444WithAlpha", "ap4h", "none", true, 1, 60000},
    {"DubbedPcm", "avc1", "dub", false, 10, 0},
};

// What a killed writer may lose, counted in the frames it had handed over:
// one fragment. The fragment it had open and the frames still on their way
// to the file (being made, or waiting behind one that is) make at most the
// writer's second, up to the next key frame, or the shortest fragment where
// that is longer (frames on their way stop a fragment from ending before
// it); a fragment just ended is with the system before what follows it
// makes more than that.
int MostFramesLost(const KillCase& movie) {
    using namespace kest::engine::movie_file;
    const double beyond = std::max(kShortestFragmentSeconds, movie.keyFrameInterval / kRate);
    return int(std::ceil((kFragmentSeconds + beyond) * kRate - 1e-9)) + kFramesBeyondAFragment;
}

// The most each case lost at any point, for the table's last lines.
std::map<std::string, int> gMostLost;

class KillTableSummary : public ::testing::Environment {
public:
    void TearDown() override {
        for (const KillCase& movie : kCases) {
            const auto lost = gMostLost.find(movie.name);
            if (lost == gMostLost.end()) continue;
            std::printf("    %-20s at worst lost %d frames (%.2f s), of at most %d\n", movie.name, lost->second,
                        lost->second / kRate, MostFramesLost(movie));
        }
    }
};

struct KillRow {
    const KillCase* movie;
    KillPoint point;
    bool noUnnamedFiles = false;  // the system refuses files without a name
};

std::string Describe(const KillPoint& point) {
    switch (point.phase) {
        case KillPoint::kAfterFrames:
            return point.frames < 0 ? "before the first frame" : "after frame " + std::to_string(point.frames);
        case KillPoint::kDuringDub:
            return std::to_string(point.delayMicroseconds) + " us into QTReadAudio";
        case KillPoint::kDuringClose:
            return std::to_string(point.delayMicroseconds) + " us into QTSaveClose";
        case KillPoint::kNever:
            return "never (closed whole)";
        case KillPoint::kDuringLayout:
            return point.frames == kFirstLayoutBytes    ? "laying out: first bytes"
                   : point.frames == kLayoutPartWritten ? "laying out: part written"
                                                        : "laying out: before switch";
        case KillPoint::kDiskFull:
            return "disk full at " + std::to_string(point.delayMicroseconds / 1000) + " KB";
    }
    return "";
}

std::vector<KillRow> KillRows() {
    std::vector<KillRow> rows;
    for (const KillCase& movie : kCases) {
        // Before any frame, within the first fragment, right after a fragment
        // ends (key frames every 10, so at 30 and 60), mid-fragment, near the end.
        for (int frames : {-1, 12, 31, 33, 47, 62, 99}) {
            rows.push_back({&movie, {KillPoint::kAfterFrames, frames, 0}});
        }
        if (std::string(movie.sound) == "dub") {
            for (int delay : {2000, 20000, 60000}) rows.push_back({&movie, {KillPoint::kDuringDub, 0, delay}});
            // A dub is laid out again in time order when the movie is finished.
            for (int death : {kFirstLayoutBytes, kLayoutPartWritten, kBeforeLayoutSwitch}) {
                rows.push_back({&movie, {KillPoint::kDuringLayout, death, 0}});
            }
        }
        for (int delay : {0, 300, 3000}) rows.push_back({&movie, {KillPoint::kDuringClose, 0, delay}});
        rows.push_back({&movie, {KillPoint::kNever, 0, 0}});
        // Where the system makes no files without a name, a dub is laid out
        // under a hidden name, which takes the movie's place all the same.
        if (std::string(movie.sound) == "dub") rows.push_back({&movie, {KillPoint::kNever, 0, 0}, true});
        if (movie.diskBytes > 0) rows.push_back({&movie, {KillPoint::kDiskFull, 0, movie.diskBytes}});
    }
    return rows;
}

std::string gSelf;  // this program, to run as the host

class KillTable : public ::testing::TestWithParam<KillRow> {};

std::vector<int> DecodedStamps(const std::string& path, bool alpha);

// qtmovie repair: a killed writer's file becomes a plain movie with the
// frames and sound ffmpeg read from it, to the byte; a movie closed whole is
// refused as one needing no repair, and so is a file with no whole fragment.
void CheckRepair(const std::string& killed, const std::string& repaired, int read, const std::vector<int>& stamps,
                 const std::vector<uint8_t>& sound, bool alpha) {
    // A writer killed during its close may have finished the file first.
    const bool closed = TopLevelAtoms(killed) == std::vector<std::string>{"ftyp", "wide", "mdat", "moov"};
    int status = 0;
    const std::string said = RunCommand(std::string(KEST_QTMOVIE) + " --library " + Quoted(KEST_QT_LIBRARY) +
                                            " repair " + Quoted(killed) + " " + Quoted(repaired) + " 2>&1",
                                        &status);
    if (closed || read == 0) {
        EXPECT_NE(status, 0) << said;
        EXPECT_NE(said.find(closed ? "already a finished movie" : "no frame or sound to recover"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(std::filesystem::exists(repaired));
        return;
    }
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(TopLevelAtoms(repaired), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
    EXPECT_EQ(DecodedStamps(repaired, alpha), stamps);
    if (!sound.empty()) {
        EXPECT_EQ(DecodeSound(repaired, "s16le"), sound);
    }
}

// The stamps of the frames ffmpeg decodes, in order.
std::vector<int> DecodedStamps(const std::string& path, bool alpha) {
    const std::vector<uint8_t> video = DecodeVideo(path, "bgra");
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    std::vector<int> stamps;
    for (size_t at = 0; at + frameBytes <= video.size(); at += frameBytes) {
        stamps.push_back(ReadStamp(video.data() + at, alpha));
    }
    return stamps;
}

TEST_P(KillTable, WhatReachedTheFileReadsBackInOrder) {
    const KillRow& row = GetParam();
    const KillCase& movie = *row.movie;
    ScratchFolder folder;
    const std::string out = folder.File("killed.mov");
    const std::string source = folder.File("source.wav");
    if (std::string(movie.sound) == "dub") WriteWave(source, 5);
    int status = 0;
    RunCommand(std::string(row.noUnnamedFiles ? kNoUnnamedFilesVariable + std::string("=1 ") : "") + Quoted(gSelf) +
                   " --host " + movie.codec + " " + movie.sound + " " + Quoted(out) + " " +
                   std::to_string(int(row.point.phase)) + " " + std::to_string(row.point.frames) + " " +
                   std::to_string(row.point.delayMicroseconds) + " " + Quoted(source),
               &status);
    const bool closed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool diskFilled = row.point.phase == KillPoint::kDiskFull;
    if (row.point.phase == KillPoint::kNever) {
        ASSERT_TRUE(closed) << "status " << status;
    } else if (diskFilled) {
        // A call refused, and the close: what reached the disk before is what is read.
        ASSERT_EQ(status, kFullDiskRefused);
    } else if (row.point.phase != KillPoint::kDuringClose && row.point.phase != KillPoint::kDuringDub) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    const int handed = row.point.phase == KillPoint::kAfterFrames ? std::max(row.point.frames, 0) : kFrames;
    // Nothing is left beside the movie: a new layout has no name until it is
    // whole, but for the instant between its name and its switch.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        if (name == "killed.mov" || name == "source.wav") continue;
        EXPECT_EQ(TopLevelAtoms(entry.path().string()), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}))
            << name << " is left beside the movie, and is no whole movie";
    }
    // Whenever the writer died, the file is a movie (of no frames, before the first fragment).
    int probed = 0;
    const std::string probe = RunCommand("ffprobe -v error " + Quoted(out) + " 2>&1", &probed);
    EXPECT_EQ(probed, 0) << probe;

    const std::vector<int> stamps = DecodedStamps(out, movie.alpha);
    const int read = int(stamps.size());
    for (int i = 0; i < read; ++i) ASSERT_EQ(stamps[size_t(i)], i) << "frame " << i;
    EXPECT_TRUE(!diskFilled || read > 0) << "nothing of a movie whose disk filled reads back";
    const int lost = diskFilled ? 0 : handed - read;
    if (diskFilled) {
        std::printf("    %-20s %-26s frames read %3d, all the file holds\n", movie.name, Describe(row.point).c_str(),
                    read);
    } else {
        std::printf("    %-20s %-28s frames handed %3d, read %3d, lost %3d (%.2f s)\n", movie.name,
                    (Describe(row.point) + (row.noUnnamedFiles ? ", named" : "")).c_str(), handed, read, lost,
                    lost / kRate);
        gMostLost[movie.name] = std::max(gMostLost[movie.name], lost);
    }
    EXPECT_GE(lost, 0);
    // A writer killed while the finished movie was laid out again leaves that
    // movie whole where it was; the new layout beside it had not taken its place.
    const bool finished = closed || row.point.phase == KillPoint::kDuringLayout;
    if (finished) {
        // A movie closed whole is a plain one: nothing of its fragments shows.
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(TopLevelAtoms(out), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
    }
    if (closed && std::string(movie.sound) == "dub") {
        // Laid out again, named or not: the sound taken in after the pictures lies among them.
        auto positions = [&](const char* stream) {
            std::istringstream lines(RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                                                " -show_entries packet=pos -of csv=p=0 " + Quoted(out)));
            std::vector<int64_t> at;
            for (std::string line; std::getline(lines, line);) at.push_back(std::atoll(line.c_str()));
            return at;
        };
        const std::vector<int64_t> pictures = positions("v:0"), sound = positions("a:0");
        ASSERT_FALSE(pictures.empty() || sound.empty());
        EXPECT_LT(*std::min_element(sound.begin(), sound.end()), *std::max_element(pictures.begin(), pictures.end()));
    }
    EXPECT_LE(lost, MostFramesLost(movie));

    // The library reads what ffmpeg reads.
    int32_t width = 0, height = 0, frames = 0, zero = 0;
    double rate = 0, unit = 0;
    const int32_t isMovie = QTIsMovieSequence(out.c_str(), &width, &height, &frames, &zero, &rate, &unit);
    if (read == 0) {
        EXPECT_EQ(isMovie, 0);
    } else {
        ASSERT_EQ(isMovie, 1);
        EXPECT_EQ(frames, read);
        EXPECT_EQ(width, kWidth);
        EXPECT_NEAR(rate, kRate, 0.01);
        QTMovieContext* reading = QTOpenMovie(out.c_str());
        ASSERT_NE(reading, nullptr);
        std::vector<uint8_t> last(size_t(kWidth) * kHeight * 4);
        QTFrame into{kWidth, kHeight, 0, last.data()};
        EXPECT_EQ(QTMovieGetFrame(reading, read - 1, &into), 1);
        EXPECT_EQ(ReadStamp(last.data(), movie.alpha), read - 1);
        QTCloseMovie(reading);
    }

    // Sound: exactly the samples from the first, as many as the frames read
    // have (own sound) or any whole prefix (a dub still being copied).
    std::vector<uint8_t> bytes;
    if (std::string(movie.sound) != "none" && read > 0) bytes = DecodeSound(out, "s16le");
    CheckRepair(out, folder.File("repaired.mov"), read, stamps, bytes, movie.alpha);
    if (std::string(movie.sound) == "none" || read == 0) return;
    const size_t samples = bytes.size() / 2;
    if (std::string(movie.sound) == "own") {
        // Where the disk filled, the last frame's sound may be the call refused.
        EXPECT_GE(samples / 2, size_t(read - (diskFilled ? 1 : 0)) * kSoundPerFrame);
    } else if (finished) {
        EXPECT_EQ(samples / 2, size_t(kSoundRate) * 5);
    }
    for (size_t i = 0; i < samples; ++i) {
        int16_t value = 0;
        std::memcpy(&value, &bytes[i * 2], 2);
        ASSERT_EQ(value, SoundSample(int64_t(i / 2), int(i % 2))) << "sample frame " << i / 2;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, KillTable, ::testing::ValuesIn(KillRows()),
                         [](const ::testing::TestParamInfo<KillRow>& info) {
                             const KillPoint& p = info.param.point;
                             std::string name = std::string(info.param.movie->name) + "_";
                             switch (p.phase) {
                                 case KillPoint::kAfterFrames:
                                     name += p.frames < 0 ? "BeforeFirstFrame" : "After" + std::to_string(p.frames);
                                     break;
                                 case KillPoint::kDuringDub:
                                     name += "Dub" + std::to_string(p.delayMicroseconds) + "us";
                                     break;
                                 case KillPoint::kDuringClose:
                                     name += "Close" + std::to_string(p.delayMicroseconds) + "us";
                                     break;
                                 case KillPoint::kNever:
                                     name += info.param.noUnnamedFiles ? "NeverWithoutUnnamedFiles" : "Never";
                                     break;
                                 case KillPoint::kDuringLayout:
                                     name += "Layout" + std::to_string(p.frames);
                                     break;
                                 case KillPoint::kDiskFull:
                                     name += "DiskFull";
                                     break;
                             }
                             return name;
                         });

// Players no one here wrote read a killed writer's file to its last whole
// fragment, each frame the right one: GStreamer's demuxer and mpv, beside
// ffmpeg (whose count is the fragments' frames: the table above checks them).
TEST(KilledFileReaders, ReadToTheLastWholeFragment) {
    ScratchFolder folder;
    const std::string out = folder.File("killed.mov");
    RunCommand(Quoted(gSelf) + " --host avc1 own " + Quoted(out) + " 0 62 0");
    const std::vector<int> byFfmpeg = DecodedStamps(out, false);
    ASSERT_GT(byFfmpeg.size(), 0u);
    auto stampsOf = [](const std::vector<uint8_t>& video) {
        const size_t frameBytes = size_t(kWidth) * kHeight * 4;
        std::vector<int> stamps;
        for (size_t at = 0; at + frameBytes <= video.size(); at += frameBytes) {
            stamps.push_back(ReadStamp(video.data() + at, false));
        }
        return stamps;
    };
    const std::string raw = folder.File("gst.bgra");
    const std::string gst = RunCommand("gst-launch-1.0 -q filesrc location=" + Quoted(out) +
                                       " ! qtdemux ! decodebin ! videoconvert ! video/x-raw,format=BGRA ! filesink "
                                       "location=" + Quoted(raw) + " 2>&1");
    EXPECT_EQ(stampsOf(kest::testing::ReadWholeFile(raw)), byFfmpeg) << "GStreamer: " << gst;
    const std::string images = folder.File("mpv");
    const std::string mpv = RunCommand("timeout 60 mpv --no-config --really-quiet --ao=null --vo=image "
                                       "--vo-image-format=png --vo-image-outdir=" + Quoted(images) + " " +
                                       Quoted(out) + " 2>&1");
    EXPECT_EQ(stampsOf(DecodeVideo(images + "/%08d.png", "bgra")), byFfmpeg) << "mpv: " << mpv;
    std::printf("    killed after 62 frames: ffmpeg, GStreamer and mpv each read frames 0 to %zu\n",
                byFfmpeg.size() - 1);
}

// A writer replacing a movie, killed: the old movie is untouched, byte for
// byte, and the new one is beside it, readable up to its last fragment; a
// writer that closes puts the new one in the old one's place. The new movie
// has its own sound, or sound taken in after its pictures: that one is laid
// out again in time order at its close, beside the movie it was written as.
struct ReplaceRow {
    const char* sound;  // own or dub
    KillPoint point;
};

class ReplacingKilled : public ::testing::TestWithParam<ReplaceRow> {};

TEST_P(ReplacingKilled, LeavesTheOldMovieWhole) {
    const ReplaceRow& row = GetParam();
    const KillPoint& point = row.point;
    ScratchFolder folder, sources;
    const std::string out = folder.File("movie.mov");
    const std::string source = sources.File("source.wav");
    WriteWave(source, 5);
    auto host = [&](const char* sound, const KillPoint& at) {
        RunCommand(Quoted(gSelf) + " --host avc1 " + sound + " " + Quoted(out) + " " + std::to_string(int(at.phase)) +
                   " " + std::to_string(at.frames) + " " + std::to_string(at.delayMicroseconds) + " " +
                   Quoted(source));
    };
    host("own", KillPoint{KillPoint::kAfterFrames, 60, 0});  // the old movie: killed, so fragmented and shorter
    const std::vector<uint8_t> old = kest::testing::ReadWholeFile(out);
    ASSERT_FALSE(old.empty());
    host(row.sound, point);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path() != out) beside.push_back(entry.path().string());
    }
    if (point.phase == KillPoint::kNever) {
        EXPECT_TRUE(beside.empty());
        EXPECT_EQ(DecodedStamps(out, false).size(), size_t(kFrames));
        return;
    }
    EXPECT_EQ(kest::testing::ReadWholeFile(out), old);
    ASSERT_EQ(beside.size(), 1u);
    const std::vector<int> stamps = DecodedStamps(beside[0], false);
    for (size_t i = 0; i < stamps.size(); ++i) ASSERT_EQ(stamps[i], int(i));
    if (point.phase == KillPoint::kDuringLayout) {
        // Killed while laid out again: beside is the new movie finished as
        // it was written (the new layout had no name yet), whole.
        EXPECT_EQ(TopLevelAtoms(beside[0]), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
        EXPECT_EQ(stamps.size(), size_t(kFrames));
        EXPECT_EQ(DecodeSound(beside[0], "s16le").size(), size_t(kSoundRate) * 5 * 4);
    }
    std::printf("    replacing, killed %-26s the new movie beside holds %zu frames\n", Describe(point).c_str(),
                stamps.size());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReplacingKilled,
    ::testing::Values(ReplaceRow{"own", {KillPoint::kAfterFrames, -1, 0}},
                      ReplaceRow{"own", {KillPoint::kAfterFrames, 62, 0}},
                      ReplaceRow{"own", {KillPoint::kNever, 0, 0}},
                      ReplaceRow{"dub", {KillPoint::kDuringLayout, kFirstLayoutBytes, 0}},
                      ReplaceRow{"dub", {KillPoint::kDuringLayout, kLayoutPartWritten, 0}},
                      ReplaceRow{"dub", {KillPoint::kDuringLayout, kBeforeLayoutSwitch, 0}},
                      ReplaceRow{"dub", {KillPoint::kNever, 0, 0}}));

// Where the system makes no files without a name, a movie killed while laid
// out again leaves the new layout, part written, under a hidden name beside
// it. The next writer in that folder removes it, and only such files whose
// writer is gone: not one a live writer holds, nor a file of other bytes
// that has a name like it.
TEST(AbandonedLayouts, TheNextWriterInTheFolderRemovesOnlyThoseOfAWriterGone) {
    ScratchFolder folder, sources;
    const std::string movie = folder.File("movie.mov");
    const std::string source = sources.File("source.wav");
    WriteWave(source, 5);
    auto host = [&](const std::string& out, const char* sound, const KillPoint& at, bool named) {
        int status = 0;
        RunCommand(std::string(named ? kNoUnnamedFilesVariable + std::string("=1 ") : "") + Quoted(gSelf) +
                       " --host avc1 " + sound + " " + Quoted(out) + " " + std::to_string(int(at.phase)) + " " +
                       std::to_string(at.frames) + " " + std::to_string(at.delayMicroseconds) + " " + Quoted(source),
                   &status);
        return status;
    };
    auto hidden = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".kq-", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const int killed = host(movie, "dub", {KillPoint::kDuringLayout, kLayoutPartWritten, 0}, true);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "status " << killed;
    const std::vector<std::string> left = hidden();
    ASSERT_EQ(left.size(), 1u);
    const std::vector<uint8_t> movieBytes = kest::testing::ReadWholeFile(movie);
    // A copy of it that a live writer holds, and a file of other bytes by such a name.
    const std::string held = folder.File(".kq-00000000000000aa.tmp");
    std::filesystem::copy_file(folder.File(left[0]), held);
    const int holding = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holding, 0);
    ASSERT_EQ(::flock(holding, LOCK_EX | LOCK_NB), 0);
    const std::string other = folder.File(".kq-00000000000000bb.tmp");
    const std::string otherText = "not a movie of ours";
    RunCommand("printf '" + otherText + "' > " + Quoted(other));

    ASSERT_EQ(host(folder.File("next.mov"), "own", {KillPoint::kNever, 0, 0}, false), 0);
    EXPECT_EQ(hidden(), (std::vector<std::string>{".kq-00000000000000aa.tmp", ".kq-00000000000000bb.tmp"}));
    EXPECT_EQ(kest::testing::ReadWholeFile(movie), movieBytes);
    EXPECT_EQ(kest::testing::ReadWholeFile(other), std::vector<uint8_t>(otherText.begin(), otherText.end()));
    // Once its writer is gone, the held one goes with the next writer too.
    ::close(holding);
    ASSERT_EQ(host(folder.File("next.mov"), "own", {KillPoint::kNever, 0, 0}, false), 0);
    EXPECT_EQ(hidden(), (std::vector<std::string>{".kq-00000000000000bb.tmp"}));
    EXPECT_EQ(DecodedStamps(folder.File("next.mov"), false).size(), size_t(kFrames));
}

// ---- a WAVE export killed --------------------------------------------------------

// A minute of stereo sound: some 11 MB of WAVE, long enough to die within.
constexpr int kWaveSeconds = 60;

struct WaveKillRow {
    const char* name;
    LayoutDeath death;
    int delayMicroseconds;  // 0: none
    bool existing;          // a file is at the target already
    bool noUnnamedFiles;    // the system refuses files without a name
};

constexpr WaveKillRow kWaveRows[] = {
    {"FirstBytes", kFirstLayoutBytes, 0, true, false},
    {"PartWritten", kLayoutPartWritten, 0, true, false},
    {"PartWrittenOfANewFile", kLayoutPartWritten, 0, false, false},
    {"BeforeTheSwitch", kBeforeLayoutSwitch, 0, true, false},
    {"After2ms", kNoLayoutDeath, 2000, true, false},
    {"After20ms", kNoLayoutDeath, 20000, true, false},
    {"Never", kNoLayoutDeath, 0, true, false},
    {"NeverWithoutUnnamedFiles", kNoLayoutDeath, 0, true, true},
    // Where the system makes no files without a name, the export is written
    // under a hidden one: killed, it leaves that beside the target.
    {"PartWrittenWithoutUnnamedFiles", kLayoutPartWritten, 0, true, true},
};

class WaveExportKilled : public ::testing::TestWithParam<WaveKillRow> {
protected:
    // The source, a WAVE file itself: the export of its sound is the same bytes.
    static void SetUpTestSuite() {
        sources_ = new ScratchFolder;
        WriteWave(Source(), kWaveSeconds);
    }
    static void TearDownTestSuite() {
        delete sources_;
        sources_ = nullptr;
    }
    static std::string Source() { return sources_->File("source.wav"); }

    static ScratchFolder* sources_;
};

ScratchFolder* WaveExportKilled::sources_ = nullptr;

TEST_P(WaveExportKilled, LeavesNothingBesideAndTheTargetAsItWas) {
    const WaveKillRow& row = GetParam();
    ScratchFolder folder;
    const std::string out = folder.File("sound.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    if (row.existing) {
        RunCommand("printf old > " + Quoted(out) + " && chmod 640 " + Quoted(out));
    }
    int status = 0;
    RunCommand(std::string(row.noUnnamedFiles ? kNoUnnamedFilesVariable + std::string("=1 ") : "") + Quoted(gSelf) +
                   " --wave-host " + Quoted(Source()) + " " + Quoted(out) + " " + std::to_string(int(row.death)) +
                   " " + std::to_string(row.delayMicroseconds),
               &status);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (row.death != kNoLayoutDeath) {
        ASSERT_TRUE(killed) << "status " << status;
    } else if (row.delayMicroseconds == 0) {
        ASSERT_TRUE(finished) << "status " << status;
    } else {
        ASSERT_TRUE(killed || finished) << "status " << status;  // the export may be done before the kill
    }
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path() != out) beside.push_back(entry.path().filename().string());
    }
    // A kill timed to land at the end may come in the instant between the
    // whole export taking a hidden name and that name going over the target:
    // the whole export is then left under the hidden name.
    const bool killedBetweenNames = killed && row.delayMicroseconds != 0 && beside.size() == 1 &&
                                    beside[0].rfind(".kq-", 0) == 0 &&
                                    kest::testing::ReadWholeFile(folder.File(beside[0])) ==
                                        kest::testing::ReadWholeFile(Source());
    if ((killed && row.noUnnamedFiles) || killedBetweenNames) {
        ASSERT_EQ(beside.size(), 1u);
        EXPECT_EQ(beside[0].rfind(".kq-", 0), 0u) << beside[0];
    } else {
        EXPECT_TRUE(beside.empty()) << beside.size() << " left beside the target, the first " << beside[0];
    }
    // Or, timed to land at the end, after the export took the target's
    // place: that is then the whole export.
    const bool killedInPlace = killed && row.delayMicroseconds != 0 && beside.empty() &&
                               kest::testing::ReadWholeFile(out) == kest::testing::ReadWholeFile(Source());
    if (killed && !killedInPlace) {
        if (row.existing) {
            EXPECT_EQ(kest::testing::ReadWholeFile(out), old);
        } else {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    } else {
        EXPECT_EQ(kest::testing::ReadWholeFile(out), kest::testing::ReadWholeFile(Source()));
    }
    if (row.existing) {
        struct stat info {};
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    std::printf("    WAVE export %-32s %s\n", row.name, killed ? "killed" : "finished");
}

INSTANTIATE_TEST_SUITE_P(Exports, WaveExportKilled, ::testing::ValuesIn(kWaveRows),
                         [](const ::testing::TestParamInfo<WaveKillRow>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return RunHost(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--wave-host") return RunWaveHost(argc, argv);
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    gSelf = length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new KillTableSummary);
    return RUN_ALL_TESTS();
}
