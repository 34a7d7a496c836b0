// Ctrl-C while a movie is written, as ffmpeg takes it: the first stops
// taking frames, and the command closes the movie with the frames it has (a
// whole, plain movie, moved into place as usual); a second ends the program
// at once, putting what was written under the output's name (a movie in
// fragments, readable to its last whole one, that `qtmovie repair` finishes).
#pragma once

#include <string>

#include "outputs.h"

namespace qtmovie {

class InterruptibleWrite {
public:
    // From here on, Ctrl-C is taken as above for the movie being written to `pending`.
    explicit InterruptibleWrite(const PendingFile& pending);
    // Ctrl-C ends the program again.
    ~InterruptibleWrite();
    InterruptibleWrite(const InterruptibleWrite&) = delete;
    InterruptibleWrite& operator=(const InterruptibleWrite&) = delete;

    // Whether the user asked to stop.
    static bool Stopped();
    // The movie was closed whole at its temporary name: a second Ctrl-C from
    // here on puts it in place and says so.
    static void Closed();
    // The file was moved into place (or removed): a second Ctrl-C only ends the program.
    static void Settled();
};

// The exit status of a command stopped by Ctrl-C, as shells give it.
constexpr int kInterruptedStatus = 130;

}  // namespace qtmovie
