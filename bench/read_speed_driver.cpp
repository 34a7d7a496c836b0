// Reads frames of a movie through the library's exports and reports how fast
// and how many were the right ones:
//   read_speed_driver LIBRARY MOVIE in-order
//   read_speed_driver LIBRARY MOVIE indices I1 I2 ...
//   read_speed_driver LIBRARY MOVIE thumbnail N
// The library is loaded at run time, as a host loads it. Prints one line:
// "<frames> <seconds> <right> <CPU seconds>"; for thumbnails (open, frame 0,
// close, N times after one more not counted) "1 <median seconds of one> <1 if
// all were right> <mean CPU seconds of one>". CPU seconds are the whole
// process's, every thread's. A frame is right when the number stamped on it
// (5 × 2 blocks, bit b in block b, read from red) is its index.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kest_qt_loader.h"

namespace {

// 5 × 2 blocks: ten bits, enough for a thousand frames.
int StampOf(const uint8_t* bgra, int width, int height) {
    int stamp = 0;
    for (int b = 0; b < 10; ++b) {
        const int x = (2 * (b % 5) + 1) * width / 10;
        const int y = (2 * (b / 5) + 1) * height / 4;
        if (bgra[(size_t(y) * size_t(width) + size_t(x)) * 4 + 2] > 128) stamp |= 1 << b;
    }
    return stamp;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIBRARY MOVIE in-order | indices I... | thumbnail N\n", argv[0]);
        return 2;
    }
    const kest::LoadedExports library = kest::LoadExportsOrExit(argv[0], argv[1]);

    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    if (library.IsMovieSequence(argv[2], &width, &height, &count, &zero, &rate, &unit) != 1) return 1;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    QTFrame frame{width, height, 0, pixels.data()};
    if (std::strcmp(argv[3], "thumbnail") == 0) {
        const int times = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
        std::vector<double> seconds;
        bool right = true;
        std::clock_t cpuStart = 0;
        for (int t = 0; t <= times; ++t) {
            if (t == 1) cpuStart = std::clock();
            const auto start = std::chrono::steady_clock::now();
            QTMovieContext* context = library.OpenMovie(argv[2]);
            if (context == nullptr) return 1;
            const bool made = library.MovieGetFrame(context, 0, &frame) == 1;
            library.CloseMovie(context);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (t == 0) continue;  // the first pays for what the library sets up once
            seconds.push_back(took);
            right = right && made && StampOf(pixels.data(), width, height) == 0;
        }
        std::sort(seconds.begin(), seconds.end());
        const size_t n = seconds.size();
        const double median = n % 2 != 0 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / times;
        std::printf("1 %.6f %d %.6f\n", median, right ? 1 : 0, cpu);
        return 0;
    }
    std::vector<int> indices;
    if (std::strcmp(argv[3], "in-order") == 0) {
        for (int i = 0; i < count; ++i) indices.push_back(i);
    } else {
        for (int a = 4; a < argc; ++a) indices.push_back(std::atoi(argv[a]));
    }
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    QTMovieContext* context = library.OpenMovie(argv[2]);
    if (context == nullptr) return 1;
    int right = 0;
    for (const int index : indices) {
        if (library.MovieGetFrame(context, index, &frame) == 1 && StampOf(pixels.data(), width, height) == index) ++right;
    }
    library.CloseMovie(context);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%zu %.6f %d %.6f\n", indices.size(), seconds, right, cpu);
    return 0;
}
