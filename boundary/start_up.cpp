#include "boundary/start_up.h"

#include "quicktime/operations.h"

int32_t StartState = 0;

// A failed start is final: QuickTime is not asked again in this process, so
// every caller fails the same way and quickly.
int32_t EnsureQuickTime() {
    if (StartState == 0) {
        if (InitializeQTML(0) != noErr) {
            StartState = -1;
        } else if (EnterMovies() != noErr) {
            StartState = -1;
        } else {
            StartState = 1;
        }
    }
    return StartState;
}
