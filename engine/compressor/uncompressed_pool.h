// Uncompressed frames, made on the caller's thread: the sample is the host's
// pixels reordered, which takes about as long as copying them would, so the
// pixels are converted straight from where the host has them into the sample,
// with no snapshot and no thread between. Every sample is ready when its frame
// call returns.
#pragma once

#include "engine/compressor/encoding_pool.h"

namespace kest::engine {

class UncompressedPool final : public EncodingPool {
public:
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~UncompressedPool() override { Close(); }

    SampleInMaking Submit(FrameSnapshot snapshot) override;
    SampleInMaking SubmitRows(const uint8_t* firstRow, ptrdiff_t rowBytes, int64_t index) override;
    const FrameEncoder& Describer() const override { return *encoder_; }

private:
    UncompressedPool() = default;

    std::unique_ptr<FrameEncoder> encoder_;
};

}  // namespace kest::engine
