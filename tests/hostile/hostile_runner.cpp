// Runs every export that reads a file on each file named, one child process a
// file, and says how each went: its time, its peak memory, and whether it
// crashed or hung. The library is linked in, so a sanitizer build checks it.
//
//   hostile_runner [--timeout SECONDS] [--most-seconds S] [--most-mb M] FILE...
//
// One line a file: "ok|crash|hang|slow|large  seconds  peak-MB  name", then a
// summary; the exit status is 1 when any file crashed, hung or went past the
// limits given.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boundary/kest_qt.h"

namespace {

// What a host might do with the file: probe it, open it, draw frames in order
// and out of it, take its sound out as a WAVE file and into a new movie.
void UseEveryExport(const std::string& path, const std::string& scratch) {
    QTIsMovieSequence(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int32_t width = 0, height = 0, count = 0, zero = 0;
    double rate = 0, unit = 0;
    QTIsMovieSequence(path.c_str(), &width, &height, &count, &zero, &rate, &unit);
    if (QTMovieContext* movie = QTOpenMovie(path.c_str())) {
        if (width > 0 && height > 0 && int64_t(width) * height <= 4096 * 4096) {
            std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
            QTFrame frame{width, height, 0, pixels.data()};
            for (int i = 0; i < 8 && i < count; ++i) QTMovieGetFrame(movie, i, &frame);
            for (int i : {count - 1, count / 2, 0, count, count + 7}) QTMovieGetFrame(movie, i, &frame);
        }
        QTWriteAudio(movie, (scratch + ".wav").c_str());
        QTCloseMovie(movie);
    }
    uint8_t pixels[16 * 16 * 4] = {};
    QTFrame first{16, 16, 0, pixels};
    if (QTMovieContext* dub = QTFileCreate((scratch + ".mov").c_str(), &first, 0, 0, 10.0, 0, 0, 0, 0, 0, 0)) {
        QTSaveFrame(dub, &first);
        QTReadAudio(dub, path.c_str(), 0, 0);
        QTSaveClose(dub);
    }
    std::remove((scratch + ".wav").c_str());
    std::remove((scratch + ".mov").c_str());
}

struct Outcome {
    const char* status;
    double seconds;
    double peakMB;
};

Outcome RunOne(const std::string& path, const std::string& scratch, double timeout) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        UseEveryExport(path, scratch);
        std::_Exit(0);
    }
    if (child < 0) return {"crash", 0, 0};
    int status = 0;
    rusage usage{};
    bool hung = false;
    for (;;) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!hung && elapsed > timeout) {
            hung = true;
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peakMB = double(usage.ru_maxrss) / 1024.0;
    std::remove((scratch + ".wav").c_str());
    std::remove((scratch + ".mov").c_str());
    if (hung) return {"hang", seconds, peakMB};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"crash", seconds, peakMB};
    return {"ok", seconds, peakMB};
}

}  // namespace

int main(int argc, char** argv) {
    double timeout = 60, mostSeconds = 0, mostMB = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else if (arg == "--most-seconds" && i + 1 < argc) {
            mostSeconds = std::atof(argv[++i]);
        } else if (arg == "--most-mb" && i + 1 < argc) {
            mostMB = std::atof(argv[++i]);
        } else {
            files.push_back(arg);
        }
    }
    if (QTAvailable() != 1) {
        std::fprintf(stderr, "the library did not start\n");
        return 2;
    }
    char folder[] = "/tmp/kest-hostile-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 2;
    const std::string scratch = std::string(folder) + "/out";
    size_t failed = 0, crashes = 0, hangs = 0;
    Outcome worstTime{"", 0, 0}, worstMemory{"", 0, 0};
    std::string slowest, largest;
    for (const std::string& file : files) {
        Outcome outcome = RunOne(file, scratch, timeout);
        if (outcome.status == std::string("ok")) {
            if (mostSeconds > 0 && outcome.seconds > mostSeconds) outcome.status = "slow";
            if (mostMB > 0 && outcome.peakMB > mostMB) outcome.status = "large";
        }
        crashes += outcome.status == std::string("crash");
        hangs += outcome.status == std::string("hang");
        failed += outcome.status != std::string("ok");
        if (outcome.seconds > worstTime.seconds) worstTime = outcome, slowest = file;
        if (outcome.peakMB > worstMemory.peakMB) worstMemory = outcome, largest = file;
        std::printf("%-5s %8.3f s %8.1f MB  %s\n", outcome.status, outcome.seconds, outcome.peakMB, file.c_str());
        std::fflush(stdout);
    }
    ::rmdir(folder);
    std::printf("inputs %zu, crashes %zu, hangs %zu, over the limits %zu\n", files.size(), crashes, hangs,
                failed - crashes - hangs);
    std::printf("longest %.3f s (%s); largest %.1f MB (%s)\n", worstTime.seconds, slowest.c_str(), worstMemory.peakMB,
                largest.c_str());
    return failed == 0 ? 0 : 1;
}
