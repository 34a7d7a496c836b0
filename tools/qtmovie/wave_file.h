// PCM WAVE files: read for the sound of a new movie, as the library takes it
// (interleaved sample frames, little-endian, 8-bit unsigned).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtmovie {

struct WaveSound {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    std::vector<uint8_t> samples;

    int64_t BytesPerFrame() const { return int64_t(channels) * ((bitsPerSample + 7) / 8); }
};

// Integer PCM only (format 1, or extensible with the PCM subformat).
bool ReadWave(const std::string& path, WaveSound& sound, std::string& error);

}  // namespace qtmovie
