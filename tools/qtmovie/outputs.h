// What qtmovie writes, and the rules that keep it from losing a user's file:
// an existing file is replaced only when the user says so, never when it is
// one of the command's inputs, and a command that fails leaves nothing under
// the name it was given.
#pragma once

#include <string>
#include <vector>

namespace qtmovie {

enum class OverwriteRule {
    kAsk,     // ask on a terminal, refuse otherwise (the default)
    kAlways,  // -y, --overwrite
    kNever,   // -n, --no-overwrite
};

// Empty when `path` may be written under `rule`; otherwise the message that
// says why not. Refused: a path in a folder that does not exist, a folder, a
// file that is one of `inputs` (through any path or link, whatever the
// rule), and an existing file the rule or the user's answer keeps.
std::string CheckOutput(const std::string& path, const std::vector<std::string>& inputs, OverwriteRule rule);

// The same for several files at once, asked about once: the frames a
// command writes into a folder.
std::string CheckOutputs(const std::string& folder, const std::vector<std::string>& paths,
                         const std::vector<std::string>& inputs, OverwriteRule rule);

// Whether two paths name the same file (both must exist).
bool SameFile(const std::string& a, const std::string& b);

// A file made under a temporary name beside the one it is for, moved into
// place by Finish. Left unfinished (a failure on the way), the temporary file
// is removed and the final name is never touched.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

    // Moves the file into place; false with the reason in `error` when it cannot be.
    bool Finish(std::string& error);

private:
    std::string path_;
    std::string temporary_;
    bool finished_ = false;
};

}  // namespace qtmovie
