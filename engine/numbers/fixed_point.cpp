/*
 * Scales and divides in 64 bits, narrowing to 16.16 last.
 */
#include "engine/numbers/fixed_point.h"

#include <algorithm>
#include <limits>

namespace kest::engine {

Fixed FixRatio(int16_t numer, int16_t denom) {
    constexpr int64_t kMax = std::numeric_limits<Fixed>::max();
    constexpr int64_t kMin = std::numeric_limits<Fixed>::min();
    // 0 / 0 counts as positive.
    if (denom == 0) return numer < 0 ? Fixed(kMin) : Fixed(kMax);
    const int64_t ratio = (int64_t(numer) * 65536) / denom;
    // Only -32768 / -1 needs the clamp: its 2147483648 is one past the maximum.
    return Fixed(std::clamp(ratio, kMin, kMax));
}

}  // namespace kest::engine
