/*
 * Reads a whole WAVE file into memory and walks its chunks until it has the format and the
 * samples. The format chunk must come before the data chunk, whose bytes are copied out unchanged.
 * On failure `sound` may already hold the format fields.
 */
#include "wave_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace qtmovie {
namespace {

uint32_t Little32(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }
uint16_t Little16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

bool ReadWave(const std::string& path, WaveSound& sound, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const uint64_t size = Little32(chunk + 4);
        const size_t body = at + 8;
        // A chunk may claim more bytes than the file has, as in a file cut short; what is there is
        // used.
        const size_t available = size_t(std::min<uint64_t>(size, bytes.size() - body));
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            uint16_t format = Little16(chunk + 8);
            // The extensible form keeps the real format in the first two bytes of its subformat,
            // 24 bytes into the chunk body, hence the 26 bytes needed.
            if (format == kFormatExtensible && available >= 26) format = Little16(chunk + 8 + 24);
            if (format != kFormatPcm) {
                error = "only integer PCM WAVE files are taken";
                return false;
            }
            sound.channels = Little16(chunk + 10);
            sound.sampleRate = int32_t(Little32(chunk + 12));
            sound.bitsPerSample = Little16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Samples without a format cannot be interpreted, so this ends in the "no format
            // chunk" error.
            if (!haveFormat) break;
            sound.samples.assign(bytes.begin() + long(body), bytes.begin() + long(body + available));
            if (sound.channels <= 0 || sound.sampleRate <= 0 || sound.bitsPerSample <= 0) {
                error = "the WAVE file's format is incomplete";
                return false;
            }
            return true;
        }
        // Chunks start at even offsets: a body of 5 bytes is followed by one byte of padding that
        // its size does not count.
        at = body + size_t(size) + (size & 1);
    }
    error = haveFormat ? "the WAVE file holds no data chunk" : "the WAVE file holds no format chunk";
    return false;
}

}  // namespace qtmovie
