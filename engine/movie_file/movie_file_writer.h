// One movie file being written: `ftyp`, the `wide` placeholder and an `mdat`
// that grows as samples arrive, then the `moov` when the movie is added.
//
// Sample bytes reach the file in one place, LandSamples, strictly in the
// order they are handed over; a sample still being made elsewhere will be
// landed there too once it is done, so the order of the file stays the order
// of the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/files/output_file.h"
#include "engine/movie/movie_records.h"

namespace kest::engine::movie_file {

// Where a batch of samples went: its offset, and whether it directly follows
// the same media's previous bytes (so the batch extends that chunk).
struct Placement {
    int64_t offset = 0;
    bool continuesChunk = false;
};

class MovieFileWriter {
public:
    // Creates the file (replacing one already there when asked) and writes
    // its opening atoms. On failure nothing is left at the path.
    static OSErr Create(const std::string& path, bool replace, std::unique_ptr<MovieFileWriter>* writer);

    // Bytes that `keepAlive` keeps in place may be written later from where they are.
    OSErr LandSamples(const MediaRecord& media, const void* bytes, size_t size, Placement* placement,
                      std::shared_ptr<const void> keepAlive = {});

    // Sample bytes already landed, read back (for a movie being written that
    // is read before it is finished).
    OSErr ReadSampleBytes(int64_t offset, void* bytes, size_t size) {
        if (offset < 0 || offset + int64_t(size) > dataEnd_) return paramErr;
        return file_->ReadAt(offset, bytes, size);
    }

    // Fixes the `mdat` size (64-bit through the `wide` placeholder when it
    // must) and writes the movie atom after the data. Samples added later go
    // where the movie atom was; adding the movie again puts it after them.
    OSErr WriteMovie(const MovieRecord& movie);

    // A failure met on the way that leaves the file incomplete (a sample that
    // could not be made, say) though every write went through: Close reports it.
    void NoteFailure(OSErr error) {
        if (failure_ == noErr) failure_ = error;
    }

    // The first error the file met, or else the first failure noted, if any,
    // whatever happened since.
    OSErr Close();
    // Closes and removes the file.
    void Discard() { file_->Discard(); }

private:
    explicit MovieFileWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

    std::unique_ptr<OutputFile> file_;
    int64_t dataEnd_ = 0;
    uint64_t lastMediaSerial_ = 0;  // 0: the next batch starts a chunk whatever its media
    OSErr failure_ = noErr;
};

}  // namespace kest::engine::movie_file
