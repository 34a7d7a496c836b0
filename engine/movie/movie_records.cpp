/*
 * Supplies the time that stamps new records and adds up durations, a track's from its edits and a
 * movie's from its tracks, afresh on each call. The clock is one atomic pointer shared by the
 * whole process.
 */
#include "engine/movie/movie_records.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "engine/numbers/saturated.h"

namespace kest::engine::movie {

namespace {

uint64_t SystemMacTime() {
    // 66 years and 17 leap days lie between 1904 and 1970.
    constexpr uint64_t kSeconds1904To1970 = 2082844800;
    const std::time_t now = std::time(nullptr);
    // std::time answers −1 on failure, which then counts as the start of 1970.
    return now < 0 ? kSeconds1904To1970 : kSeconds1904To1970 + uint64_t(now);
}

std::atomic<MacClock> theClock{&SystemMacTime};

}  // namespace

uint64_t CurrentMacTime() { return theClock.load(std::memory_order_relaxed)(); }

void SetMacClock(MacClock clock) { theClock.store(clock != nullptr ? clock : &SystemMacTime); }

}  // namespace kest::engine::movie

int64_t TrackRecord::Duration() const {
    int64_t total = 0;
    // Plain addition could overflow, which is undefined for signed numbers.
    for (const auto& edit : edits) total = kest::engine::SaturatedSum(total, edit.trackDuration);
    return total;
}

int64_t MovieRecord::Duration() const {
    int64_t longest = 0;
    for (const auto& track : tracks) longest = std::max(longest, track->Duration());
    return longest;
}
