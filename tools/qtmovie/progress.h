// A progress bar on standard error when it is a terminal; silent otherwise.
#pragma once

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

private:
    std::string label_;
    int64_t total_;
    int lastShown_ = -1;
    bool terminal_;
};

}  // namespace qtmovie
