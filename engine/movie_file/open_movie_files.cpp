/*
 * Keeps one process-wide table of open movie files and issues the 16-bit numbers they go by.
 * Writers are owned by the table until they are unregistered, while read-only files are kept as
 * paths in a map of their own. Both kinds draw from one counter, and one lock guards the maps and
 * the counter together.
 */
#include "engine/movie_file/open_movie_files.h"

#include <map>
#include <mutex>

#include "engine/files/file_open.h"

namespace kest::engine::movie_file {
namespace {

struct OpenFiles {
    std::mutex lock;
    std::map<int16_t, std::unique_ptr<MovieFileWriter>> byRefNum;
    std::map<int16_t, std::string> readOnlyByRefNum;
    // Shared by both kinds: after a writer gets 5, the next read-only file tries 6.
    int16_t lastIssued = 0;
};

// Never destroyed: a movie the host never finished stays as a crash leaves
// it, and its writer's threads are not joined at the process's end (when
// the system has stopped them already, or holds its loader lock).
OpenFiles& Registry() {
    static OpenFiles& files = *new OpenFiles;
    return files;
}

}  // namespace

int16_t RegisterOpenFile(std::unique_ptr<MovieFileWriter>& writer) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    // Numbers go round before any is reused, so a stale number rarely names a new file.
    int16_t candidate = files.lastIssued;
    // Tries each number from 1 to 32767 once, wrapping past the top to 1, so zero and negative
    // numbers are never issued.
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        candidate = candidate == 0x7FFF ? 1 : int16_t(candidate + 1);
        if (files.byRefNum.count(candidate) == 0 && files.readOnlyByRefNum.count(candidate) == 0) {
            files.byRefNum.emplace(candidate, std::move(writer));
            files.lastIssued = candidate;
            return candidate;
        }
    }
    return 0;
}

// The lock covers the lookup, not the use of the writer: the pointer must not outlive the owner
// that UnregisterOpenFile hands back.
MovieFileWriter* FindOpenFile(int16_t refNum) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    const auto it = files.byRefNum.find(refNum);
    return it == files.byRefNum.end() ? nullptr : it->second.get();
}

std::unique_ptr<MovieFileWriter> UnregisterOpenFile(int16_t refNum) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    const auto it = files.byRefNum.find(refNum);
    if (it == files.byRefNum.end()) return nullptr;
    // Moved out before the erase, so the writer's destructor runs in the caller's hands, with the
    // lock released.
    auto writer = std::move(it->second);
    files.byRefNum.erase(it);
    return writer;
}

bool IsBeingWritten(const std::string& path) {
    const std::string resolved = ResolvedPath(path);
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    // Read-only files do not count here, and paths match only as equal strings, so Destination()
    // has to be in resolved form too.
    for (const auto& [refNum, writer] : files.byRefNum) {
        if (writer != nullptr && writer->Destination() == resolved) return true;
    }
    return false;
}

int16_t RegisterReadOnlyFile(const std::string& path) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    int16_t candidate = files.lastIssued;
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        candidate = candidate == 0x7FFF ? 1 : int16_t(candidate + 1);
        if (files.byRefNum.count(candidate) == 0 && files.readOnlyByRefNum.count(candidate) == 0) {
            files.readOnlyByRefNum.emplace(candidate, path);
            files.lastIssued = candidate;
            return candidate;
        }
    }
    return 0;
}

std::optional<std::string> FindReadOnlyFile(int16_t refNum) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    const auto it = files.readOnlyByRefNum.find(refNum);
    if (it == files.readOnlyByRefNum.end()) return std::nullopt;
    return it->second;
}

bool UnregisterReadOnlyFile(int16_t refNum) {
    OpenFiles& files = Registry();
    std::lock_guard guard(files.lock);
    // A writer's number is not in this map: it gives false and the writer stays registered.
    return files.readOnlyByRefNum.erase(refNum) > 0;
}

}  // namespace kest::engine::movie_file
