// Starting QuickTime once per process, lazily, with the outcome kept.
#pragma once

#include <atomic>
#include <cstdint>

// 0 not tried yet, 1 started, -1 failed. Only EnsureQuickTime writes it.
extern std::atomic<int32_t> StartState;

// Starts QuickTime on the first call; later calls only report. Go on only when
// the result is above 0. Threads calling at once wait for the one that starts it.
int32_t EnsureQuickTime();
