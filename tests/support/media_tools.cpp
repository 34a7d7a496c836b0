/*
 * Runs ffprobe, ffmpeg and other commands through the shell and turns what they print into text,
 * numbers or raw bytes, and handles the scratch folders and files that tests need around them. The
 * tool helpers build a command line, with paths passed through Quoted, and hand it to RunCommand.
 * Probe and the decoders check the exit status and return an empty result on failure, so a caller
 * sees a failed tool as missing data and not as an exception.
 */
#include "support/media_tools.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace kest::testing {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kest-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// Output is appended by length, so zero bytes in decoded media survive. The status is -1 when the
// command could not be started or did not exit normally, for example when a signal ended it.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    std::array<char, 65536> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    int raw = pclose(pipe);
    if (status) *status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return output;
}

std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
    std::string command = "ffprobe -v error";
    if (!stream.empty()) command += " -select_streams " + stream;
    // These writer options drop section wrappers and keys, leaving bare values one to a line.
    command += " -show_entries " + Quoted(entries) + " -of default=nw=1:nk=1 " + Quoted(path);
    int status = 0;
    std::string output = RunCommand(command + " 2>/dev/null", &status);
    if (status != 0) return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// A failed probe gives an empty list. A line that is not a number, such as N/A, makes stoll throw.
std::vector<int64_t> PacketDurations(const std::string& path, const std::string& stream) {
    std::vector<int64_t> durations;
    std::istringstream lines(Probe(path, stream, "packet=duration"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) durations.push_back(std::stoll(line));
    return durations;
}

std::string DecoderOptionsLikeOurs(const std::string& path) {
    const std::string codec = Probe(path, "v:0", "stream=codec_name");
    // The trailing space matters, because the caller puts "-i" directly after this.
    return codec == "mjpeg" || codec == "mjpegb" ? "-idct xvid " : "";
}

namespace {

// The decoder options must precede -i to apply to the input. The select, extra and format texts go
// in unquoted, so the first two may hold several arguments.
std::vector<uint8_t> Decode(const std::string& path, const std::string& select,
                            const std::string& format, const std::string& extra) {
    int status = 0;
    std::string bytes = RunCommand("ffmpeg -v error -nostdin " + DecoderOptionsLikeOurs(path) + "-i " +
                                       Quoted(path) + " " + select + " " + extra + " -f rawvideo -pix_fmt " +
                                       format + " - 2>/dev/null",
                                   &status);
    if (status != 0) return {};
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::vector<uint8_t> DecodeVideo(const std::string& path, const std::string& pixelFormat,
                                 const std::string& extraArguments) {
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the timing, so the
    // bytes follow the pictures actually stored.
    return Decode(path, "-map 0:v:0 -vsync passthrough", pixelFormat, extraArguments);
}

std::vector<uint8_t> DecodeSound(const std::string& path, const std::string& sampleFormat,
                                 const std::string& extraArguments) {
    int status = 0;
    std::string bytes = RunCommand("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0:a:0 " +
                                       extraArguments + " -f " + sampleFormat + " - 2>/dev/null",
                                   &status);
    if (status != 0) return {};
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a 44-byte header, then the samples. Integers go out in the machine's own byte order, and
// RIFF wants little-endian.
void WriteStereoWave(const std::string& path, const std::vector<uint8_t>& sound, int rate) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 400 bytes of sound give 436 in a file of
    // 444.
    u32(uint32_t(36 + sound.size()));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(uint32_t(rate));
    // Two channels of 2 bytes make 4 bytes a sample frame, so 48000 Hz is 192000 bytes a second.
    u32(uint32_t(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(uint32_t(sound.size()));
    out.write(reinterpret_cast<const char*>(sound.data()), std::streamsize(sound.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// Steps from header to header by the stored sizes without looking inside the atoms. An atom whose
// size runs past the end of the file is still listed, and ends the walk.
std::vector<std::string> TopLevelAtoms(const std::string& path) {
    const std::vector<uint8_t> file = ReadWholeFile(path);
    std::vector<std::string> types;
    uint64_t at = 0;
    while (at + 8 <= file.size()) {
        uint64_t size = 0;
        // Sizes are big-endian: bytes 0, 0, 0, 20 give 20.
        for (int i = 0; i < 4; ++i) size = size << 8 | file[at + size_t(i)];
        types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // A size of 1 means the real one is in the 8 bytes after the type.
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | file[at + size_t(i)];
        } else if (size == 0) {
            // A size of 0 means the atom reaches to the end of the file.
            size = file.size() - at;
        }
        // An atom cannot be smaller than its header, and stepping by 0 would loop forever.
        if (size < 8) break;
        at += size;
    }
    return types;
}

}  // namespace kest::testing
