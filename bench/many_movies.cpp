// Many movies open at once and read in order through the exports of a library
// loaded at run time, as a host with a timeline of clips reads them: every
// movie opened, then frame 0 of each, frame 1 of each, and on; then all closed.
//   many_movies LIBRARY MOVIE COUNT FRAMES
// Prints what the process held: its peak memory (VmHWM), its peak thread count
// (sampled after every frame and every few milliseconds between), the frames
// per second, how many frames were the right picture, and the memory and
// threads left once every movie is closed. A frame is right when it matches
// the same frame read by a movie of its own, opened alone after the others
// closed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kest_qt_loader.h"

namespace {

// A field of /proc/self/status, in its own unit (kB for memory).
long Status(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

// A cheap fingerprint of a picture.
uint64_t Hash(const std::vector<uint8_t>& pixels) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < pixels.size(); i += 7) hash = (hash ^ pixels[i]) * 1099511628211ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LIBRARY MOVIE COUNT FRAMES\n", argv[0]);
        return 2;
    }
    const kest::LoadedExports library = kest::LoadExportsOrExit(argv[0], argv[1]);
    const char* path = argv[2];
    const int count = std::atoi(argv[3]);
    int frames = std::atoi(argv[4]);

    int32_t width = 0, height = 0, length = 0, zero = 0;
    double rate = 0, unit = 0;
    if (library.IsMovieSequence(path, &width, &height, &length, &zero, &rate, &unit) != 1) {
        std::fprintf(stderr, "%s: not a movie\n", path);
        return 1;
    }
    frames = std::min(frames, int(length));
    const long startKb = Status("VmRSS");
    const long startThreads = Status("Threads");

    std::atomic<long> mostThreads{startThreads};
    std::atomic<bool> done{false};
    const auto noteThreads = [&] {
        const long now = Status("Threads");
        long seen = mostThreads.load();
        while (now > seen && !mostThreads.compare_exchange_weak(seen, now)) {
        }
    };
    std::thread sampler([&] {
        while (!done.load()) {
            noteThreads();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<QTMovieContext*> movies;
    for (int m = 0; m < count; ++m) {
        QTMovieContext* movie = library.OpenMovie(path);
        if (movie == nullptr) {
            std::fprintf(stderr, "movie %d did not open\n", m);
            return 1;
        }
        movies.push_back(movie);
    }
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    QTFrame frame{width, height, 0, pixels.data()};
    // Each frame's fingerprint from every movie; they must all agree.
    std::vector<std::vector<uint64_t>> seen(static_cast<size_t>(frames));
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        for (QTMovieContext* movie : movies) {
            if (library.MovieGetFrame(movie, f, &frame) != 1) ++failed;
            seen[size_t(f)].push_back(Hash(pixels));
            noteThreads();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long openKb = Status("VmRSS");
    for (QTMovieContext* movie : movies) library.CloseMovie(movie);
    // Threads that end as their movie closes may take a moment to be gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long closedKb = Status("VmRSS");
    const long closedThreads = Status("Threads") - 1;  // not the sampler
    done.store(true);
    sampler.join();

    // The right pictures: one movie alone.
    int right = 0;
    if (QTMovieContext* alone = library.OpenMovie(path)) {
        for (int f = 0; f < frames; ++f) {
            if (library.MovieGetFrame(alone, f, &frame) != 1) continue;
            const uint64_t hash = Hash(pixels);
            right += int(std::count(seen[size_t(f)].begin(), seen[size_t(f)].end(), hash));
        }
        library.CloseMovie(alone);
    }
    std::printf("%d movies of %dx%d, %d frames each: peak %.0f MB, peak %ld threads, %.0f frames/s, %d of %d right, "
                "%d failed; open %.0f MB; closed %.0f MB and %ld threads (before opening %.0f MB, %ld threads)\n",
                count, width, height, frames, double(Status("VmHWM")) / 1024, mostThreads.load() - 1,
                double(count) * frames / seconds, right, count * frames, failed, double(openKb) / 1024,
                double(closedKb) / 1024, closedThreads, double(startKb) / 1024, startThreads);
    return failed == 0 && right == count * frames ? 0 : 1;
}
