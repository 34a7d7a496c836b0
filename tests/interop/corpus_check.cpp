// Reads each movie given through the library's exports, as a host would, and
// compares what it says and draws with ffmpeg's own decoding of the file:
// the probe's size and frame count, then every frame, once in order and once
// shuffled, and the sound QTWriteAudio writes. One line a file:
//
//   name  WxH  frames/ffmpeg's  matched/ffmpeg's  [what differed]
//
// ffmpeg decodes with every frame passed through as shown (no rate made up),
// the rotation applied, and the colour matrix and range the library uses for
// that stream (its own tags; BT.601 below 720 lines and BT.709 from 720 up
// when it has none), since ffmpeg's command line assumes BT.601 for untagged
// pictures of any size; the conversion ends in BGRA, as the library's does.
//
// usage: corpus_check LIBRARY [--quiet] MOVIE...
// Exit status 0 when every movie matched, 1 otherwise.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kest_qt_loader.h"
#include "support/media_tools.h"

namespace {

using kest::testing::DecoderOptionsLikeOurs;
using kest::testing::Probe;
using kest::testing::Quoted;
using kest::testing::RunCommand;

// A picture as ffmpeg decoded it: BGRA, rows of width × 4 bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

// What ffmpeg's scale filter calls the matrix the library uses for the stream.
std::string MatrixFor(const std::string& colourSpace, int height) {
    if (colourSpace == "bt709") return "bt709";
    if (colourSpace == "fcc") return "fcc";
    if (colourSpace == "bt470bg") return "bt470bg";
    if (colourSpace == "smpte170m") return "smpte170m";
    if (colourSpace == "smpte240m") return "smpte240m";
    if (colourSpace == "bt2020nc" || colourSpace == "bt2020c") return "bt2020";
    return height >= 720 ? "bt709" : "bt601";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Pixel formats that hold RGB (or a palette of it): no conversion of colour
// between the file and the host, so the pictures must agree exactly.
bool HoldsRgb(const std::string& format) {
    static const char* const kRgb[] = {"rgb", "bgr", "argb", "abgr", "pal8", "gbr", "0rgb", "rgb0", "bgr0", "0bgr"};
    for (const char* prefix : kRgb) {
        if (format.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Reads PAM pictures (ffmpeg's image pipe) from the decoded stream: each has
// a header saying its size, so turned pictures come out at their turned size.
std::vector<Picture> DecodeWithFfmpeg(const std::string& path, const std::string& filter) {
    const std::string command = "ffmpeg -v error -nostdin " + DecoderOptionsLikeOurs(path) + "-i " + Quoted(path) +
                                " -map 0:v:0 -fps_mode passthrough -vf " + Quoted(filter) +
                                " -f image2pipe -c:v pam -pix_fmt rgba - 2>/dev/null";
    int status = 0;
    const std::string bytes = RunCommand(command, &status);
    std::vector<Picture> pictures;
    if (status != 0) return pictures;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find("ENDHDR\n", at);
        if (end == std::string::npos) break;
        Picture picture;
        for (const std::string& line : Lines(bytes.substr(at, end - at))) {
            if (line.rfind("WIDTH ", 0) == 0) picture.width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT ", 0) == 0) picture.height = std::atoi(line.c_str() + 7);
        }
        at = end + 7;
        const size_t size = size_t(picture.width) * size_t(picture.height) * 4;
        if (picture.width <= 0 || picture.height <= 0 || bytes.size() - at < size) break;
        picture.bgra.assign(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + size));
        for (size_t p = 0; p < size; p += 4) std::swap(picture.bgra[p], picture.bgra[p + 2]);
        at += size;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

struct Verdict {
    std::string name;
    int width = 0, height = 0, frames = 0;    // what the library's probe said
    int refWidth = 0, refHeight = 0, refFrames = 0;
    int matched = 0;
    std::vector<std::string> faults;
};

// The largest difference of any byte; the first frame differing is named by the caller.
int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// Sample values of little-endian PCM, `width` bytes each (8-bit unsigned, wider signed).
std::vector<int32_t> Samples(const std::string& bytes, size_t width) {
    std::vector<int32_t> samples(width == 0 ? 0 : bytes.size() / width);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + i * width;
        uint32_t value = 0;
        for (size_t b = 0; b < width; ++b) value |= uint32_t(at[b]) << (8 * b);
        if (width == 1) {
            samples[i] = int32_t(value) - 128;
        } else {
            const int shift = int(32 - 8 * width);
            samples[i] = int32_t(value << shift) >> shift;
        }
    }
    return samples;
}

// What a WAVE file's format chunk says and the bytes of its data chunk.
struct Wave {
    int channels = 0, rate = 0, bits = 0;
    std::string data;
};

uint32_t Little(const std::string& bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t b = 0; b < width && at + b < bytes.size(); ++b) value |= uint32_t(uint8_t(bytes[at + b])) << (8 * b);
    return value;
}

Wave ReadWave(const std::string& path) {
    Wave wave;
    const std::vector<uint8_t> file = kest::testing::ReadWholeFile(path);
    const std::string bytes(file.begin(), file.end());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return wave;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = std::min<size_t>(Little(bytes, at + 4, 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            wave.channels = int(Little(bytes, at + 10, 2));
            wave.rate = int(Little(bytes, at + 12, 4));
            wave.bits = int(Little(bytes, at + 22, 2));
        } else if (id == "data") {
            wave.data = bytes.substr(at + 8, size);
        }
        at += 8 + size + (size & 1);
    }
    return wave;
}

// key=value lines ffprobe gives, one map a stream.
std::vector<std::map<std::string, std::string>> StreamEntries(const std::string& path, const std::string& stream,
                                                              const std::string& fields) {
    std::vector<std::map<std::string, std::string>> streams;
    const std::string text = RunCommand("ffprobe -v error " + (stream.empty() ? "" : "-select_streams " + stream) +
                                        " -show_entries stream=" + fields + " -of default=nw=0 " + Quoted(path) +
                                        " 2>/dev/null");
    for (const std::string& line : Lines(text)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !streams.empty()) {
            streams.back()[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return streams;
}

// The movie's sound through QTWriteAudio against ffmpeg's decoding of the
// file in the WAVE file's own sample format, from the movie's start (sound
// that starts after the file's first stream, as VLC's does, after silence):
// the same rate and channels, the same count of sample frames and the same
// values, sample for sample (both decode with FFmpeg's decoders, and round
// floats to integers alike). Empty when they agree.
std::string CheckSound(const kest::LoadedExports& library, QTMovieContext* movie, const std::string& path,
                       const std::map<std::string, std::string>& sound, const std::string& folder) {
    const std::string wavePath = folder + "/sound.wav";
    if (library.WriteAudio(movie, wavePath.c_str()) != 1) return "sound not written";
    const Wave wave = ReadWave(wavePath);
    std::remove(wavePath.c_str());
    static const char* const kRaw[] = {"", "u8", "s16le", "s24le", "s32le"};
    if (wave.channels <= 0 || wave.bits % 8 != 0 || wave.bits < 8 || wave.bits > 32) return "sound not PCM WAVE";
    if (std::to_string(wave.rate) != sound.at("sample_rate") || std::to_string(wave.channels) != sound.at("channels")) {
        return "sound's rate or channels";
    }
    const size_t width = size_t(wave.bits / 8);
    const std::vector<int32_t> ours = Samples(wave.data, width);
    int status = 0;
    std::vector<int32_t> theirs = Samples(RunCommand("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0:a:0 -f " +
                                                         kRaw[width] + " - 2>/dev/null",
                                                     &status),
                                          width);
    if (status != 0 || theirs.empty()) return "ffmpeg decodes no sound";
    // Sound that starts after the file's first stream plays after silence.
    double earliest = 1e300;
    for (const auto& stream : StreamEntries(path, "", "start_time")) {
        const auto time = stream.find("start_time");
        if (time != stream.end() && time->second != "N/A") earliest = std::min(earliest, std::atof(time->second.c_str()));
    }
    const double start = std::atof(sound.at("start_time").c_str());
    const long long lead = earliest < start ? std::llround((start - earliest) * wave.rate) : 0;
    theirs.insert(theirs.begin(), size_t(lead) * size_t(wave.channels), 0);
    size_t firstBad = SIZE_MAX;
    int64_t largest = 0;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        const int64_t difference = std::abs(int64_t(ours[i]) - int64_t(theirs[i]));
        if (difference != 0 && firstBad == SIZE_MAX) firstBad = i;
        largest = std::max(largest, difference);
    }
    const auto channels = size_t(wave.channels);
    std::string faults;
    if (ours.size() != theirs.size()) {
        faults = "sound " + std::to_string(ours.size() / channels) + "/" + std::to_string(theirs.size() / channels) +
                 " samples";
    }
    if (firstBad != SIZE_MAX) {
        faults += std::string(faults.empty() ? "" : ", ") + "sound sample " + std::to_string(firstBad / channels) +
                  " differs by " + std::to_string(largest);
    }
    return faults;
}

Verdict Check(const kest::LoadedExports& library, const std::string& path, const std::string& folder) {
    Verdict verdict;
    verdict.name = path.substr(path.find_last_of('/') + 1);
    int32_t width = 0, height = 0, frames = 0, zero = 0;
    double rate = 0, unit = 0;
    if (library.IsMovieSequence(path.c_str(), &width, &height, &frames, &zero, &rate, &unit) != 1) {
        verdict.faults.push_back("not a movie to the probe");
        return verdict;
    }
    verdict.width = width;
    verdict.height = height;
    verdict.frames = frames;

    const auto sounds = StreamEntries(path, "a:0", "sample_rate,channels,start_time");
    if (!sounds.empty()) {
        QTMovieContext* movie = library.OpenMovie(path.c_str());
        const std::string sound =
            movie == nullptr ? "does not open" : CheckSound(library, movie, path, sounds.front(), folder);
        if (movie != nullptr) library.CloseMovie(movie);
        if (!sound.empty()) verdict.faults.push_back(sound);
    }
    const std::string hasVideo = Probe(path, "v:0", "stream=codec_type");
    if (hasVideo.empty()) {
        // Sound only: no frames, and the probe must say so.
        if (frames != 0) verdict.faults.push_back("frames in a movie without pictures");
        return verdict;
    }
    // key=value lines of the first picture stream.
    std::string format, colourSpace, range;
    int codedHeight = 0;
    const std::string entries = RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                           "stream=pix_fmt,height,color_space,color_range -of default=nw=1 " +
                                           Quoted(path) + " 2>/dev/null");
    for (const std::string& line : Lines(entries)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "pix_fmt") format = value;
        if (key == "height") codedHeight = std::atoi(value.c_str());
        if (key == "color_space") colourSpace = value;
        if (key == "color_range") range = value;
    }
    const bool full = range == "pc" || format.rfind("yuvj", 0) == 0;
    // Converted to BGRA, the library's own order, then handed out as RGBA (a lossless
    // shuffle): libswscale's paths to RGBA and to BGRA round packed 4:2:2 differently,
    // by up to 3 levels, and its BGRA is the nearer to the exact conversion.
    const std::string filter = "scale=in_color_matrix=" + MatrixFor(colourSpace, codedHeight) +
                               ":in_range=" + (full ? "pc" : "tv") + ",format=bgra";
    const std::vector<Picture> reference = DecodeWithFfmpeg(path, filter);
    if (reference.empty()) {
        verdict.faults.push_back("ffmpeg decodes nothing");
        return verdict;
    }
    verdict.refWidth = reference.front().width;
    verdict.refHeight = reference.front().height;
    verdict.refFrames = int(reference.size());
    if (width != verdict.refWidth || height != verdict.refHeight) verdict.faults.push_back("size");
    if (frames != verdict.refFrames) verdict.faults.push_back("count");

    QTMovieContext* movie = library.OpenMovie(path.c_str());
    if (movie == nullptr) {
        verdict.faults.push_back("does not open");
        return verdict;
    }
    const int tolerance = HoldsRgb(format) ? 0 : 2;
    // In order, then shuffled: a frame counts as matched when both readings agree with ffmpeg's.
    std::vector<int> order(reference.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
    std::vector<int> good(reference.size(), 0);
    std::vector<uint8_t> pixels(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 4);
    int firstBad = -1, firstBadDifference = 0, shownInstead = -1;
    for (const std::vector<int>* pass : {&order, &shuffled}) {
        for (int i : *pass) {
            const Picture& want = reference[size_t(i)];
            std::fill(pixels.begin(), pixels.end(), uint8_t(0x55));
            QTFrame frame{width, height, 0, pixels.data()};
            const bool read = library.MovieGetFrame(movie, i, &frame) == 1;
            int difference = 256;
            if (read && want.width == width && want.height == height) difference = LargestDifference(pixels, want.bgra);
            if (difference <= tolerance) {
                ++good[size_t(i)];
            } else if (firstBad < 0) {
                firstBad = i;
                firstBadDifference = difference;
                // Which of ffmpeg's frames it shows instead, if any.
                for (size_t j = 0; read && j < reference.size(); ++j) {
                    if (reference[j].width == width && reference[j].height == height &&
                        LargestDifference(pixels, reference[j].bgra) <= tolerance) {
                        shownInstead = int(j);
                        break;
                    }
                }
            }
        }
    }
    library.CloseMovie(movie);
    verdict.matched = int(std::count(good.begin(), good.end(), 2));
    if (verdict.matched != verdict.refFrames) {
        verdict.faults.push_back("frame " + std::to_string(firstBad) + " differs by " +
                                 std::to_string(firstBadDifference) +
                                 (shownInstead >= 0 ? " (it shows frame " + std::to_string(shownInstead) + ")" : ""));
    }
    return verdict;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corpus_check LIBRARY [--quiet] MOVIE...\n");
        return 2;
    }
    const kest::LoadedExports library = kest::LoadExportsOrExit("corpus_check", argv[1]);
    // The WAVE files QTWriteAudio writes, one at a time.
    std::string folderPattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                "/corpus-check-XXXXXX";
    if (mkdtemp(folderPattern.data()) == nullptr) {
        std::fprintf(stderr, "corpus_check: no scratch folder\n");
        return 2;
    }
    const std::string folder = folderPattern;
    bool quiet = false;
    int failed = 0, total = 0;
    for (int a = 2; a < argc; ++a) {
        if (std::strcmp(argv[a], "--quiet") == 0) {
            quiet = true;
            continue;
        }
        const Verdict v = Check(library, argv[a], folder);
        ++total;
        std::string faults;
        for (const std::string& fault : v.faults) faults += (faults.empty() ? "" : ", ") + fault;
        if (!v.faults.empty()) ++failed;
        if (quiet && v.faults.empty()) continue;
        std::printf("%-36s %4dx%-4d %4d/%-4d %4d/%-4d %s\n", v.name.c_str(), v.width, v.height, v.frames, v.refFrames,
                    v.matched, v.refFrames, faults.empty() ? "ok" : faults.c_str());
        std::fflush(stdout);
    }
    rmdir(folder.c_str());
    std::printf("%d of %d movies matched\n", total - failed, total);
    return failed == 0 ? 0 : 1;
}
