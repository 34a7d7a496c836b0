#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace qtmovie {

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    if (terminal_ && lastShown_ >= 0) std::fputs("\r\033[K", stderr);
}

void Progress::Advance(int64_t done) {
    if (!terminal_ || total_ <= 0) return;
    const int percent = int(done * 100 / total_);
    if (percent == lastShown_) return;
    lastShown_ = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%lld/%lld)", label_.c_str(), filled,
                 "##############################", kWidth - filled, "", percent, (long long)done,
                 (long long)total_);
    std::fflush(stderr);
}

}  // namespace qtmovie
