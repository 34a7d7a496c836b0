#include "engine/files/output_file.h"

#include <cerrno>
#include <new>

#include "engine/files/file_open.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kest::engine {
namespace {

// Large enough that small sound blocks do not each cost a system call.
constexpr size_t kStreamBuffer = size_t(1) << 20;

OSErr FromErrno(int error) {
    switch (error) {
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:
#endif
        case EFBIG:
            return dskFulErr;
        case ENOENT:
        case ENOTDIR:
            return fnfErr;
        case EACCES:
        case EPERM:
        case EROFS:
            return wrPermErr;
        case ENAMETOOLONG:
            return bdNamErr;
        case ENOMEM:
            return memFullErr;
        default:
            return ioErr;
    }
}

int Seek(std::FILE* stream, int64_t offset) {
#if defined(_WIN32)
    return ::_fseeki64(stream, offset, SEEK_SET);
#else
    return ::fseeko(stream, off_t(offset), SEEK_SET);
#endif
}

int TruncateStream(std::FILE* stream, int64_t size) {
#if defined(_WIN32)
    return ::_chsize_s(::_fileno(stream), size) == 0 ? 0 : -1;
#else
    return ::ftruncate(::fileno(stream), off_t(size));
#endif
}

enum class Occupant { kNothing, kFile, kOther };

// What is at the path, readable by us or not.
Occupant OccupantOf(const std::string& path) {
    switch (KindOfPath(path)) {
        case PathKind::kNothing:
            return Occupant::kNothing;
        case PathKind::kFile:
            return Occupant::kFile;
        case PathKind::kOther:
            break;
    }
    return Occupant::kOther;
}

}  // namespace

static_assert(sizeof(int64_t) == 8);

OSErr OutputFile::Create(const std::string& path, bool replace, std::unique_ptr<OutputFile>* file) {
    if (file == nullptr || path.empty()) return paramErr;
    file->reset();
    switch (OccupantOf(path)) {
        case Occupant::kNothing:
            break;
        case Occupant::kFile:
            if (!replace) return dupFNErr;
            if (!RemoveFile(path)) return FromErrno(errno);
            break;
        case Occupant::kOther:
            return dupFNErr;  // a folder, say: replacing a file never removes one of those
    }
    errno = 0;
    std::FILE* stream = OpenFile(path, "w+b");
    if (stream == nullptr) return FromErrno(errno);
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    file->reset(new (std::nothrow) OutputFile(path, stream));
    if (*file == nullptr) {
        std::fclose(stream);
        RemoveFile(path);
        return memFullErr;
    }
    return noErr;
}

OSErr OutputFile::Fail(int error) {
    if (firstError_ == noErr) firstError_ = FromErrno(error);
    return firstError_;
}

OSErr OutputFile::WriteAt(int64_t offset, const void* bytes, size_t size) {
    if (firstError_ != noErr) return firstError_;
    if (stream_ == nullptr || offset < 0) return paramErr;
    errno = 0;
    // Seeking empties the stream's buffer, so writes that follow one another
    // (the usual case: samples appended) go without one.
    if (offset != position_) {
        if (Seek(stream_, offset) != 0) return Fail(errno);
        position_ = offset;
    }
    if (size > 0 && std::fwrite(bytes, 1, size, stream_) != size) return Fail(errno);
    position_ += int64_t(size);
    return noErr;
}

OSErr OutputFile::ReadAt(int64_t offset, void* bytes, size_t size) {
    if (firstError_ != noErr) return firstError_;
    if (stream_ == nullptr || offset < 0) return paramErr;
    if (size == 0) return noErr;
    errno = 0;
    // A stream open for update must be flushed between a write and a read.
    if (std::fflush(stream_) != 0) return Fail(errno);
    if (Seek(stream_, offset) != 0) return Fail(errno);
    position_ = -1;  // the next write seeks to its place
    if (std::fread(bytes, 1, size, stream_) != size) return std::ferror(stream_) ? Fail(errno) : paramErr;
    return noErr;
}

OSErr OutputFile::Truncate(int64_t size) {
    if (firstError_ != noErr) return firstError_;
    if (stream_ == nullptr || size < 0) return paramErr;
    errno = 0;
    if (std::fflush(stream_) != 0) return Fail(errno);
    if (TruncateStream(stream_, size) != 0) return Fail(errno);
    return noErr;
}

OSErr OutputFile::Close() {
    if (stream_ == nullptr) return firstError_;
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int closeError = errno;
    stream_ = nullptr;
    if (!flushed) Fail(flushError);
    if (!closed) Fail(closeError);
    return firstError_;
}

void OutputFile::Discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    RemoveFile(path_);
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

}  // namespace kest::engine
