// One picture stream decoded frame by frame in presentation order, on a file
// opening of its own. Asking for the frame after the last one continues
// decoding where it stopped; a jump seeks to the key frame the target needs
// and decodes forward; the same frame again is the one already held.
//
// Decoding in order runs on frame threads, as many as the threads and memory
// every open movie shares leave (see DecoderThreadsHeld). A stream of frames that each
// decode on their own (all key frames) has a second decoder for jumps, on
// slice threads: one frame out of order then uses every core at once instead
// of waiting for a frame-thread pipeline to fill. Such a stream opens its
// decoder in order only when it first decodes on from a frame: a host that
// jumps about leaves those threads to the conversion of its pictures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "engine/import/format_input.h"
#include "engine/import/imported_movie.h"
#include "engine/memory/memory_budget.h"
#include "engine/threads/helper_pool.h"

namespace kest::engine::render {

// What a decoder's own threads take from the process's allowances.
struct DecoderThreadsHeld {
    threads::CodecThreads threads;
    MemoryBudget::Share memory{PictureMemory()};
};

class FrameDecoder {
public:
    // Null when the file or its decoder cannot be opened.
    static std::unique_ptr<FrameDecoder> Open(const std::shared_ptr<const SourceFile>& file,
                                              const import::ImportedTrack& track, bool quickTimeLayout);

    // The picture of frame `shown` (presentation order), or null when nothing
    // could be decoded for it. Frames that are missing or broken give the
    // nearest earlier picture the stream has. `jump`: the host asked for this
    // frame out of order, so it is unlikely to want the ones after it next.
    const AVFrame* Frame(size_t shown, bool jump = false);

    // All-key streams only: the packet holding frame `shown`, read on from the
    // one before or sought; null when it cannot be read. Reading packets
    // leaves the decoding state behind: the next Frame() seeks afresh.
    av::PacketPtr Packet(size_t shown);
    // For a host reading packets ahead, up to `count` in flight at once: where
    // the stream's packets are its samples' bytes in the file as the index
    // places them, Packet() reads them straight into buffers kept for the
    // next packets (as many as the budget every movie shares allows), so no
    // packet's pages are faulted in afresh (a 1080p PNG packet is 3 MB).
    void KeepPackets(size_t count);
    // Forgets the picture Frame() gave; the next Frame() decodes afresh.
    void LetGo();
    // A decoder of the stream of its own, on the calling thread alone: for
    // helpers that each decode whole frames of an all-key stream.
    av::CodecContextPtr OpenLoneDecoder() const;
    // Whether whole frames decode apart, one per helper: all-key streams. Even
    // decoders with frame threads of their own (PNG, ProRes) keep fewer cores
    // busy than as many decoders side by side.
    bool DecodesApart() const;
    // The bytes of one decoded picture of the stream.
    size_t PictureSize() const;

    // How many times the stream was sought: what the access pattern costs.
    size_t Seeks() const { return seeks_; }

private:
    FrameDecoder(const import::ImportedTrack& track, bool quickTimeLayout)
        : track_(track), quickTimeLayout_(quickTimeLayout) {}
    // The decoder in order, opened on first use; null when it cannot be opened.
    AVCodecContext* InOrder();
    // The decode number after which a jump to `shown` drains the decoder in order, or −1.
    int64_t DrainPoint(size_t shown, bool jump) const;
    bool SeekToKey(uint32_t decodeNumber);
    // The next packet of the stream into packet_: 1, or 0 at the end, −1 on failure.
    // Right after a seek it skips to the key frame decoding started at.
    int ReadPacket();
    // Decodes on to frame `shown`; with `drainAfter` (a decode number), the
    // decoder is drained once that packet is in, instead of being fed more.
    bool DecodeUntil(size_t shown, int64_t drainAfter = -1);
    bool DecodeAlone(size_t shown);
    // Takes a decoded picture; true when it is the target or past it.
    bool Receive(size_t target);
    int64_t SampleTime(const AVPacket& packet) const;
    // Whether the demuxer's `packet` of frame `shown` can be that sample's
    // bytes in the file and nothing more, as the index places them (what the
    // track and the packet tell; the bytes themselves are compared after).
    bool SampleIsPacket(const AVPacket& packet, size_t shown) const;
    // Takes the bytes of the buffers packets are read straight into from the
    // budget every movie shares: as many as KeepPackets asked for and it has
    // room for, each as large as the largest sample. False when none fits.
    bool KeepPacketBuffers();
    // Packets are read by the demuxer from now on: the buffers and their bytes go, each once no
    // packet still on its way refers to it.
    void DropPacketBuffers();
    // Whether frame `shown`'s sample read straight is the demuxer's `packet`, byte for byte.
    bool ReadsAsPacket(const AVPacket& packet, size_t shown);
    // Frame `shown`'s sample read from the file into a kept buffer; null when it cannot be.
    av::PacketPtr ReadSample(size_t shown);
    // A kept buffer no packet refers to any more, made while fewer than the most are; else null.
    AVBufferRef* FreePacketBuffer();

    const import::ImportedTrack& track_;
    std::shared_ptr<const SourceFile> file_;
    // Given back after the decoders close (declared before them).
    DecoderThreadsHeld codecThreads_;
    DecoderThreadsHeld aloneThreads_;
    bool quickTimeLayout_;
    import::FormatContextPtr input_;
    const AVCodec* codecType_ = nullptr;
    av::CodecContextPtr codec_;  // in order, frame threads; for an all-key stream only once it reads on
    av::CodecContextPtr alone_;  // single frames of an all-key stream, slice threads; else null
    av::PacketPtr packet_;
    av::FramePtr held_;  // the picture of frame heldIndex_
    av::FramePtr incoming_;
    int64_t heldIndex_ = -1;
    // Where decoding stands since the last seek.
    bool positioned_ = false;
    bool draining_ = false;
    bool packetRefused_ = false;  // packet_ waits to go in again (the decoder answered EAGAIN)
    bool lookingForKey_ = false;
    bool readingPackets_ = false;  // Packet() moved the input on without decoding
    uint32_t startedAt_ = 0;   // decode number of the key frame decoding began at
    int64_t fedUpTo_ = -1;     // decode number of the last packet read
    int64_t lastOutput_ = -1;  // presentation index of the last picture out
    int64_t backoff_ = 0;      // how far before the key frame the seek aims, after one went past it
    size_t seeks_ = 0;
    // Packets read straight from the file (see KeepPackets): untried until
    // the first packet read ahead is compared with its sample.
    enum class Straight { kUntried, kYes, kNo };
    Straight straight_ = Straight::kUntried;
    size_t packetsKept_ = 0;
    size_t packetBytes_ = 0;  // each kept buffer's: the largest sample's and the padding
    // The kept buffers, each held here by one reference of its own: one whose count is back to
    // one (no packet, decoder or picture refers to it) is read into again, so neither its memory
    // nor FFmpeg's wrapper around it is made afresh for each packet.
    std::vector<av::BufferRefPtr> packetBuffers_;
    size_t mostPacketBuffers_ = 0;
    // The kept buffers' bytes taken from the budget, those of buffers not yet made; each buffer
    // made holds its own part, given back with its memory when its last reference goes.
    MemoryBudget::Share packetMemory_{PictureMemory()};
};

}  // namespace kest::engine::render
