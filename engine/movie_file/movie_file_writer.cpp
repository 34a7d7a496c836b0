#include "engine/movie_file/movie_file_writer.h"

#include <limits>

#include "engine/movie_file/movie_atoms.h"
#include "engine/movie_file/quicktime_atoms.h"

namespace kest::engine::movie_file {
namespace {

constexpr int64_t kAtomHeader = 8;
constexpr int64_t kWideOffset = 20;                        // after `ftyp`
constexpr int64_t kMdatOffset = kWideOffset + kAtomHeader;  // after `wide`
constexpr int64_t kDataStart = kMdatOffset + kAtomHeader;

// The `mdat` header for data ending at `dataEnd`: 32-bit at its own place, or
// 64-bit (size field 1) spread over the `wide` placeholder before it.
AtomBuffer MdatHeader(int64_t dataEnd, int64_t* at) {
    AtomBuffer header;
    const int64_t size32 = dataEnd - kMdatOffset;
    if (size32 <= int64_t(std::numeric_limits<uint32_t>::max())) {
        *at = kMdatOffset;
        header.U32(uint32_t(size32));
        header.Type(FourCC("mdat"));
    } else {
        *at = kWideOffset;
        header.U32(1);
        header.Type(FourCC("mdat"));
        header.U64(uint64_t(dataEnd - kWideOffset));
    }
    return header;
}

}  // namespace

OSErr MovieFileWriter::Create(const std::string& path, bool replace,
                              std::unique_ptr<MovieFileWriter>* writer) {
    std::unique_ptr<OutputFile> file;
    if (const OSErr err = OutputFile::Create(path, replace, &file); err != noErr) return err;

    AtomBuffer opening;
    WriteFtyp(opening);
    WriteWide(opening);
    opening.U32(uint32_t(kAtomHeader));  // an empty `mdat` until the movie is added
    opening.Type(FourCC("mdat"));
    OSErr err = file->WriteAt(0, opening.Data().data(), opening.Size());
    if (err == noErr && int64_t(opening.Size()) != kDataStart) err = ioErr;
    if (err != noErr) {
        file->Discard();
        return err;
    }
    writer->reset(new MovieFileWriter(std::move(file)));
    (*writer)->dataEnd_ = kDataStart;
    return noErr;
}

OSErr MovieFileWriter::LandSamples(const MediaRecord& media, const void* bytes, size_t size,
                                   Placement* placement, std::shared_ptr<const void> keepAlive) {
    if (const OSErr err = file_->WriteAt(dataEnd_, bytes, size, std::move(keepAlive)); err != noErr) return err;
    placement->offset = dataEnd_;
    placement->continuesChunk = lastMediaSerial_ == media.serial;
    dataEnd_ += int64_t(size);
    lastMediaSerial_ = media.serial;
    return noErr;
}

OSErr MovieFileWriter::WriteMovie(const MovieRecord& movie) {
    int64_t headerAt = 0;
    const AtomBuffer header = MdatHeader(dataEnd_, &headerAt);
    AtomBuffer moov;
    WriteMoov(moov, movie);
    if (OSErr err = file_->WriteAt(headerAt, header.Data().data(), header.Size()); err != noErr) return err;
    if (OSErr err = file_->WriteAt(dataEnd_, moov.Data().data(), moov.Size()); err != noErr) return err;
    if (OSErr err = file_->Truncate(dataEnd_ + int64_t(moov.Size())); err != noErr) return err;
    // Data added after this overwrites the movie atom, so it starts a new chunk.
    lastMediaSerial_ = 0;
    return noErr;
}

OSErr MovieFileWriter::Close() {
    const OSErr closed = file_->Close();
    return closed != noErr ? closed : failure_;
}

}  // namespace kest::engine::movie_file
