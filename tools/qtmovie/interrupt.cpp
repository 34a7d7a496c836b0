#include "interrupt.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

namespace qtmovie {
namespace {

volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gUnsettled = 0;  // the movie is still at its temporary name
volatile sig_atomic_t gClosed = 0;     // the movie was closed whole
// Everything the handler uses is made before it is installed: it may only
// call what is safe in a signal handler (rename, write, _exit).
char gTemporary[4096];
char gFinal[4096];
char gStopping[512];
char gStoppedAtOnce[8192 + 256];
char gStoppedWhole[4096 + 256];
struct sigaction gPrevious {};

void Say(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

void OnInterrupt(int) {
    if (gInterrupts == 0) {
        gInterrupts = 1;
        Say(gStopping);
        return;
    }
    // Once closed, the movie is whole whether or not it was already moved into
    // place; the second Ctrl-C may come either side of that move.
    if (gClosed != 0) {
        if (gUnsettled != 0) rename(gTemporary, gFinal);
        Say(gStoppedWhole);
    } else if (gUnsettled != 0 && rename(gTemporary, gFinal) == 0) {
        Say(gStoppedAtOnce);
    }
    _exit(kInterruptedStatus);
}

}  // namespace

InterruptibleWrite::InterruptibleWrite(const PendingFile& pending) {
    std::snprintf(gTemporary, sizeof gTemporary, "%s", pending.TemporaryPath().c_str());
    std::snprintf(gFinal, sizeof gFinal, "%s", pending.Path().c_str());
    std::snprintf(gStopping, sizeof gStopping,
                  "\nqtmovie: stopping: the movie is closed with the frames it has (Ctrl-C again to stop at once)\n");
    std::snprintf(gStoppedAtOnce, sizeof gStoppedAtOnce,
                  "\nqtmovie: stopped at once: %s holds the frames up to its last whole fragment, unfinished "
                  "(qtmovie repair %s FIXED.mov finishes it)\n",
                  gFinal, gFinal);
    std::snprintf(gStoppedWhole, sizeof gStoppedWhole, "\nqtmovie: stopped at once: %s was already closed, whole\n",
                  gFinal);
    gInterrupts = 0;
    gUnsettled = 1;
    gClosed = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &gPrevious);
}

InterruptibleWrite::~InterruptibleWrite() {
    sigaction(SIGINT, &gPrevious, nullptr);
    gUnsettled = 0;
    gClosed = 0;
}

bool InterruptibleWrite::Stopped() { return gInterrupts != 0; }

void InterruptibleWrite::Closed() { gClosed = 1; }

void InterruptibleWrite::Settled() { gUnsettled = 0; }

}  // namespace qtmovie
