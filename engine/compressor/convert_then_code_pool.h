// Frames that depend on the ones before, coded by one encoder instance fed in
// order by two threads one behind the other: one converts the host's pixels
// to the codec's layout while the other codes the frame before (x264, x265
// and the like then spread each frame over their own threads).
//
// An encoder on frame threads holds pictures back: their samples come out as
// the encoder gives them, oldest first, and the rest once no more frames are
// coming (the pool drained, or its maker hurried by a movie that waits for
// one). An encoder told that no more are coming takes no more pictures: the
// frames after go to a new one, alike in every setting, from a key frame.
#pragma once

#include "engine/compressor/encoding_pool.h"

namespace kest::engine {

class ConvertThenCodePool final : public EncodingPool {
public:
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~ConvertThenCodePool() override;

    const FrameEncoder& Describer() const override { return *encoder_; }

private:
    // A frame converted and waiting to be coded in turn.
    struct ConvertedJob {
        int64_t index = 0;
        av::FramePtr picture;  // null when the conversion failed
        ComponentResult conversion = noErr;
        std::promise<MadeSample> promise;
    };

    ConvertThenCodePool() = default;
    void DrainBegun() override { converted_.notify_all(); }
    void Convert();
    void Code();
    void CodeHeldBack();
    // A converted picture the coder is done with, for the converter to fill again.
    av::FramePtr TakeSparePicture();
    void KeepSparePicture(av::FramePtr picture);

    std::unique_ptr<FrameEncoder> encoder_;
    std::condition_variable converted_;  // a converted frame is waiting, conversion ended, or a hurry
    std::deque<ConvertedJob> convertedQueue_;
    std::vector<av::FramePtr> sparePictures_;
    bool conversionEnded_ = false;
    bool hurried_ = false;  // someone waits for a held sample: held ones come out now
};

}  // namespace kest::engine
