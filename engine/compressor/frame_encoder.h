// One compression sequence's encoder: a picture in, one sample out.
//
// Encode is the whole unit of work, self-contained: it takes a snapshot of the
// host's pixels and gives back the coded bytes and whether they make a key
// frame, touching nothing outside the encoder. That is the step a pool of
// encoder threads can run while the host carries on. It is two steps, which
// may run on two threads one behind the other: Convert (the host's pixels to
// the codec's layout) and Code (the codec proper); each touches only its own
// part of the encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "engine/compressor/codec_table.h"
#include "engine/samples/buffer_pool.h"
#include "engine/samples/samples_in_making.h"
#include "quicktime/types.h"

namespace kest::engine {

struct SequenceSettings {
    const CodecEntry* codec = nullptr;
    int width = 0;   // the host's exact size
    int height = 0;
    bool alpha = false;  // depth 32 asked for, and the codec keeps alpha
    CodecQ spatialQuality = codecNormalQuality;
    CodecQ temporalQuality = codecNormalQuality;
    Fixed frameRate = 0;     // 0: unknown
    int32_t keyFrameRate = 0;  // a key frame every this many frames; 0: the encoder's own choice
};

// The host's picture, copied out of its pixel map: BGRA rows, width × 4 bytes each; or, for
// a codec whose layout is the host's bytes reordered, converted already on the way out
// (FrameEncoder::ReorderedPicture), since that costs what the copy would.
struct FrameSnapshot {
    int64_t index = 0;  // counts from 0 within the sequence
    PooledBuffer bgra;
    bool reordered = false;  // the pixels are in the codec's layout, not BGRA
};

struct EncodedSample {
    SampleBytes bytes;
    bool key = false;
};

class FrameEncoder {
public:
    // noErr and an open encoder, or the reason it would not open (noCodecErr, codecErr, memFullErr).
    // `threads` is how many threads the encoder may use within a frame; 0 lets it choose, and
    // then it holds at most `mostHeldBack` pictures back (below two, none). One opened only to
    // describe the sequence's samples holds no picture and codes nothing.
    enum class Use { Code, DescribeOnly };
    static constexpr int kAnyHeldBack = 1 << 30;
    static ComponentResult Open(const SequenceSettings& settings, int threads,
                                std::unique_ptr<FrameEncoder>& encoder, Use use = Use::Code,
                                int mostHeldBack = kAnyHeldBack);

    // Converts and codes; the snapshot's pixels go back to their pool as soon as they are converted.
    ComponentResult Encode(FrameSnapshot snapshot, EncodedSample& sample);
    // Converts and codes the settings' width × height of BGRA rows at `bgra` (width × 4 bytes
    // each), as the `index`th picture: an encoder of a band of the host's picture is given the
    // band's first row.
    ComponentResult EncodeRows(const uint8_t* bgra, int64_t index, EncodedSample& sample);

    // Where uncompressed samples get their buffers (shared by the instances of a sequence, since
    // the samples outlive the instance's turn); without one each gets a new buffer.
    void UseSampleBuffers(std::shared_ptr<BufferPool> buffers) { sampleBuffers_ = std::move(buffers); }

    // Uncompressed samples are the converted pixels themselves: converted straight into the
    // sample, with no picture and no encoder between, from the settings' height of rows of
    // BGRA, the first at `firstRow`, each `rowBytes` after the one before.
    ComponentResult ConvertToSample(const uint8_t* firstRow, ptrdiff_t rowBytes, EncodedSample& sample);

    // A picture in the codec's layout, to convert into.
    av::FramePtr NewPicture() const;

    // Where the codec's picture is the host's bytes reordered, in one plane at the host's size
    // (PNG, TIFF, Hap: RGB to RGB), its rows and size: converting into it then costs what a
    // copy of the host's pixels does. Nothing for any other layout.
    struct PackedLayout {
        size_t rowBytes = 0;
        size_t bytes = 0;
    };
    std::optional<PackedLayout> ReorderedPicture() const;
    // A converter of the host's rows into that layout, for a thread other than this instance's.
    av::ScalerPtr NewReorderer() const;
    // Converts the settings' height of BGRA rows, the first at `firstRow`, each `rowBytes` after
    // the one before, into `into`, a picture of ReorderedPicture's layout, with `reorderer`.
    ComponentResult Reorder(SwsContext& reorderer, const uint8_t* firstRow, ptrdiff_t rowBytes,
                            PooledBuffer& into) const;
    // The snapshot in the codec's layout, in `picture` (made writable first).
    ComponentResult Convert(const FrameSnapshot& snapshot, AVFrame& picture);
    // Codes a converted picture, the `index`th of the sequence.
    ComponentResult Code(AVFrame& picture, int64_t index, EncodedSample& sample);

    // An encoder that may hold pictures back (x264 on frame threads) gives their samples later,
    // still one per picture and in order, up to PicturesHeldBack() behind. It is fed with Send
    // and emptied with Receive; a null picture says no more are coming, and Receive then gives
    // every sample left.
    bool HoldsPicturesBack() const { return picturesHeldBack_ > 0; }
    int PicturesHeldBack() const { return picturesHeldBack_; }
    ComponentResult Send(AVFrame* picture, int64_t index);
    // noErr with `got` set and a sample, noErr without one when none is ready yet, or a failure.
    ComponentResult Receive(EncodedSample& sample, bool& got);

    // The decoder configuration the sample description carries (avcC, hvcC or esds payload); empty
    // for codecs that need none.
    std::span<const uint8_t> Configuration() const { return configuration_; }
    const SequenceSettings& Settings() const { return settings_; }
    const AVCodecContext& Context() const { return *context_; }
    // The size the codec codes: the host's, or the next the codec takes (the host's picture
    // then at its top left).
    int CodedWidth() const { return codedWidth_; }
    int CodedHeight() const { return codedHeight_; }
    // The size the sample description says: the coded size when a clean aperture cuts the
    // host's picture out of it, else the host's.
    int DescribedWidth() const { return describedWidth_; }
    int DescribedHeight() const { return describedHeight_; }

private:
    FrameEncoder() = default;
    ComponentResult Configure(av::EncoderPtr encoder, int threads, int mostHeldBack);
    ComponentResult ConvertRows(const uint8_t* bgra, AVFrame& picture);
    // Codes pixels in ReorderedPicture's layout, which the encoder holds only while it needs them.
    ComponentResult CodeReordered(PooledBuffer pixels, int64_t index, EncodedSample& sample);
    // The codec's format, size and colour tags on a picture.
    void DescribePicture(AVFrame& picture) const;
    // The host's rows at `firstRow`, `rowBytes` apart, as the codec's size of rows: the rows
    // themselves, or padded into a picture of their own; where the first is and the step.
    struct Rows {
        const uint8_t* first;
        ptrdiff_t step;
    };
    Rows PaddedSource(const uint8_t* firstRow, ptrdiff_t rowBytes);
    // Each coded frame's header given the host's width, where the codec was given a wider picture.
    ComponentResult CorrectFrameHeader(AVPacket& packet) const;

    SequenceSettings settings_;
    av::CodecContextPtr context_;
    av::FramePtr frame_;
    av::FramePtr spare_;  // the picture frame_ took turns with while the encoder held it
    av::PacketPtr packet_;
    av::ScalerPtr scaler_;
    std::vector<uint8_t> configuration_;
    std::vector<uint8_t> padded_;  // the picture at the coded size, when that is larger
    int codedWidth_ = 0;
    int codedHeight_ = 0;
    int describedWidth_ = 0;
    int describedHeight_ = 0;
    int keyQuality_ = 0;    // lambda of key frames, for codecs on a fixed quantiser (spatial quality)
    int deltaQuality_ = 0;  // lambda of the frames between them (temporal quality)
    std::shared_ptr<BufferPool> sampleBuffers_;
    bool uncompressed_ = false;
    bool describesOnly_ = false;
    int picturesHeldBack_ = 0;
    int sampleBytesPerPixel_ = 0;  // of an uncompressed sample
};

}  // namespace kest::engine
