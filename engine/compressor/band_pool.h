// Animation, whose rows are coded each on its own, cut into horizontal bands:
// one encoder instance and one thread per band, every instance seeing its
// band of every picture in order, and the last band of a picture to be done
// joins the bands' samples into the picture's (engine/compressor/animation_bands.h).
#pragma once

#include "engine/compressor/encoding_pool.h"

namespace kest::engine {

class BandPool final : public EncodingPool {
public:
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~BandPool() override { Close(); }

    SampleInMaking Submit(FrameSnapshot snapshot) override;
    // The whole picture's encoder, which codes nothing.
    const FrameEncoder& Describer() const override { return *describer_; }

private:
    // A picture the band threads share until the last of its bands is done.
    struct BandedJob {
        FrameSnapshot snapshot;
        std::promise<MadeSample> promise;
        std::vector<EncodedSample> bands;  // each band's sample, top to bottom
        ComponentResult result = noErr;    // the first band's failure
        int bandsLeft = 0;
        bool finished = false;
    };

    BandPool() = default;
    bool HasRoom() const override { return outstanding_ < capacity_; }
    void CodeBand(size_t band);
    // Joins the bands' samples into the picture's and hands it over.
    void FinishBanded(BandedJob& job);

    std::unique_ptr<FrameEncoder> describer_;
    std::vector<std::unique_ptr<FrameEncoder>> encoders_;  // one per band
    std::vector<int> bandRows_;                            // each band's height, top to bottom
    std::deque<std::unique_ptr<BandedJob>> jobs_;          // oldest first, until finished
    int64_t firstJob_ = 0;                                 // the frame jobs_ starts at
    int64_t jobsGiven_ = 0;                                // frames handed over so far
};

}  // namespace kest::engine
