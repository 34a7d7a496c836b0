// libFuzzer target: mutated movies fed to the quick probe, the full query,
// opening and drawing frames, and the movie atom parser on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "boundary/kest_qt.h"
#include "engine/import/movie_header.h"

namespace {

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// file.
const std::string& ScratchPath() {
    static const std::string path = "/tmp/kest-fuzz-" + std::to_string(::getpid()) + ".mov";
    return path;
}

void RemoveScratch() { std::remove(ScratchPath().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Covers an exit in the middle of an input; a finished input deletes its own file.
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kest::engine::import::ParseMovieAtomBody(data, size);

    const std::string& path = ScratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    // Closed before the path is opened for reading, so no bytes are still waiting in the stream's
    // buffer.
    std::fclose(file);

    QTIsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    QTIsMovieSequence(path.c_str(), &width, &height, &count, &zero, &rate, &unit);
    QTMovieContext* context = QTOpenMovie(path.c_str());
    // The size comes from mutated data, so the cap holds the pixel buffer to 4096 × 4096 × 4
    // bytes, 64 MiB.
    if (context != nullptr && width > 0 && height > 0 && width <= 4096 && height <= 4096) {
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        QTFrame frame{width, height, 0, pixels.data()};
        // A count of 10 draws 6 down to 0, then 1 to 6; a count of 3 starts at index 3, one past
        // the last frame.
        const int last = count < 6 ? count : 6;
        for (int i = last; i >= 0; --i) QTMovieGetFrame(context, i, &frame);  // jumps back
        for (int i = 1; i <= last; ++i) QTMovieGetFrame(context, i, &frame);  // on in order, frames made ahead
        QTMovieGetFrame(context, count + 5, &frame);
    }
    QTCloseMovie(context);
    RemoveScratch();
    return 0;
}
