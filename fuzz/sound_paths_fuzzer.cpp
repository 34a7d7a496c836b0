// libFuzzer target: mutated files as the source of another movie's sound
// (QTReadAudio into a movie being written) and as a movie whose sound track is
// written out as a WAVE file (QTWriteAudio). Scratch files are removed after
// each input and when the process ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "boundary/kest_qt.h"

namespace {

std::string Scratch(const char* ending) {
    return "/tmp/kest-fuzz-sound-" + std::to_string(::getpid()) + ending;
}

void RemoveScratch() {
    for (const char* ending : {".in", ".mov", ".wav"}) std::remove(Scratch(ending).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = Scratch(".in");
    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    uint8_t pixels[16 * 16 * 4] = {};
    QTFrame frame{16, 16, 0, pixels};
    if (QTMovieContext* movie = QTFileCreate(Scratch(".mov").c_str(), &frame, 0, 0, 10.0, 0, 0, 0, 0, 0, 0)) {
        QTSaveFrame(movie, &frame);
        QTReadAudio(movie, input.c_str(), 0, 0);
        QTWriteAudio(movie, Scratch(".wav").c_str());
        QTSaveClose(movie);
    }
    if (QTMovieContext* movie = QTOpenMovie(input.c_str())) {
        QTWriteAudio(movie, Scratch(".wav").c_str());
        QTCloseMovie(movie);
    }
    RemoveScratch();
    return 0;
}
