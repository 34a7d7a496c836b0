// Finishing a movie whose writer never did: a file left in fragments (a
// movie atom that declares them, then `moof` indexes, each after the samples
// it names) becomes the plain movie closing it would have made, with every
// sample of every whole fragment. The open fragment's samples, which no index
// names yet, are left out.
//
// The samples keep their places: the finished file is the damaged one up to
// its last whole fragment, with everything after the file type made one
// `mdat` and the full movie atom after it.
#pragma once

#include <cstdint>
#include <string>

namespace kest::engine::movie_file {

enum class RepairOutcome {
    kRepaired,
    kUnreadable,       // the file cannot be read at all
    kNotFragmented,    // no movie atom, or one that is not followed by fragments
    kAlreadyFinished,  // a plain movie: nothing to do
    kNothingWhole,     // fragments declared, none whole
    kUnsupported,      // fragments this cannot turn into a plain movie
    kWriteFailed,
};

struct RepairReport {
    RepairOutcome outcome = RepairOutcome::kUnreadable;
    std::string why;            // for anything but kRepaired, what the user is told
    uint32_t fragments = 0;     // whole fragments taken
    uint32_t videoSamples = 0;  // frames
    double soundSeconds = 0;
    int64_t bytesLeftOut = 0;   // what followed the last whole fragment
};

// Reads `damaged` and writes the finished movie to `repaired`, which must
// not exist (it is made exclusively; on failure it is removed again).
RepairReport RepairMovieFile(const std::string& damaged, const std::string& repaired);

}  // namespace kest::engine::movie_file
