// A WAVE file of integer PCM being written: the RIFF header, the `fmt `
// chunk and a `data` chunk that grows. It is written beside the file asked
// for, with no name where the system allows (a hidden one elsewhere), and
// takes that file's place only once complete, so a failure never leaves half
// a file (nor destroys a file already there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/files/output_file.h"

namespace kest::engine::wave {

struct WaveFormat {
    int channels = 0;
    int rate = 0;
    int bits = 0;  // 8 (unsigned), 16, 24 or 32 (signed little-endian)

    int FrameBytes() const { return channels * bits / 8; }
};

class WaveFile {
public:
    static OSErr Create(const std::string& path, const WaveFormat& format, std::unique_ptr<WaveFile>* file);
    ~WaveFile();
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Whole sample frames in the file's format.
    OSErr Append(const uint8_t* bytes, size_t size);
    OSErr AppendSilence(int64_t frames);
    // Fixes the sizes in the header, closes and gives the file its name.
    OSErr Finish();

private:
    WaveFile(std::string path, WaveFormat format, std::unique_ptr<OutputFile> file)
        : path_(std::move(path)), format_(format), file_(std::move(file)) {}
    OSErr WriteHeader(uint32_t dataSize);

    std::string path_;
    WaveFormat format_;
    std::unique_ptr<OutputFile> file_;  // null once finished
    int64_t dataSize_ = 0;
};

}  // namespace kest::engine::wave
