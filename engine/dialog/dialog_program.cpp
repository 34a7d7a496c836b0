// The dialog on X11 and Wayland desktops: the settings program beside the
// library, started for each dialog and spoken to over a socket pair. The
// host's process waits for its answer and loads no toolkit of its own.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/dialog/settings_dialog.h"
#include "engine/dialog/settings_exchange.h"

extern char** environ;

namespace kest::engine::dialog {
namespace {

constexpr const char* kProgramName = "kest-qt-settings";
// Where another program is found: for trying a build of it, or for a host that keeps it elsewhere.
constexpr const char* kProgramVariable = "KEST_QT_SETTINGS_PROGRAM";
// The descriptor the program finds its end of the socket on.
constexpr int kProgramSocket = 3;

bool DisplayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The program the variable names, else the one in the library's own folder.
std::string ProgramPath() {
    if (const char* named = std::getenv(kProgramVariable); named != nullptr && *named != '\0') return named;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ShowSettingsDialog), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/" + kProgramName;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The program has answered or gone: it is given a moment to exit, then ended, and reaped
// either way, so no process is left behind.
void Reap(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

DialogOutcome ShowSettingsDialog(SCTemporalSettings& temporal, SCSpatialSettings& spatial, const TestImage* image) {
    if (!DisplayNamed()) return DialogOutcome::NotShown;
    const std::string program = ProgramPath();
    if (program.empty() || access(program.c_str(), X_OK) != 0) return DialogOutcome::NotShown;

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return DialogOutcome::NotShown;
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    // The program's end reaches it as descriptor 3 and nowhere else: every other copy is closed
    // on exec, so the program's exit closes the socket and the wait below ends.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return DialogOutcome::NotShown;
    int spawned = 0;
    if (theirs.get() == kProgramSocket) {
        fcntl(kProgramSocket, F_SETFD, 0);
    } else {
        spawned = posix_spawn_file_actions_adddup2(&actions, theirs.get(), kProgramSocket);
    }
    std::string socketArgument = std::to_string(kProgramSocket);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--socket"),
                               socketArgument.data(), nullptr};
    pid_t child = -1;
    if (spawned == 0) spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    theirs.Close();
    if (spawned != 0) return DialogOutcome::NotShown;

    std::optional<DialogAnswer> answer;
    if (SendRequest(ours.get(), temporal, spatial, image)) answer = ReceiveAnswer(ours.get());
    ours.Close();
    Reap(child);

    if (!answer) return DialogOutcome::NotShown;
    if (!answer->confirmed) return DialogOutcome::Cancelled;
    temporal = answer->temporal;
    spatial = answer->spatial;
    return DialogOutcome::Confirmed;
}

}  // namespace kest::engine::dialog
#endif
