// Frames that stand alone, coded side by side: one single-threaded encoder
// instance per thread, each taking the next waiting frame. Frames finish in
// any order, each into its own sample.
#pragma once

#include "engine/compressor/encoding_pool.h"

namespace kest::engine {

class SideBySidePool final : public EncodingPool {
public:
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~SideBySidePool() override { Close(); }

    const FrameEncoder& Describer() const override { return *encoders_.front(); }

private:
    SideBySidePool() = default;
    void Work(FrameEncoder& encoder);

    std::vector<std::unique_ptr<FrameEncoder>> encoders_;
};

}  // namespace kest::engine
