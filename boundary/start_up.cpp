#include "boundary/start_up.h"

#include <mutex>

#include "quicktime/operations.h"

std::atomic<int32_t> StartState{0};

namespace {

std::mutex theStartLock;

}  // namespace

// A failed start is final: QuickTime is not asked again in this process, so
// every caller fails the same way and quickly.
int32_t EnsureQuickTime() {
    const int32_t known = StartState.load();
    if (known != 0) return known;
    std::lock_guard guard(theStartLock);
    if (StartState.load() == 0) {
        if (InitializeQTML(0) != noErr) {
            StartState = -1;
        } else if (EnterMovies() != noErr) {
            StartState = -1;
        } else {
            StartState = 1;
        }
    }
    return StartState.load();
}
