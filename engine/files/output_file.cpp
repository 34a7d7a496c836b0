#include "engine/files/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/files/file_open.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#endif

namespace kest::engine {
namespace {

// Writes go to the file's descriptor, not through the stream (see WriteNow); the
// stream's buffer serves only what is read back.
constexpr size_t kStreamBuffer = size_t(1) << 16;
// How much may wait to be written before WriteAt waits: a few writes, so the
// writing thread is never idle while the caller makes the next one, and memory
// stays at a few frames however far the disk falls behind.
constexpr size_t kMostWaiting = size_t(48) << 20;
constexpr size_t kMostWaitingWrites = 2;
// The most handed to the system in one call, and where the pieces of a large write end:
// at multiples of this in the file (see WriteNow).
constexpr size_t kWritePiece = size_t(32) << 10;
// Small writes are gathered into buffers of this size; larger ones go on their own.
// Pieces this large already cost the system little more per byte than larger ones.
constexpr size_t kStageSize = size_t(256) << 10;
// Copies kept for reuse: enough for the frames that wait and the one being written.
constexpr size_t kKeptBuffers = 8;
// How far past a large write the file's blocks are reserved beforehand (see Reserve). A
// process killed meanwhile leaves at most this much reserved past its file's end, which the
// file's next truncation, or the next Close of an OutputFile on it, gives back.
constexpr int64_t kReserveAhead = int64_t(16) << 20;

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

// Readies the stream's descriptor for writes at `offset`: on Windows, which has no write at an
// offset, its position goes there, and the writes that follow one another from it need no seek
// of their own (the stream's own reads seek first). False with errno set when the system refused.
bool SeekDescriptor([[maybe_unused]] std::FILE* stream, [[maybe_unused]] int64_t offset) {
#if defined(_WIN32)
    return ::_lseeki64(::_fileno(stream), offset, SEEK_SET) == offset;
#else
    return true;
#endif
}

// Writes all of it at `offset` on the stream's descriptor, past the stream's buffer; false with
// errno set when the system refused. On Windows the bytes go where the descriptor's position is,
// which SeekDescriptor put at `offset`, and it moves past them.
bool WriteDescriptorAt(std::FILE* stream, [[maybe_unused]] int64_t offset, const uint8_t* bytes, size_t size) {
#if defined(_WIN32)
    const int descriptor = ::_fileno(stream);
    while (size > 0) {
        const int done = ::_write(descriptor, bytes, unsigned(size));
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        bytes += done;
        size -= size_t(done);
    }
#else
    const int descriptor = ::fileno(stream);
    while (size > 0) {
        const ssize_t done = ::pwrite(descriptor, bytes, size, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        bytes += done;
        size -= size_t(done);
        offset += done;
    }
#endif
    return true;
}

// Has the system reserve the file's blocks from `from` to `to` without changing its size; false
// where it cannot (the system or the volume has no such thing, or no room: the writes then find
// out for themselves).
bool ReserveBlocks([[maybe_unused]] std::FILE* stream, [[maybe_unused]] int64_t from,
                   [[maybe_unused]] int64_t to) {
#if defined(__linux__)
    return ::fallocate(::fileno(stream), FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from)) == 0;
#else
    return false;
#endif
}

// Gives back blocks reserved past the file's end: truncating a file to its own size does that.
void ReleaseReservedBlocks([[maybe_unused]] std::FILE* stream) {
#if defined(__linux__)
    struct stat status {};
    if (::fstat(::fileno(stream), &status) == 0) (void)::ftruncate(::fileno(stream), status.st_size);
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
        case Occupant::kFile: {
            if (!replace) return dupFNErr;
            // The old file stays until the new one is whole: the new one is
            // written beside the file the path leads to (through any link)
            // and takes its place, and its permissions, when it is closed.
            return CreateReplacement(ResolvedPath(path), file);
        }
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
    (*file)->destination_ = ResolvedPath(path);
    return noErr;
}

OSErr OutputFile::CreateBeside(const std::string& path, std::unique_ptr<OutputFile>* file, std::string* temporary) {
    if (file == nullptr || temporary == nullptr || path.empty()) return paramErr;
    file->reset();
    errno = 0;
    std::string name;
    std::FILE* stream = CreateFileBeside(path, &name);
    if (stream == nullptr) return FromErrno(errno);
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    file->reset(new (std::nothrow) OutputFile(name, stream));
    if (*file == nullptr) {
        std::fclose(stream);
        RemoveFile(name);
        return memFullErr;
    }
    *temporary = name;
    return noErr;
}

OSErr OutputFile::CreateReplacement(const std::string& destination, std::unique_ptr<OutputFile>* file) {
    std::string temporary;
    if (const OSErr err = CreateBeside(destination, file, &temporary); err != noErr) return err;
    CopyPermissions(destination, (*file)->stream_);
    (*file)->destination_ = destination;
    (*file)->replacing_ = true;
    return noErr;
}

OSErr OutputFile::CreateUnnamedReplacement(const std::string& destination, std::unique_ptr<OutputFile>* file) {
    if (file == nullptr || destination.empty()) return paramErr;
    file->reset();
    std::FILE* stream = CreateUnnamedFileBeside(destination);
    if (stream == nullptr) return CreateReplacement(destination, file);
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    file->reset(new (std::nothrow) OutputFile(std::string(), stream));
    if (*file == nullptr) {
        std::fclose(stream);
        return memFullErr;
    }
    CopyPermissions(destination, stream);
    (*file)->destination_ = destination;
    (*file)->replacing_ = true;
    (*file)->unnamed_ = true;
    return noErr;
}

OutputFile::OutputFile(std::string path, std::FILE* stream)
    : path_(std::move(path)), stream_(stream), buffers_(BufferPool::Make(kKeptBuffers)) {
    writer_ = std::thread([this] { WriteBehind(); });
}

OSErr OutputFile::Fail(int error) {
    std::lock_guard guard(lock_);
    if (firstError_ == noErr) firstError_ = FromErrno(error);
    return firstError_;
}

OSErr OutputFile::WriteAt(int64_t offset, const void* bytes, size_t size, std::shared_ptr<const void> keepAlive) {
    std::unique_lock guard(lock_);
    if (firstError_ != noErr) return firstError_;
    if (stream_ == nullptr || offset < 0) return paramErr;
    if (size == 0) return noErr;
    if (bytes == nullptr) return paramErr;
    const bool follows = staged_.size > 0 && offset == staged_.offset + int64_t(staged_.size);
    if (staged_.size > 0 && (!follows || staged_.size + size > kStageSize)) {
        written_.wait(guard, [&] { return firstError_ != noErr || HasRoomFor(staged_.size); });
        if (firstError_ != noErr) return firstError_;
        QueueStaged();
    }
    PendingWrite own;
    if (size >= kStageSize) {
        own.offset = offset;
        own.size = size;
        if (keepAlive) {
            own.borrowed = static_cast<const uint8_t*>(bytes);
            own.owner = std::move(keepAlive);
        }
    } else if (staged_.size == 0) {
        staged_.offset = offset;
    }
    guard.unlock();
    // The copy is made outside the lock, so the thread writes on meanwhile.
    if (own.borrowed != nullptr) {
        // Nothing to copy.
    } else if (own.size > 0) {
        own.bytes = buffers_->Take(size);
        std::memcpy(own.bytes.data(), bytes, size);
    } else {
        if (staged_.bytes.empty()) staged_.bytes = buffers_->Take(kStageSize);
        std::memcpy(staged_.bytes.data() + staged_.size, bytes, size);
    }
    guard.lock();
    if (own.size == 0) {
        staged_.size += size;
        return noErr;
    }
    // One write is always let in, however large, so nothing waits for room that cannot come.
    written_.wait(guard, [&] { return firstError_ != noErr || HasRoomFor(size); });
    if (firstError_ != noErr) return firstError_;
    queuedBytes_ += size;
    queue_.push_back(std::move(own));
    queued_.notify_one();
    return noErr;
}

OSErr OutputFile::Backlog(uint64_t* bytes) {
    std::lock_guard guard(lock_);
    *bytes = uint64_t(staged_.size) + queuedBytes_;
    return firstError_;
}

std::optional<uint64_t> OutputFile::FreeSpace() const {
    std::optional<uint64_t> free = FreeSpaceOfOpenFile(stream_, path_);
    // Blocks reserved ahead of the writes are theirs to fill: room as much as free blocks are.
    if (free) *free += reservedAhead_.load(std::memory_order_relaxed);
    return free;
}

bool OutputFile::HasRoomFor(size_t size) const {
    return queue_.empty() || (queue_.size() < kMostWaitingWrites && queuedBytes_ + size <= kMostWaiting);
}

void OutputFile::QueueStaged() {
    if (staged_.size == 0) return;
    queuedBytes_ += staged_.size;
    queue_.push_back(std::move(staged_));
    staged_ = PendingWrite{};
    queued_.notify_one();
}

void OutputFile::WriteBehind() {
    std::unique_lock guard(lock_);
    for (;;) {
        queued_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        PendingWrite write = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        const bool failedBefore = firstError_ != noErr;
        guard.unlock();
        if (!failedBefore && write.size > 0) WriteNow(write.offset, write.Data(), write.size);
        if (!failedBefore && write.flush) {
            errno = 0;
            if (std::fflush(stream_) != 0) Fail(errno);
        }
        write.bytes.Release();
        write.owner.reset();
        guard.lock();
        queuedBytes_ -= write.size;
        writing_ = false;
        if (write.flush) flushingBehind_ = false;
        written_.notify_all();
    }
}

OSErr OutputFile::Settle() {
    std::unique_lock guard(lock_);
    QueueStaged();
    written_.wait(guard, [&] { return queue_.empty() && !writing_; });
    return firstError_;
}

void OutputFile::StopWriting() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard guard(lock_);
        QueueStaged();
        stopping_ = true;
    }
    queued_.notify_all();
    writer_.join();
}

OSErr OutputFile::WriteNow(int64_t offset, const void* bytes, size_t size) {
    // A large sample goes to the system a piece at a time, each ending at a multiple of
    // kWritePiece in the file, on the descriptor itself. One write call for all of a 6-8 MB
    // frame costs the kernel several times what the same bytes cost in pieces (300 frames of
    // 6 MB on Linux: 1.7 s against 0.5 s in pieces of a megabyte). Pieces through a stream end
    // off the boundaries of the system's cache pages behind an odd header (4 KB then 60 KB,
    // over and over). And the piece sets how large a block of memory the system takes for
    // each part of its cache (Linux 7.3, ext4): blocks of 32 KB are the largest it keeps at
    // hand for each processor, larger ones it must find, and clear, where memory was last
    // given back (to a virtual machine's host, say). A 1080p movie of 300 uncompressed
    // frames, 2 and 4 processors, five rounds taking turns: 1.1-1.3 s of CPU in pieces of
    // 32 KB, 1.2-2.6 s in pieces of 64 KB, 3-4 s in pieces of 256 KB, 1.5-2.8 s through the
    // stream, 1.3-1.7 s in pieces of 16 KB (twice the calls).
    // The pieces follow one another, so the descriptor is readied once for all of them.
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (size >= kStageSize) Reserve(offset, offset + int64_t(size));
    errno = 0;
    if (!SeekDescriptor(stream_, offset)) return Fail(errno);
    for (size_t done = 0; done < size;) {
        const size_t toBoundary = kWritePiece - size_t(uint64_t(offset) % kWritePiece);
        const size_t piece = std::min(size - done, toBoundary);
        errno = 0;
        if (!WriteDescriptorAt(stream_, offset, from + done, piece)) return Fail(errno);
        done += piece;
        offset += int64_t(piece);
    }
    return noErr;
}

void OutputFile::Reserve(int64_t from, int64_t to) {
    // Blocks the system finds for a file as its writes come (ext4's delayed allocation, Linux
    // 7.3) cost it a reckoning of space and quota and an entry in the file's map of extents for
    // each 4 KB block written; blocks reserved beforehand, many at once, are only filled. The
    // writing alone, 300 frames of 8 MB in pieces of 32 KB from one thread: 0.84-1.13 s of system
    // time as they come, 0.57-0.83 s reserved 16 MB ahead (32 and 128 MB ahead no better).
    if (!reserving_) return;
    if (to > reservedTo_) {
        const int64_t start = std::max(from, reservedTo_);
        const int64_t end = to + kReserveAhead;
        reserved_ = true;  // a refusal may still leave some reserved (a volume that filled)
        if (!ReserveBlocks(stream_, start, end)) {
            reserving_ = false;
            reservedAhead_.store(0, std::memory_order_relaxed);
            return;
        }
        reservedTo_ = end;
    }
    writtenTo_ = std::max(writtenTo_, to);
    reservedAhead_.store(uint64_t(std::max<int64_t>(reservedTo_ - writtenTo_, 0)), std::memory_order_relaxed);
}

OSErr OutputFile::ReadAt(int64_t offset, void* bytes, size_t size) {
    // Everything handed over must be in the file first; the writing thread is idle after this.
    if (const OSErr err = Settle(); err != noErr) return err;
    if (stream_ == nullptr || offset < 0) return paramErr;
    if (size == 0) return noErr;
    errno = 0;
    // A stream open for update must be flushed between a write and a read.
    if (std::fflush(stream_) != 0) return Fail(errno);
    if (Seek(stream_, offset) != 0) return Fail(errno);
    if (std::fread(bytes, 1, size, stream_) != size) return std::ferror(stream_) ? Fail(errno) : paramErr;
    return noErr;
}

OSErr OutputFile::Flush() {
    if (const OSErr err = Settle(); err != noErr) return err;
    if (stream_ == nullptr) return paramErr;
    errno = 0;
    if (std::fflush(stream_) != 0) return Fail(errno);
    return noErr;
}

OSErr OutputFile::FlushBehind() {
    std::unique_lock guard(lock_);
    if (stream_ == nullptr) return paramErr;
    // One at a time: what a process killed now may lose is bounded by what
    // was written since the flush before.
    written_.wait(guard, [&] { return firstError_ != noErr || !flushingBehind_; });
    if (firstError_ != noErr) return firstError_;
    // What is gathered goes now, past the bound on writes waiting: one small
    // write more at most, and this never waits.
    QueueStaged();
    if (queue_.empty()) {
        PendingWrite flush;  // nothing to write: only the stream's buffer
        queue_.push_back(std::move(flush));
        queued_.notify_one();
    }
    queue_.back().flush = true;
    flushingBehind_ = true;
    return noErr;
}

bool OutputFile::FlushedBehind() {
    std::lock_guard guard(lock_);
    return !flushingBehind_;
}

OSErr OutputFile::AwaitFlushBehind() {
    std::unique_lock guard(lock_);
    written_.wait(guard, [&] { return firstError_ != noErr || !flushingBehind_; });
    return firstError_;
}

OSErr OutputFile::Truncate(int64_t size) {
    if (const OSErr err = Settle(); err != noErr) return err;
    if (stream_ == nullptr || size < 0) return paramErr;
    errno = 0;
    if (std::fflush(stream_) != 0) return Fail(errno);
    if (TruncateStream(stream_, size) != 0) return Fail(errno);
    // Blocks reserved past the end went with it.
    reservedTo_ = std::min(reservedTo_, size);
    writtenTo_ = std::min(writtenTo_, size);
    reservedAhead_.store(0, std::memory_order_relaxed);
    return noErr;
}

OSErr OutputFile::Close(bool whole) {
    StopWriting();
    if (stream_ == nullptr) return firstError_;
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0;
    const int flushError = errno;
    if (reserved_) ReleaseReservedBlocks(stream_);
    if (unnamed_) {
        if (!flushed) Fail(flushError);
        // Named only once it is whole and closed without an error: until then nothing shows it.
        const bool named = replacing_ && whole && firstError_ == noErr;
        errno = 0;
        if (!CloseUnnamedFile(std::exchange(stream_, nullptr), named ? destination_ : std::string())) {
            Fail(errno != 0 ? errno : EIO);
        }
        return firstError_;
    }
    const bool closed = std::fclose(stream_) == 0;
    const int closeError = errno;
    stream_ = nullptr;
    if (!flushed) Fail(flushError);
    if (!closed) Fail(closeError);
    // A file that failed does not take the place of the one it was to replace.
    if (replacing_ && whole && firstError_ == noErr) {
        errno = 0;
        if (!RenameFile(path_, destination_)) Fail(errno != 0 ? errno : EIO);
    }
    return firstError_;
}

void OutputFile::Discard() {
    StopWriting();
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!unnamed_) RemoveFile(path_);  // an unnamed one is gone with its last descriptor
}

OutputFile::~OutputFile() {
    StopWriting();
    if (stream_ != nullptr) std::fclose(stream_);
}

}  // namespace kest::engine
