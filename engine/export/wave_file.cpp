#include "engine/export/wave_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/files/file_open.h"

namespace kest::engine::wave {
namespace {

constexpr int64_t kHeaderSize = 44;
constexpr uint16_t kFormatPcm = 1;

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

OSErr WaveFile::Create(const std::string& path, const WaveFormat& format, std::unique_ptr<WaveFile>* file) {
    if (path.empty()) return bdNamErr;
    if (format.channels <= 0 || format.channels > 0xFFFF || format.rate <= 0 ||
        (format.bits != 8 && format.bits != 16 && format.bits != 24 && format.bits != 32)) {
        return paramErr;
    }
    // What a movie's creation refuses to replace, the export refuses before it starts.
    if (KindOfPath(path) == PathKind::kOther) return dupFNErr;
    // Half a WAVE file is of no use to anyone: it has no name until it is
    // whole (where the system allows), so an export killed midway leaves
    // nothing, and a file already at the path (the one a link leads to) stays
    // as it was until then.
    std::unique_ptr<OutputFile> output;
    if (const OSErr err = OutputFile::CreateUnnamedReplacement(ResolvedPath(path), &output); err != noErr) return err;
    std::unique_ptr<WaveFile> made(new WaveFile(path, format, std::move(output)));
    if (const OSErr err = made->WriteHeader(0); err != noErr) return err;  // the destructor removes it
    *file = std::move(made);
    return noErr;
}

WaveFile::~WaveFile() {
    if (file_ != nullptr) file_->Discard();
}

OSErr WaveFile::WriteHeader(uint32_t dataSize) {
    const int frameBytes = format_.FrameBytes();
    std::vector<uint8_t> header;
    PutTag(header, "RIFF");
    PutLittleEndian(header, uint32_t(kHeaderSize - 8) + dataSize + (dataSize & 1), 4);
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    PutLittleEndian(header, 16, 4);
    PutLittleEndian(header, kFormatPcm, 2);
    PutLittleEndian(header, uint32_t(format_.channels), 2);
    PutLittleEndian(header, uint32_t(format_.rate), 4);
    PutLittleEndian(header, uint32_t(format_.rate) * uint32_t(frameBytes), 4);
    PutLittleEndian(header, uint32_t(frameBytes), 2);
    PutLittleEndian(header, uint32_t(format_.bits), 2);
    PutTag(header, "data");
    PutLittleEndian(header, dataSize, 4);
    return file_->WriteAt(0, header.data(), header.size());
}

OSErr WaveFile::Append(const uint8_t* bytes, size_t size) {
    if (file_ == nullptr) return paramErr;
    // RIFF sizes are 32-bit: sound beyond them does not fit a WAVE file.
    if (dataSize_ + int64_t(size) > int64_t(std::numeric_limits<uint32_t>::max()) - kHeaderSize) return dskFulErr;
    if (const OSErr err = file_->WriteAt(kHeaderSize + dataSize_, bytes, size); err != noErr) return err;
    dataSize_ += int64_t(size);
    return noErr;
}

OSErr WaveFile::AppendSilence(int64_t frames) {
    if (frames <= 0) return noErr;
    // Silence is the middle value: 0x80 for unsigned 8-bit sound, 0 for signed;
    // written a quarter megabyte at a time, however many channels a frame has.
    const size_t frameBytes = size_t(format_.FrameBytes());
    const int64_t blockFrames = int64_t(std::max<size_t>(1, (size_t(256) << 10) / frameBytes));
    const std::vector<uint8_t> block(frameBytes * size_t(blockFrames), format_.bits == 8 ? 0x80 : 0);
    while (frames > 0) {
        const int64_t n = std::min<int64_t>(frames, blockFrames);
        if (const OSErr err = Append(block.data(), size_t(n) * size_t(format_.FrameBytes())); err != noErr) return err;
        frames -= n;
    }
    return noErr;
}

OSErr WaveFile::Finish() {
    if (file_ == nullptr) return paramErr;
    OSErr err = noErr;
    if (dataSize_ & 1) {
        const uint8_t pad = 0;  // chunks are padded to an even size
        err = file_->WriteAt(kHeaderSize + dataSize_, &pad, 1);
    }
    if (err == noErr) err = WriteHeader(uint32_t(dataSize_));
    if (err == noErr) err = file_->Close();
    if (err != noErr) {
        file_->Discard();
        // A folder put in the way meanwhile is what a movie's creation refuses too.
        if (KindOfPath(path_) == PathKind::kOther) err = dupFNErr;
    }
    file_.reset();
    return err;
}

}  // namespace kest::engine::wave
