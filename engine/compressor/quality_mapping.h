// How CodecQ quality becomes the setting of each encoder control that takes it.
#pragma once

#include "engine/compressor/codec_table.h"
#include "quicktime/types.h"

namespace kest::engine {

// A fixed quantiser, 31 (worst) to 1 (best).
int QScaleOf(CodecQ quality);
// libx264's or libx265's constant rate factor (`control` X264Crf or X265Crf).
double CrfOf(QualityControl control, CodecQ quality);
// OpenH264's quantiser (`control` H264Qp): the one x264's rate factor would mostly pick.
int QpOf(CodecQ quality);
// How much coarser the frames between key frames are than the key frames (x264's and x265's
// I/P ratio), from temporal quality.
double IpRatioOf(CodecQ temporalQuality);

}  // namespace kest::engine
