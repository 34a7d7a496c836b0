// Our own index of one stream's samples, for exact access: every sample's
// presentation time, key flag and place in decode order, sorted once when
// the movie opens. It is counted from the packets themselves (read, never
// decoded), so containers whose own index is partial (Matroska's cues, an
// MPEG transport stream's none) still give every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest::engine::import {

struct IndexedSample {
    int64_t pts;        // presentation time, stream time base; AV_NOPTS_VALUE when the container has none
    int64_t dts;        // decode time, stream time base (AV_NOPTS_VALUE when unknown)
    int64_t duration;   // stream time base; 0 when the packet did not say
    int64_t position;   // byte offset in the file, −1 when unknown
    uint32_t size;
    uint32_t decodeNumber;  // 0-based place in decode order
    bool key;
    // A B-picture of a codec reordered the MPEG way (see PictureTypes): shown
    // as soon as it is decoded. Known only where the packets were read.
    bool bidirectional;
};

class FrameIndex {
public:
    // Room for this many samples, when their count is known before they are added.
    void Reserve(size_t samples);
    // Samples in decode order, as the demuxer gave them.
    void Add(const IndexedSample& sample);
    // Sorts by presentation time and works out where decoding of each must start.
    // `byOrder`: the stream's timestamps say nothing of presentation (a raw
    // elementary stream); so do samples without a presentation time. Then the
    // frames are shown in decode order's count, at the decode times (or at
    // even steps where those are missing too), and a decoder's pictures are
    // told apart by the order they come out in. Where B-pictures are known
    // (`bidirectional`), the order shown follows from them instead: each frame
    // gets the presentation time of its place, and the decoder is given those
    // times (Restamped) so that its pictures are told apart by them.
    void Finish(bool byOrder = false);
    bool TimedByOrder() const { return timedByOrder_; }
    // Before Finish: whether two samples share one presentation time, so the
    // container's times cannot tell its frames apart (GStreamer's MPEG-4 in
    // QuickTime: every sample at 0 but the last); read by order then.
    bool SharesPresentationTimes() const;
    // After Finish: the times are the index's own, not the container's.
    bool TimedAnew() const { return timedAnew_; }
    // After Finish: the decode times too were made up (even steps), so no
    // packet can be found by its time after a seek.
    bool DecodeTimesMadeUp() const { return decodeTimesMadeUp_; }
    // The samples' presentation times are the index's own, not the
    // container's: packets are known by their decode times, and each goes to
    // the decoder with the presentation time its decode number has here.
    bool Restamped() const { return restamped_; }

    size_t Count() const { return decodeOrder_.size(); }
    // Every sample a key frame: any frame decodes on its own.
    bool AllKey() const { return allKey_; }
    bool Empty() const { return decodeOrder_.empty(); }
    const std::vector<IndexedSample>& DecodeOrder() const { return decodeOrder_; }
    // Presentation order: index i is the i-th frame shown.
    const IndexedSample& Presented(size_t i) const { return decodeOrder_[presentation_[i]]; }
    int64_t FirstPresentationTime() const { return Presented(0).pts; }
    // One past the last frame's end, from its own duration or its predecessor's spacing.
    int64_t PresentationEnd() const;
    // The frame shown at `pts`: the last one starting at or before it; the first
    // frame for a time before them all.
    size_t FrameAt(int64_t pts) const;
    // The frame whose presentation time is exactly `pts`, or −1.
    int64_t FrameWithTime(int64_t pts) const;
    // The decode number of the key frame decoding must start from to show frame i.
    uint32_t StartOf(size_t i) const { return startKey_[i]; }
    // Presentation index of decode number d.
    size_t PresentationOf(uint32_t decodeNumber) const { return presentationOf_[decodeNumber]; }

private:
    std::vector<IndexedSample> decodeOrder_;
    std::vector<uint32_t> presentation_;    // presentation index → decode number
    std::vector<uint32_t> presentationOf_;  // decode number → presentation index
    std::vector<uint32_t> startKey_;        // presentation index → decode number of its key frame
    bool allKey_ = false;
    bool timedByOrder_ = false;
    bool restamped_ = false;
    bool timedAnew_ = false;
    bool decodeTimesMadeUp_ = false;
};

}  // namespace kest::engine::import
