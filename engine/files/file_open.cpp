#include "engine/files/file_open.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kest::engine {
namespace {

#if defined(_WIN32)
std::wstring Utf8ToWide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}
#endif

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Sixteen random hex digits, different on every call in the process.
constexpr size_t kSuffixDigits = 16;
std::string UniqueSuffix() {
    static std::atomic<uint64_t> calls{0};
    static const uint64_t process = std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
    uint64_t x = process ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < kSuffixDigits; ++i, x >>= 4) out.push_back(kHex[x & 15]);
    return out;
}

// Tries at a name of our own before giving up: a clash is already all but impossible.
constexpr int kNameTries = 16;

// A hidden name in `folder` (with its separator) for a file of ours, one no user's file has.
constexpr char kHiddenPrefix[] = ".kq-";
constexpr char kHiddenSuffix[] = ".tmp";
std::string HiddenName(const std::string& folder) { return folder + kHiddenPrefix + UniqueSuffix() + kHiddenSuffix; }

#if !defined(_WIN32)
// Whether a file's name (no folder) is one HiddenName makes.
bool IsHiddenName(const std::string& name) {
    const std::string prefix = kHiddenPrefix, suffix = kHiddenSuffix;
    if (name.size() != prefix.size() + kSuffixDigits + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + kSuffixDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
#endif

#if defined(__linux__)
// Where the system shows the file open in `descriptor` as a link, for linking it by name.
std::string DescriptorLink(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }
#endif

#if !defined(_WIN32)
// Nothing for a volume that gives no size at all (some virtual ones), whose free blocks say nothing.
std::optional<uint64_t> FreeForThisProcess(const struct statvfs& info) {
    if (info.f_blocks == 0) return std::nullopt;
    const uint64_t blocks = ::geteuid() == 0 ? uint64_t(info.f_bfree) : uint64_t(info.f_bavail);
    return blocks * uint64_t(info.f_frsize);
}
#endif

}  // namespace

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
    if (utf8Path.empty() || mode == nullptr) return nullptr;
#if defined(_WIN32)
    const std::wstring path = Utf8ToWide(utf8Path);
    const std::wstring wideMode = Utf8ToWide(mode);
    if (path.empty() || wideMode.empty()) return nullptr;
    return ::_wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(utf8Path.c_str(), mode);
#endif
}

std::FILE* OpenRegularFileForReading(const std::string& utf8Path) {
    if (utf8Path.empty()) return nullptr;
#if defined(_WIN32)
    if (KindOfPath(utf8Path) != PathKind::kFile) return nullptr;
    return OpenFile(utf8Path, "rb");
#else
    // Opened without waiting and looked at through the descriptor, so what is
    // checked is what is read, even if the path changes meanwhile.
    const int descriptor = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat info {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) ::close(descriptor);
    return file;
#endif
}

std::FILE* CreateFileBeside(const std::string& utf8Path, std::string* utf8Temporary) {
    if (utf8Path.empty() || utf8Temporary == nullptr) return nullptr;
    const std::string folder = FolderOf(utf8Path);
    for (int tries = 0; tries < kNameTries; ++tries) {
        const std::string name = HiddenName(folder);
#if defined(_WIN32)
        const std::wstring wide = Utf8ToWide(name);
        if (wide.empty()) return nullptr;
        const int descriptor = ::_wopen(wide.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int descriptor = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
#endif
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
#if !defined(_WIN32)
        // Held while open, before its first byte: whoever finds it unheld
        // knows its writer is gone (RemoveAbandonedFilesBeside).
        ::flock(descriptor, LOCK_EX | LOCK_NB);
#endif
#if defined(_WIN32)
        std::FILE* file = ::_fdopen(descriptor, "w+b");
        if (file == nullptr) ::_close(descriptor);
#else
        std::FILE* file = ::fdopen(descriptor, "w+b");
        if (file == nullptr) ::close(descriptor);
#endif
        if (file == nullptr) {
            RemoveFile(name);
            return nullptr;
        }
        *utf8Temporary = name;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

int RemoveAbandonedFilesBeside(const std::string& utf8Path, const std::vector<uint8_t>& opening) {
#if defined(_WIN32)
    (void)utf8Path;
    (void)opening;
    return 0;
#else
    if (opening.empty()) return 0;
    std::string folder = FolderOf(utf8Path);
    if (folder.empty()) folder = "./";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    std::vector<uint8_t> begins(opening.size());
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsHiddenName(entry->d_name)) continue;
        const std::string path = folder + entry->d_name;
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) continue;
        struct stat info {};
        struct stat named {};
        const bool abandoned = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                               info.st_uid == ::geteuid() && info.st_nlink == 1 &&
                               ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
                               ::pread(descriptor, begins.data(), begins.size(), 0) == ssize_t(begins.size()) &&
                               begins == opening;
        // Still the file looked at under that name, and then no more.
        if (abandoned && ::lstat(path.c_str(), &named) == 0 && named.st_ino == info.st_ino &&
            named.st_dev == info.st_dev && ::unlink(path.c_str()) == 0) {
            ++removed;
        }
        ::close(descriptor);
    }
    ::closedir(listing);
    return removed;
#endif
}

std::FILE* CreateUnnamedFileBeside(const std::string& utf8Path) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (utf8Path.empty()) return nullptr;
    std::string folder = FolderOf(utf8Path);
    if (folder.empty()) folder = ".";
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    // It is named later through its link among the process's descriptors:
    // where those are not to be seen, it could never be named.
    std::FILE* file = ::access(DescriptorLink(descriptor).c_str(), F_OK) == 0 ? ::fdopen(descriptor, "w+b") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return file;
#else
    (void)utf8Path;
    errno = ENOTSUP;
    return nullptr;
#endif
}

bool CloseUnnamedFile(std::FILE* file, const std::string& utf8To) {
    if (file == nullptr) return false;
#if defined(__linux__)
    // The stream closes first, so that an error it meets keeps the file from
    // taking the name; a descriptor of its own names it after.
    const int kept = utf8To.empty() ? -1 : ::dup(::fileno(file));
    if (std::fclose(file) != 0 || (!utf8To.empty() && kept < 0)) {
        const int error = errno;
        if (kept >= 0) ::close(kept);
        errno = error;
        return false;
    }
    if (kept < 0) return true;
    bool named = false;
    if (KindOfPath(utf8To) != PathKind::kOther) {
        const std::string link = DescriptorLink(kept);
        // A file is linked only under a name nothing has, so it goes to a
        // hidden one first and from there, in one step, over the file at `utf8To`.
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string hidden = HiddenName(FolderOf(utf8To));
            if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST) continue;
                break;
            }
            named = RenameFile(hidden, utf8To);
            if (!named) {
                const int error = errno;
                RemoveFile(hidden);
                errno = error;
            }
            break;
        }
    }
    const int error = errno;
    ::close(kept);
    errno = error;
    return named;
#else
    // No such files here (CreateUnnamedFileBeside makes none).
    std::fclose(file);
    errno = ENOTSUP;
    return utf8To.empty();
#endif
}

std::optional<uint64_t> FreeSpaceBeside(const std::string& utf8Path) {
    std::string folder = FolderOf(utf8Path);
    if (folder.empty()) folder = ".";
#if defined(_WIN32)
    const std::wstring wide = Utf8ToWide(folder);
    ULARGE_INTEGER available{};
    if (wide.empty() || !::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return uint64_t(available.QuadPart);
#else
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return FreeForThisProcess(info);
#endif
}

std::optional<uint64_t> FreeSpaceOfOpenFile(std::FILE* file, const std::string& utf8Path) {
#if defined(_WIN32)
    (void)file;
    return FreeSpaceBeside(utf8Path);
#else
    (void)utf8Path;
    struct statvfs info {};
    if (file == nullptr || ::fstatvfs(::fileno(file), &info) != 0) return std::nullopt;
    return FreeForThisProcess(info);
#endif
}

std::optional<uint64_t> LargestFileSize() {
#if defined(_WIN32)
    return std::nullopt;
#else
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return uint64_t(limit.rlim_cur);
#endif
}

bool RenameFile(const std::string& utf8From, const std::string& utf8To) {
    if (utf8From.empty() || utf8To.empty()) return false;
#if defined(_WIN32)
    // The C library's rename never replaces a file on Windows; the system's
    // move does, and refuses a folder as the target all the same.
    const std::wstring from = Utf8ToWide(utf8From);
    const std::wstring to = Utf8ToWide(utf8To);
    return !from.empty() && !to.empty() && KindOfPath(utf8To) != PathKind::kOther &&
           ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return KindOfPath(utf8To) != PathKind::kOther && std::rename(utf8From.c_str(), utf8To.c_str()) == 0;
#endif
}

std::string ResolvedPath(const std::string& utf8Path) {
    if (utf8Path.empty()) return utf8Path;
#if defined(_WIN32)
    const std::wstring path = Utf8ToWide(utf8Path);
    wchar_t full[4096];
    if (path.empty() || ::_wfullpath(full, path.c_str(), 4096) == nullptr) return utf8Path;
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, full, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return utf8Path;
    std::string utf8(size_t(length - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, full, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
#else
    char* resolved = ::realpath(utf8Path.c_str(), nullptr);
    if (resolved == nullptr) return utf8Path;
    std::string out(resolved);
    std::free(resolved);
    return out;
#endif
}

bool CopyPermissions(const std::string& utf8Model, std::FILE* file) {
#if defined(_WIN32)
    (void)utf8Model;
    (void)file;
    return true;
#else
    struct stat info {};
    if (file == nullptr || ::stat(utf8Model.c_str(), &info) != 0) return false;
    return ::fchmod(::fileno(file), info.st_mode & 07777) == 0;
#endif
}

bool RemoveFile(const std::string& utf8Path) {
    if (utf8Path.empty()) return false;
#if defined(_WIN32)
    const std::wstring path = Utf8ToWide(utf8Path);
    return !path.empty() && ::_wremove(path.c_str()) == 0;
#else
    return std::remove(utf8Path.c_str()) == 0;
#endif
}

PathKind KindOfPath(const std::string& utf8Path) {
    if (utf8Path.empty()) return PathKind::kNothing;
#if defined(_WIN32)
    const std::wstring path = Utf8ToWide(utf8Path);
    struct _stat64 info {};
    if (path.empty() || ::_wstat64(path.c_str(), &info) != 0) return PathKind::kNothing;
#else
    struct stat info {};
    if (::stat(utf8Path.c_str(), &info) != 0) return PathKind::kNothing;
#endif
    return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
}

#if defined(_WIN32)
std::string AnsiToUtf8(const std::string& ansi) {
    if (ansi.empty()) return {};
    const int wideLength =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()), nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring wide(size_t(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()), wide.data(), wideLength);
    const int utf8Length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(size_t(utf8Length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}
#endif

}  // namespace kest::engine
