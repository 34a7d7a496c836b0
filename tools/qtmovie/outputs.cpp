/*
 * Decides whether output paths may be written, and builds each output under a temporary name until
 * it is complete. CheckOutput and CheckOutputs run before any writing and return an empty string
 * for yes; they look for a clash with the inputs before they apply the overwrite rule. PendingFile
 * then does the writing side: its user writes to TemporaryPath and calls Finish, and without a
 * successful Finish the destructor removes the temporary file.
 */
#include "outputs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "options.h"

namespace qtmovie {
namespace {

// "a.mov" gives ".", "/a.mov" gives "/", and "out/a.mov" gives "out".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

// The question on the terminal; true when the user answers yes.
bool UserSaysYes(const std::string& question) {
    std::cerr << "qtmovie: " << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input counts as no; the newline closes the line the question was left on.
    if (!std::getline(std::cin, answer)) {
        std::cerr << "\n";
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// Whether what exists may be replaced; the message when it may not.
std::string ApplyRule(const std::string& existing, const std::string& question, OverwriteRule rule) {
    switch (rule) {
    case OverwriteRule::kAlways:
        return {};
    case OverwriteRule::kNever:
        return existing + ": not overwritten (-n)";
    case OverwriteRule::kAsk:
        break;
    }
    // Standard input is tested because the answer is read from it; in a script the rule refuses
    // instead of waiting.
    if (isatty(STDIN_FILENO) != 1) return existing + ": not overwritten (-y overwrites it)";
    if (UserSaysYes(question)) return {};
    return existing + ": not overwritten";
}

std::string FolderProblem(const std::string& path) {
    const std::string folder = FolderOf(path);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) return "the folder " + folder + " does not exist";
    if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
    return {};
}

std::string InputClash(const std::string& path, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (SameFile(path, input)) {
            return path == input ? path + " is also an input: not overwritten"
                                 : path + " is also an input (" + input + "): not overwritten";
        }
    }
    return {};
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    // Device and inode together identify a file, so hard links, symbolic links and different
    // spellings of a path all match.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string CheckOutput(const std::string& path, const std::vector<std::string>& inputs, OverwriteRule rule) {
    if (std::string problem = FolderProblem(path); !problem.empty()) return problem;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return path + " is a folder";
    if (!Exists(path)) return {};
    // This comes before the rule so that kAlways cannot replace an input.
    if (std::string clash = InputClash(path, inputs); !clash.empty()) return clash;
    return ApplyRule(path + " exists", path + " exists. Overwrite?", rule);
}

std::string CheckOutputs(const std::string& folder, const std::vector<std::string>& paths,
                         const std::vector<std::string>& inputs, OverwriteRule rule) {
    long long existing = 0;
    std::string first;
    for (const std::string& path : paths) {
        if (!Exists(path)) continue;
        if (std::string clash = InputClash(path, inputs); !clash.empty()) return clash;
        // The first name stands for the rest in the message: three files give "3 files this would
        // write (0001.png, ...)".
        if (existing++ == 0) first = NameOf(path);
    }
    if (existing == 0) return {};
    const std::string held = folder + " already holds " + Count(existing, "file") + " this would write (" + first +
                             (existing > 1 ? ", ...)" : ")");
    return ApplyRule(held, held + ". Overwrite?", rule);
}

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
    // Hidden, beside the final name (so the move is a rename on one file
    // system), ending in the same extension for writers that go by it.
    const std::string name = NameOf(path_);
    // A dot at the start marks a hidden file, not an extension.
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    std::string folder = FolderOf(path_);
    // For "out/clip.mov" in process 812 this is "out/.clip.mov.partial-812.mov". The process
    // number keeps two runs writing the same output apart.
    temporary_ = (folder == "/" ? "" : folder) + "/." + name + ".partial-" + std::to_string(getpid()) + extension;
}

PendingFile::~PendingFile() {
    if (!finished_) unlink(temporary_.c_str());
}

bool PendingFile::Finish(std::string& error) {
    // rename replaces an existing file in one step. On failure finished_ stays false, so the
    // destructor still removes the temporary file.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    finished_ = true;
    return true;
}

}  // namespace qtmovie
