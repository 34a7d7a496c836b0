// How long the exports that open a movie file take, through the library
// loaded at run time as a host loads it:
//   open_speed LIBRARY MOVIE probe N   QTIsMovieSequence asked for every value
//   open_speed LIBRARY MOVIE size N    QTIsMovieSequence asked for the size alone (no frame count)
//   open_speed LIBRARY MOVIE sound N   QTReadAudio of the movie's sound into a new movie, made
//                                      (and closed, untimed) in a folder of its own under TMPDIR
// Prints "<median ms> <fastest ms> <slowest ms>" of N calls after one more not
// counted; exit status 1 when a call fails.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kest_qt_loader.h"

namespace {

// One QTReadAudio into a fresh 64×48 movie at `out`, timed alone.
double TimeSound(const kest::LoadedExports& library, const char* movie, const std::string& out, bool& failed) {
    static uint8_t pixels[64 * 48 * 4];
    QTFrame frame{64, 48, 0, pixels};
    QTMovieContext* writing = library.FileCreate(out.c_str(), &frame, 0, 0, 25.0, 0, 0, 0, 0, 0, 0);
    if (writing == nullptr) {
        failed = true;
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    failed = library.ReadAudio(writing, movie, 0, 0) != 1;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    library.SaveFrame(writing, &frame);
    library.SaveClose(writing);
    std::remove(out.c_str());
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIBRARY MOVIE probe | size | sound [N]\n", argv[0]);
        return 2;
    }
    const kest::LoadedExports library = kest::LoadExportsOrExit(argv[0], argv[1]);
    const char* movie = argv[2];
    const std::string what = argv[3];
    const int times = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    if (what != "probe" && what != "size" && what != "sound") {
        std::fprintf(stderr, "%s: no such measure: %s\n", argv[0], what.c_str());
        return 2;
    }
    std::string folder = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                         "/open-speed-XXXXXX";
    if (what == "sound" && mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "%s: no folder of its own\n", argv[0]);
        return 1;
    }
    std::vector<double> seconds;
    bool failed = false;
    for (int t = 0; t <= times && !failed; ++t) {
        double took = 0;
        if (what == "sound") {
            took = TimeSound(library, movie, folder + "/sound.mov", failed);
        } else {
            int32_t width = 0, height = 0, frames = 0, zero = 0;
            double rate = 0, unit = 0;
            const bool size = what == "size";
            const auto start = std::chrono::steady_clock::now();
            failed = library.IsMovieSequence(movie, &width, &height, size ? nullptr : &frames, size ? nullptr : &zero,
                                             size ? nullptr : &rate, size ? nullptr : &unit) != 1;
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (t > 0) seconds.push_back(took);  // the first pays for what the library sets up once
    }
    if (what == "sound") rmdir(folder.c_str());
    if (failed) {
        std::fprintf(stderr, "%s: %s failed on %s\n", argv[0], what.c_str(), movie);
        return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    const double median = n % 2 != 0 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    std::printf("%.2f %.2f %.2f\n", median * 1e3, seconds.front() * 1e3, seconds.back() * 1e3);
    return 0;
}
