// A file being written, behind the one seam where the engine touches the
// operating system's files. Offsets are 64-bit on every target (the 32-bit
// Windows build included), and every failure comes back as an OSErr.
//
// Writes go behind: WriteAt copies the bytes and returns, and the file's own
// thread hands them to the system in the order they were given. Copying an
// 8 MB frame costs a fraction of what the system takes to put it in its
// cache, so the caller gets on with the next frame meanwhile. A write that
// fails is reported by the next call (and by Truncate and Close, which wait
// for every write before them). Where the system allows, a large write has
// the file's blocks reserved some way past it first (Reserve), given back at
// Close where the file ends short of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/samples/buffer_pool.h"
#include "quicktime/types.h"

namespace kest::engine {

class OutputFile {
public:
    // Creates the file. With `replace` an existing file is replaced, but not
    // removed: the new one is made beside the file the path leads to
    // (CreateBeside) and takes its place, with its permissions, only when
    // Close finds it whole. Without `replace` an existing file is dupFNErr.
    // Something other than a file at the path (a folder) is dupFNErr either
    // way. A missing folder is fnfErr.
    static OSErr Create(const std::string& path, bool replace, std::unique_ptr<OutputFile>* file);
    // Creates a new file beside `path` under a temporary name of its own
    // (CreateFileBeside), to be given the path's name once it is whole; the
    // name it has goes to `temporary`.
    static OSErr CreateBeside(const std::string& path, std::unique_ptr<OutputFile>* file, std::string* temporary);
    // Creates a new file beside the file `destination` (links followed
    // already), with its permissions, that takes its place when Close finds
    // it whole.
    static OSErr CreateReplacement(const std::string& destination, std::unique_ptr<OutputFile>* file);
    // The same, but for a file that is of no use until it is whole: where the
    // system allows, it has no name at all until Close gives it the
    // destination's, so a process that dies meanwhile leaves nothing of it;
    // elsewhere it is one of CreateReplacement.
    static OSErr CreateUnnamedReplacement(const std::string& destination, std::unique_ptr<OutputFile>* file);

    // Writes at an absolute offset. Short writes and seek failures are errors;
    // after one, every later call fails with the same error. May wait while
    // much is still to be written. Bytes that `keepAlive` keeps in place are
    // written from where they are, without a copy, when they are many.
    OSErr WriteAt(int64_t offset, const void* bytes, size_t size, std::shared_ptr<const void> keepAlive = {});
    // Bytes written but not with the system yet, without waiting; or the
    // error a write behind met, once one has.
    OSErr Backlog(uint64_t* bytes);
    // Bytes free on the volume the file is on; nothing when the system does not say.
    std::optional<uint64_t> FreeSpace() const;
    // Waits until everything written so far is with the system: a process
    // killed after that loses none of it.
    OSErr Flush();
    // Has everything written so far handed to the system as soon as the
    // file's thread reaches it, gathered bytes and the stream's buffer
    // included, without waiting: a process killed a moment later loses none
    // of it. Small writes would otherwise wait for more to gather, or for
    // the file to close. Waits only for the flush behind before, if that
    // is still on its way.
    OSErr FlushBehind();
    // Whether the last flush behind is done (or none was asked for): what was
    // written before it is with the system.
    bool FlushedBehind();
    // Waits until the last flush behind is done, and only that: the writes
    // queued after it go on behind. The first error so far.
    OSErr AwaitFlushBehind();
    // Reads back what was written, for readers of a movie still being
    // written. Reading past the end is an error.
    OSErr ReadAt(int64_t offset, void* bytes, size_t size);
    // Drops everything from `size` on (the file may have been longer before).
    OSErr Truncate(int64_t size);
    // Flushes and closes; the first error of the file's life, if any. A file
    // that replaces another takes its place only when it is `whole`.
    OSErr Close(bool whole = true);
    // Closes and removes the file: for a creation that could not finish. A
    // file it was to replace stays as it was.
    void Discard();
    // Whether the file is written beside its destination, to take its place at Close.
    bool Replaces() const { return replacing_; }

    // The file this one is, or will be once closed: one absolute path, links followed.
    const std::string& Destination() const { return destination_; }

    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

private:
    struct PendingWrite {
        int64_t offset = 0;
        PooledBuffer bytes;
        size_t size = 0;  // how much is to be written
        // Or, instead of a copy, the caller's bytes and what keeps them there.
        const uint8_t* borrowed = nullptr;
        std::shared_ptr<const void> owner;
        bool flush = false;  // a flush behind is done once this write is

        const uint8_t* Data() const { return borrowed != nullptr ? borrowed : bytes.data(); }
    };

    OutputFile(std::string path, std::FILE* stream);
    // The file's thread: writes what is queued, in order, until told to stop.
    void WriteBehind();
    // Hands the bytes to the system now; the file's thread only (or the caller, once it is idle).
    OSErr WriteNow(int64_t offset, const void* bytes, size_t size);
    // Has the system reserve the file's blocks for a write from `from` to `to`, and some way past
    // it, where they are not yet; the file's thread only, as WriteNow.
    void Reserve(int64_t from, int64_t to);
    // Whether a write of `size` may join the queue now. The caller holds the lock.
    bool HasRoomFor(size_t size) const;
    // Queues what is staged. The caller holds the lock.
    void QueueStaged();
    // Waits until every write so far is done; the first error so far.
    OSErr Settle();
    void StopWriting();
    OSErr Fail(int error);

    std::string path_;
    std::string destination_;
    bool replacing_ = false;  // path_ is a name beside destination_, given it at Close
    bool unnamed_ = false;    // the file has no name (path_ is empty) until Close gives it destination_
    std::FILE* stream_;

    std::shared_ptr<BufferPool> buffers_;
    // Small writes that follow one another gather here, as in a stream's buffer, and go to
    // the thread together. The caller's only, like the stream.
    PendingWrite staged_;
    std::mutex lock_;
    std::condition_variable queued_;   // a write was queued, or the thread is to stop
    std::condition_variable written_;  // a write is done
    std::deque<PendingWrite> queue_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;  // the thread holds a write taken off the queue
    bool flushingBehind_ = false;  // a flush behind is queued or being done
    bool stopping_ = false;
    OSErr firstError_ = noErr;
    // Blocks reserved ahead of the writes (Reserve): the file's thread's, and the caller's
    // once that is idle (Truncate, Close).
    bool reserving_ = true;   // false once the system refused
    bool reserved_ = false;   // some were, to be given back at Close past the file's end
    int64_t reservedTo_ = 0;  // where the blocks reserved end
    int64_t writtenTo_ = 0;   // where the writes that reserved them end
    // Of those, what the writes have yet to fill, for FreeSpace on the caller's thread.
    std::atomic<uint64_t> reservedAhead_{0};
    std::thread writer_;
};

}  // namespace kest::engine
