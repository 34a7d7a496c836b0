/*
 * Draws a one-line progress bar on standard error and erases it again. Advance limits how often it
 * redraws, has ProgressLine compose the text for the current width, and records itself in
 * shownBar; ClearProgressLine uses that pointer to erase the bar without knowing its owner. Finish
 * resets the pointer, and the destructor calls it, so shownBar does not outlive the bar.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qtmovie {
namespace {

Progress* shownBar = nullptr;  // the one bar on the terminal, if any

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string Duration(double seconds) {
    // Rounded to whole seconds: 59.6 gives "1:00" and 3725 gives "1:02:05".
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double perSecond, int columns) {
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    char tail[96];
    std::string left = perSecond > 0 ? Duration(double(total - done) / perSecond) + " left" : "";
    std::snprintf(tail, sizeof tail, " %3d%% %lld/%lld %.1f/s %s", percent, (long long)done, (long long)total,
                  perSecond, left.c_str());
    std::string line = label + " ";
    // One column stays free so the terminal does not wrap the line, and 2 are for the brackets.
    // With under 5 left the bar is dropped and the numbers stay.
    const int room = columns - 1 - int(line.size()) - int(std::string(tail).size()) - 2;
    if (room >= 5) {
        // With room for 40, 30 of 120 fills 10.
        const int filled = int(int64_t(room) * done / std::max<int64_t>(total, 1));
        line += "[" + std::string(size_t(filled), '#') + std::string(size_t(room - filled), ' ') + "]";
    }
    line += tail;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (int(line.size()) > columns - 1) line.resize(size_t(std::max(columns - 1, 0)));
    return line;
}

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Advance(int64_t done) {
    if (!terminal_ || total_ <= 0) return;
    const Clock::time_point now = Clock::now();
    // Redraws are at least 100 ms apart, except that the first one and the one that reaches the
    // total are not held back.
    if (done < total_ && shown_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double perSecond = seconds > 0 ? double(done) / seconds : 0;
    // The carriage return goes back to the line's start, and the escape erases what a longer
    // earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", ProgressLine(label_, done, total_, perSecond, TerminalColumns()).c_str());
    std::fflush(stderr);
    shown_ = true;
    shownBar = this;
}

void Progress::Finish() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
    if (shownBar == this) shownBar = nullptr;
}

void ClearProgressLine() {
    if (shownBar != nullptr) shownBar->Finish();
}

}  // namespace qtmovie
