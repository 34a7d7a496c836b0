// A file being written, behind the one seam where the engine touches the
// operating system's files. Offsets are 64-bit on every target (the 32-bit
// Windows build included), and every failure comes back as an OSErr.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "quicktime/types.h"

namespace kest::engine {

class OutputFile {
public:
    // Creates the file. With `replace` an existing file is removed first;
    // without it an existing file is dupFNErr. Something other than a file at
    // the path (a folder) is dupFNErr either way. A missing folder is fnfErr.
    static OSErr Create(const std::string& path, bool replace, std::unique_ptr<OutputFile>* file);

    // Writes at an absolute offset. Short writes and seek failures are errors;
    // after one, every later call fails with the same error.
    OSErr WriteAt(int64_t offset, const void* bytes, size_t size);
    // Drops everything from `size` on (the file may have been longer before).
    OSErr Truncate(int64_t size);
    // Flushes and closes; the first error of the file's life, if any.
    OSErr Close();
    // Closes and removes the file: for a creation that could not finish.
    void Discard();

    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

private:
    OutputFile(std::string path, std::FILE* stream) : path_(std::move(path)), stream_(stream) {}
    OSErr Fail(int error);

    std::string path_;
    std::FILE* stream_;
    int64_t position_ = 0;  // where the stream's next write lands
    OSErr firstError_ = noErr;
};

}  // namespace kest::engine
