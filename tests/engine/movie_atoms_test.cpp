// The movie atom's 32/64-bit choices (co64 for chunk offsets, version-1
// movie, track and media headers and edit lists, empty edits at the end left
// out) from movie records built in memory with offsets and durations past 32
// bits: read back by the engine's own bounded parser and, from a sparse file
// with the chunks where the record says, by ffprobe. No gigabytes are written.
// And the bytes of one tiny movie, hashed: any change to what the writer
// writes shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "engine/import/movie_header.h"
#include "engine/memory/handles.h"
#include "engine/movie_file/movie_atoms.h"
#include "quicktime/dispatcher.h"
#include "support/media_tools.h"

namespace {

// The MD5 of the tiny movie of TinyMovieFile.HasTheBytesItHad, whole. A change to what the
// writer writes changes it on purpose: check the new file (ffprobe, the movie tests), then
// put here the hash the failing test prints, in the same commit as the change.
constexpr const char* kTinyMovieMd5 = "ab7d7a5cb3ecad0461f92ec37284b816";

using kest::engine::import::MovieHeader;
using kest::engine::import::ParseMovieAtomBody;
using kest::engine::movie::Edit;
using kest::engine::movie_file::AtomBuffer;
using kest::engine::movie_file::WriteMoov;
using namespace kest::testing;

constexpr int kSide = 16;
constexpr uint32_t kSampleSize = kSide * kSide * 3;  // 'raw ' 24-bit pictures
constexpr int64_t kFirstChunk = 36;                   // after a 20-byte ftyp and a 16-byte mdat header
constexpr TimeScale kScale = 600;                     // the movie's and the media's
constexpr int64_t k4GiB = int64_t(1) << 32;

struct PlanCase {
    const char* name;
    uint64_t creationTime;  // the movie's, the track's and the media's
    int64_t secondChunk;    // where the second of the two chunks of two samples lies
    uint32_t sampleDuration;
    std::vector<Edit> edits;
    // What must be written.
    bool co64;
    bool longMvhd;
    bool longTkhd;
    bool longMdhd;
    bool longElst;
    std::vector<Edit> editsWritten;
};

constexpr uint64_t kTime = 3'800'000'000;  // 2024 in 1904 seconds: fits 32 bits unsigned
const Edit kWhole{4 * 20, 0, fixed1};

const PlanCase kCases[] = {
    {"EverythingIn32Bits", kTime, 1 << 20, 20, {kWhole}, false, false, false, false, false, {kWhole}},
    {"ChunkAtTheLast32BitOffset", kTime, k4GiB - 1, 20, {kWhole}, false, false, false, false, false, {kWhole}},
    {"ChunkPast4GiB", kTime, k4GiB, 20, {kWhole}, true, false, false, false, false, {kWhole}},
    {"ChunkFarPast4GiB", kTime, 5 * k4GiB + 12345, 20, {kWhole}, true, false, false, false, false, {kWhole}},
    // Media units past 32 bits; the track shows only its first second.
    {"MediaPast32Bits", kTime, 1 << 20, 0x50000000, {{600, 0, fixed1}}, false, false, false, true, false,
     {{600, 0, fixed1}}},
    {"EditPast32Bits", kTime, 1 << 20, 20, {{k4GiB, 0, fixed1}}, false, true, true, false, true,
     {{k4GiB, 0, fixed1}}},
    {"EditMediaTimePastSigned32Bits", kTime, 1 << 20, 0x40000000, {{600, int64_t(1) << 31, fixed1}}, false,
     false, false, true, true, {{600, int64_t(1) << 31, fixed1}}},
    {"TrailingEmptyEditLeftOut", kTime, 1 << 20, 20, {kWhole, {8 * k4GiB, -1, fixed1}}, false, false, false,
     false, false, {kWhole}},
    {"LeadingEmptyEditKept", kTime, 1 << 20, 20, {{k4GiB, -1, fixed1}, kWhole}, false, true, true, false, true,
     {{k4GiB, -1, fixed1}, kWhole}},
    {"CreationTimePast32Bits", k4GiB + 7, 1 << 20, 20, {kWhole}, false, true, true, true, false, {kWhole}},
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

std::unique_ptr<MovieRecord> MakeMovie(const PlanCase& c) {
    auto movie = std::make_unique<MovieRecord>();
    movie->timeScale = kScale;
    movie->creationTime = movie->modificationTime = c.creationTime;
    movie->nextTrackId = 2;
    auto track = std::make_unique<TrackRecord>();
    track->movie = movie.get();
    track->id = 1;
    track->width = kSide << 16;
    track->height = kSide << 16;
    track->creationTime = track->modificationTime = c.creationTime;
    track->edits = c.edits;
    auto media = std::make_unique<MediaRecord>();
    media->track = track.get();
    media->mediaType = VideoMediaType;
    media->timeScale = kScale;
    media->creationTime = media->modificationTime = c.creationTime;
    media->samples.Append(2, kSampleSize, c.sampleDuration, true, 1, kFirstChunk, false);
    media->samples.Append(2, kSampleSize, c.sampleDuration, true, 1, c.secondChunk, false);
    track->media = std::move(media);
    movie->tracks.push_back(std::move(track));
    return movie;
}

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The atom at the end of `path` under the moov atom at `moov`, whole; empty when there is none.
std::vector<uint8_t> FindAtom(const std::vector<uint8_t>& moov, std::initializer_list<const char*> path) {
    size_t begin = 8, end = moov.size();
    for (const char* type : path) {
        bool found = false;
        for (size_t at = begin; at + 8 <= end;) {
            const uint32_t size = Big32(&moov[at]);
            if (size < 8 || at + size > end) return {};
            if (Big32(&moov[at + 4]) == FourCC(*reinterpret_cast<const char(*)[5]>(type))) {
                begin = at + 8;
                end = at + size;
                found = true;
                break;
            }
            at += size;
        }
        if (!found) return {};
    }
    return std::vector<uint8_t>(moov.begin() + std::ptrdiff_t(begin - 8), moov.begin() + std::ptrdiff_t(end));
}

int VersionOf(const std::vector<uint8_t>& atom) { return atom.size() > 8 ? atom[8] : -1; }

void PutBig(std::ostream& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.put(char(uint8_t(value >> (8 * i))));
}

// ftyp, a 64-bit mdat reaching to the movie atom, the movie atom after the last chunk; the
// chunks' bytes are the file's holes (zeros), which ffprobe reads as they are.
void WriteSparseMovie(const std::string& path, const std::vector<uint8_t>& moov, int64_t moovAt) {
    std::ofstream out(path, std::ios::binary);
    PutBig(out, 20, 4);
    out.write("ftypqt  \0\0\0\0qt  ", 16);
    PutBig(out, 1, 4);
    out.write("mdat", 4);
    PutBig(out, uint64_t(moovAt - 20), 8);
    out.seekp(moovAt);
    out.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

class MoviePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MoviePlan, ChoosesEachFormAndReadsBack) {
    const PlanCase& c = GetParam();
    const auto movie = MakeMovie(c);
    AtomBuffer buffer;
    WriteMoov(buffer, *movie);
    const std::vector<uint8_t>& moov = buffer.Data();

    EXPECT_EQ(!FindAtom(moov, {"trak", "mdia", "minf", "stbl", "co64"}).empty(), c.co64);
    EXPECT_EQ(!FindAtom(moov, {"trak", "mdia", "minf", "stbl", "stco"}).empty(), !c.co64);
    EXPECT_EQ(VersionOf(FindAtom(moov, {"mvhd"})), c.longMvhd ? 1 : 0);
    EXPECT_EQ(VersionOf(FindAtom(moov, {"trak", "tkhd"})), c.longTkhd ? 1 : 0);
    EXPECT_EQ(VersionOf(FindAtom(moov, {"trak", "mdia", "mdhd"})), c.longMdhd ? 1 : 0);
    EXPECT_EQ(VersionOf(FindAtom(moov, {"trak", "edts", "elst"})), c.longElst ? 1 : 0);

    int64_t trackDuration = 0;
    for (const Edit& edit : c.editsWritten) trackDuration += edit.trackDuration;
    const int64_t mediaDuration = 4 * int64_t(c.sampleDuration);

    // The engine's reader.
    const std::optional<MovieHeader> header = ParseMovieAtomBody(moov.data() + 8, moov.size() - 8);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->timeScale, kScale);
    EXPECT_EQ(header->duration, trackDuration);
    ASSERT_EQ(header->tracks.size(), 1u);
    const auto& track = header->tracks[0];
    EXPECT_EQ(track.width, kSide << 16);
    EXPECT_EQ(track.height, kSide << 16);
    EXPECT_EQ(track.mediaTimeScale, kScale);
    EXPECT_EQ(track.mediaDuration, mediaDuration);
    ASSERT_EQ(track.edits.size(), c.editsWritten.size());
    for (size_t i = 0; i < track.edits.size(); ++i) {
        EXPECT_EQ(track.edits[i].trackDuration, c.editsWritten[i].trackDuration) << i;
        EXPECT_EQ(track.edits[i].mediaTime, c.editsWritten[i].mediaTime) << i;
    }

    // ffprobe, on a file as large as the offsets say (a sparse one: it takes no disk).
    ScratchFolder folder;
    const std::string path = folder.File("plan.mov");
    WriteSparseMovie(path, moov, c.secondChunk + 2 * kSampleSize);
    // The media as its sample table has it, not as the edits show it.
    const auto probe = [&](const std::string& entries) {
        int status = 0;
        const std::string out = RunCommand("ffprobe -v error -ignore_editlist 1 -select_streams v:0 -show_entries " +
                                           entries + " -of csv=p=0 " + Quoted(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return Lines(out);
    };
    const std::vector<int64_t> positions{kFirstChunk, kFirstChunk + kSampleSize, c.secondChunk,
                                         c.secondChunk + kSampleSize};
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.push_back(std::to_string(int64_t(i) * c.sampleDuration) + "," + std::to_string(c.sampleDuration) +
                           "," + std::to_string(positions[size_t(i)]));
    }
    EXPECT_EQ(probe("packet=pts,duration,pos"), expected);
    EXPECT_EQ(probe("stream=duration_ts"), std::vector<std::string>{std::to_string(mediaDuration)});
    const double seconds = std::stod(Probe(path, "", "format=duration"));
    EXPECT_NEAR(seconds, double(trackDuration) / kScale, 1e-3 * double(trackDuration) / kScale);
}

INSTANTIATE_TEST_SUITE_P(MovieAtoms, MoviePlan, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the bytes of one tiny movie ---------------------------------------------------------

const QuickTimeDispatcher& qt = EngineDispatcher();

uint64_t FixedClock() { return 3'900'000'000; }

kest::engine::OwnedHandle HandleOf(const void* bytes, size_t size) {
    kest::engine::OwnedHandle handle(kest::engine::NewHandle(int32_t(size)));
    kest::engine::SetHandleBytes(handle.get(), bytes, int32_t(size));
    return handle;
}

std::string Md5Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string hex;
    for (const uint8_t byte : digest) {
        constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Three 'raw ' pictures (the second and third not key frames) and a second of 8 kHz sound in
// four blocks, made of counting bytes, through the engine's operations as a host's movie is.
TEST(TinyMovieFile, HasTheBytesItHad) {
    kest::engine::movie::SetMacClock(&FixedClock);
    ScratchFolder folder;
    const std::string path = folder.File("tiny.mov");
    FSSpec spec{};
    qt.NativePathNameToFSSpec(path.c_str(), &spec, 0);  // fnfErr: the file is yet to be made
    int16_t refNum = 0;
    Movie movie = nullptr;
    ASSERT_EQ(qt.CreateMovieFile(&spec, kMovieCreator, smSystemScript,
                                 createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie),
              noErr);

    ImageDescription image{};
    image.idSize = sizeof image;
    image.cType = FourCC("raw ");
    image.dataRefIndex = 1;
    image.width = 4;
    image.height = 2;
    image.hRes = image.vRes = 72 << 16;
    image.frameCount = 1;
    image.depth = 24;
    image.clutID = -1;
    SoundDescription sound{};
    sound.descSize = 36;
    sound.dataFormat = FourCC("twos");
    sound.dataRefIndex = 1;
    sound.numChannels = 1;
    sound.sampleSize = 16;
    sound.sampleRate = 8000u << 16;
    const auto imageHandle = HandleOf(&image, sizeof image);
    const auto soundHandle = HandleOf(&sound, 36);

    Track video = qt.NewMovieTrack(movie, 4 << 16, 2 << 16, 0);
    Media pictures = qt.NewTrackMedia(video, VideoMediaType, 600, nullptr, 0);
    Track voice = qt.NewMovieTrack(movie, 0, 0, kFullVolume);
    Media samples = qt.NewTrackMedia(voice, SoundMediaType, 8000, nullptr, 0);
    ASSERT_EQ(qt.BeginMediaEdits(pictures), noErr);
    ASSERT_EQ(qt.BeginMediaEdits(samples), noErr);
    std::vector<uint8_t> bytes(4000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
    for (int i = 0; i < 4; ++i) {
        if (i < 3) {
            const auto picture = HandleOf(bytes.data() + i * 24, 24);
            ASSERT_EQ(qt.AddMediaSample(pictures, picture.get(), 0, 24, 200, imageHandle.get(), 1,
                                        i == 0 ? 0 : mediaSampleNotSync, nullptr),
                      noErr);
        }
        const auto block = HandleOf(bytes.data() + i * 1000, 1000);
        ASSERT_EQ(qt.AddMediaSample(samples, block.get(), 0, 1000, 1, soundHandle.get(), 500, 0, nullptr), noErr);
    }
    for (const auto& [track, media] : {std::pair{video, pictures}, std::pair{voice, samples}}) {
        ASSERT_EQ(qt.EndMediaEdits(media), noErr);
        ASSERT_EQ(qt.InsertMediaIntoTrack(track, 0, 0, qt.GetMediaDuration(media), fixed1), noErr);
    }
    int16_t resId = 0;
    ASSERT_EQ(qt.AddMovieResource(movie, refNum, &resId, nullptr), noErr);
    ASSERT_EQ(qt.CloseMovieFile(refNum), noErr);
    qt.DisposeMovie(movie);
    kest::engine::movie::SetMacClock(nullptr);

    EXPECT_EQ(Probe(path, "", "stream=codec_tag_string,nb_frames"), "raw \n3\ntwos\n2000");
    EXPECT_EQ(Md5Of(path), kTinyMovieMd5) << "if the writer's bytes changed on purpose, see kTinyMovieMd5";
}

}  // namespace
