// Images written on a crew of threads while the caller draws the next ones:
// each file is made under a temporary name and moved into place when whole.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "images.h"

namespace qtmovie {

class ImageWriters {
public:
    // In `format`, on `threads` (0: one a core).
    explicit ImageWriters(StillFormat format, unsigned threads = 0);
    ~ImageWriters();
    ImageWriters(const ImageWriters&) = delete;
    ImageWriters& operator=(const ImageWriters&) = delete;

    // Queues `image` for `path`; waits while the crew has enough in hand.
    // False once a write has failed (nothing more is queued).
    bool Write(std::string path, Image image);

    // Waits until everything queued is written. The first failure's message,
    // empty when every file was written.
    std::string Wait();

    // The files written so far, in no particular order.
    std::vector<std::string> Written();

private:
    struct Job {
        std::string path;
        Image image;
    };
    void Work();

    StillFormat format_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    size_t busy_ = 0;
    size_t limit_ = 0;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::string> written_;
    std::vector<std::thread> threads_;
};

}  // namespace qtmovie
