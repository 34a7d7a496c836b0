#include "engine/import/frame_index.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <climits>
#include <numeric>

#include "engine/numbers/saturated.h"

namespace kest::engine::import {

void FrameIndex::Reserve(size_t samples) { decodeOrder_.reserve(samples); }

void FrameIndex::Add(const IndexedSample& sample) {
    decodeOrder_.push_back(sample);
    decodeOrder_.back().decodeNumber = uint32_t(decodeOrder_.size() - 1);
}

void FrameIndex::Finish(bool byOrder) {
    const size_t n = decodeOrder_.size();
    for (const IndexedSample& sample : decodeOrder_) byOrder |= sample.pts == AV_NOPTS_VALUE;
    if (byOrder && n > 0) {
        timedByOrder_ = true;
        timedAnew_ = true;
        // The decode times where each is known and later than the one before, else even steps.
        bool decodeTimes = true;
        for (size_t i = 0; i < n && decodeTimes; ++i) {
            decodeTimes = decodeOrder_[i].dts != AV_NOPTS_VALUE && (i == 0 || decodeOrder_[i].dts > decodeOrder_[i - 1].dts);
        }
        decodeTimesMadeUp_ = !decodeTimes;
        int64_t step = 1;
        for (const IndexedSample& sample : decodeOrder_) {
            if (sample.duration > 0) {
                step = sample.duration;
                break;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            IndexedSample& sample = decodeOrder_[i];
            sample.pts = decodeTimes ? sample.dts : int64_t(i) * step;
            sample.dts = sample.pts;
        }
        if (std::any_of(decodeOrder_.begin(), decodeOrder_.end(),
                        [](const IndexedSample& sample) { return sample.bidirectional; })) {
            // A B-picture shows as soon as it is decoded; an I- or P-picture once
            // the next of them is, or at the end. The k-th frame shown takes the
            // k-th time of the decode order's; pictures are then known by time.
            std::vector<uint32_t> shownOrder;
            shownOrder.reserve(n);
            int64_t held = -1;
            for (const IndexedSample& sample : decodeOrder_) {
                if (sample.bidirectional) {
                    shownOrder.push_back(sample.decodeNumber);
                    continue;
                }
                if (held >= 0) shownOrder.push_back(uint32_t(held));
                held = sample.decodeNumber;
            }
            if (held >= 0) shownOrder.push_back(uint32_t(held));
            std::vector<int64_t> slots(n);
            for (size_t k = 0; k < n; ++k) slots[k] = decodeOrder_[k].dts;
            for (size_t k = 0; k < n; ++k) decodeOrder_[shownOrder[k]].pts = slots[k];
            timedByOrder_ = false;
            restamped_ = true;
        }
    }
    presentation_.resize(n);
    std::iota(presentation_.begin(), presentation_.end(), 0u);
    // Most streams show their frames in decode order: then the order is the
    // identity, as the sort would leave it, at a fraction of the cost.
    const bool shownInDecodeOrder = std::is_sorted(
        decodeOrder_.begin(), decodeOrder_.end(),
        [](const IndexedSample& a, const IndexedSample& b) { return a.pts < b.pts; });
    if (!shownInDecodeOrder) {
        std::stable_sort(presentation_.begin(), presentation_.end(), [this](uint32_t a, uint32_t b) {
            return decodeOrder_[a].pts < decodeOrder_[b].pts;
        });
    }
    presentationOf_.resize(n);
    for (size_t i = 0; i < n; ++i) presentationOf_[presentation_[i]] = uint32_t(i);

    // Where decoding must start for each frame: the last key frame before it in
    // decode order, stepping back past key frames shown after it (the leading
    // pictures of an open group need the group before).
    // A sample marked as a key frame that shows before one decoded ahead of it
    // is none (a writer that marks every intra picture, B-frames included):
    // decoding cannot start there. Such marks are dropped.
    std::vector<uint32_t> keys;
    int64_t latestShown = INT64_MIN;
    for (IndexedSample& sample : decodeOrder_) {
        if (sample.key && sample.pts < latestShown) sample.key = false;
        if (sample.key) keys.push_back(sample.decodeNumber);
        latestShown = std::max(latestShown, sample.pts);
    }
    allKey_ = n > 0 && keys.size() == n;
    if (keys.empty() || keys.front() != 0) keys.insert(keys.begin(), 0u);  // the first sample starts any stream
    startKey_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const IndexedSample& frame = Presented(i);
        auto it = std::upper_bound(keys.begin(), keys.end(), frame.decodeNumber);
        size_t k = size_t(it - keys.begin()) - 1;
        while (k > 0 && decodeOrder_[keys[k]].pts > frame.pts) --k;
        startKey_[i] = keys[k];
    }
}

bool FrameIndex::SharesPresentationTimes() const {
    // Times rising sample after sample are all different (the usual case,
    // found without sorting a copy of an hour's index).
    bool rising = true;
    int64_t latest = INT64_MIN;
    for (const IndexedSample& sample : decodeOrder_) {
        if (sample.pts == AV_NOPTS_VALUE) continue;
        if (sample.pts <= latest) {
            rising = false;
            break;
        }
        latest = sample.pts;
    }
    if (rising) return false;
    std::vector<int64_t> times;
    times.reserve(decodeOrder_.size());
    for (const IndexedSample& sample : decodeOrder_) {
        if (sample.pts != AV_NOPTS_VALUE) times.push_back(sample.pts);
    }
    std::sort(times.begin(), times.end());
    return std::adjacent_find(times.begin(), times.end()) != times.end();
}

int64_t FrameIndex::PresentationEnd() const {
    const size_t n = Count();
    const IndexedSample& last = Presented(n - 1);
    if (last.duration > 0) return SaturatedSum(last.pts, last.duration);
    if (n > 1) return SaturatedSum(last.pts, SaturatedDifference(last.pts, Presented(n - 2).pts));
    return SaturatedSum(last.pts, 1);
}

size_t FrameIndex::FrameAt(int64_t pts) const {
    size_t low = 0;
    size_t high = Count();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (Presented(middle).pts <= pts) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low == 0 ? 0 : low - 1;
}

int64_t FrameIndex::FrameWithTime(int64_t pts) const {
    if (Empty()) return -1;
    const size_t i = FrameAt(pts);
    return Presented(i).pts == pts ? int64_t(i) : -1;
}

}  // namespace kest::engine::import
