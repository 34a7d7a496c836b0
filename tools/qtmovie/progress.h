// A progress bar on standard error when it is a terminal; silent otherwise.
// It fits the terminal's width as that changes, shows the rate and the time
// left, and is cleared before any message so messages start on a line of
// their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qtmovie {

class Progress {
public:
    Progress(std::string label, int64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Advance(int64_t done);
    // Clears the bar; what is printed next starts on its own line.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    int64_t total_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastDrawn_{};
};

// Clears the bar being shown, if any (messages call it before they print).
void ClearProgressLine();

// The bar's line for `done` of `total` at `perSecond`, `columns` wide (no
// more, however narrow); what Progress draws.
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double perSecond, int columns);

}  // namespace qtmovie
