// The file a movie is read from, held open for as long as the movie lives.
// Everything read of the movie after it was opened (its frames, its sound)
// comes from this one file, whatever has been put at its path since: a file
// renamed over it, or the path removed. Several readers (a demuxer for the
// frames, one for the sound, the movie header's own reader) read it at once,
// each at offsets of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace kest::engine {

class SourceFile {
public:
    // The regular file at a UTF-8 path, opened for reading without waiting
    // (a FIFO or a device is refused at once); null for anything else.
    static std::shared_ptr<const SourceFile> Open(const std::string& utf8Path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // The file's size as it is now (a file cut short since shrinks); nothing when the system does not say.
    std::optional<uint64_t> Size() const;
    // Reads up to `size` bytes from `offset` on: how many were read (0 at the end), or -1 on an error.
    int64_t ReadAt(uint64_t offset, void* into, size_t size) const;
    // Exactly `size` bytes from `offset` on.
    bool ReadExactly(uint64_t offset, void* into, size_t size) const;

    // The path it was opened by.
    const std::string& Path() const { return path_; }

private:
    SourceFile(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}

    std::string path_;
    std::FILE* file_;  // read only at offsets given, never through the stream's own place
};

}  // namespace kest::engine
