#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// numer / denom as 16.16, truncated toward zero and held at the ends of the range;
// a zero denominator gives the largest value of the numerator's sign.
Fixed FixRatio(int16_t numer, int16_t denom);

}  // namespace kest::engine
