/*
 * Opens a regular file as a stdio stream, hands it out under shared ownership and closes it with
 * the last owner. Reads go to the system handle beneath the stream with an explicit offset, so
 * readers share no position. ReadExactly loops over ReadAt, which may return fewer bytes than
 * asked.
 */
#include "engine/files/source_file.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "engine/files/file_open.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kest::engine {

std::shared_ptr<const SourceFile> SourceFile::Open(const std::string& utf8Path) {
    std::FILE* file = OpenRegularFileForReading(utf8Path);
    if (file == nullptr) return nullptr;
    std::shared_ptr<const SourceFile> source(new (std::nothrow) SourceFile(utf8Path, file));
    // With no object made, no destructor will close the stream, so it is closed here.
    if (source == nullptr) std::fclose(file);
    return source;
}

SourceFile::~SourceFile() { std::fclose(file_); }

std::optional<uint64_t> SourceFile::Size() const {
#if defined(_WIN32)
    LARGE_INTEGER size{};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
    if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0) return std::nullopt;
    return uint64_t(size.QuadPart);
#else
    struct stat info {};
    if (::fstat(::fileno(file_), &info) != 0 || info.st_size < 0) return std::nullopt;
    return uint64_t(info.st_size);
#endif
}

int64_t SourceFile::ReadAt(uint64_t offset, void* into, size_t size) const {
    if (offset > uint64_t(INT64_MAX)) return -1;
    if (size == 0) return 0;
#if defined(_WIN32)
    // One read at an offset of its own: the handle's place is neither used nor trusted.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
    if (handle == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    // The offset goes in as two halves: 0x100000005 becomes Offset 5, OffsetHigh 1.
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD read = 0;
    // Capped because a DWORD holds 32 bits: a 4 GiB request would otherwise be cut to 0 and look
    // like the end.
    const DWORD asked = size > 0x40000000u ? DWORD(0x40000000u) : DWORD(size);
    if (!::ReadFile(handle, into, asked, &read, &at)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return int64_t(read);
#else
    for (;;) {
        const ssize_t read = ::pread(::fileno(file_), into, size, off_t(offset));
        if (read >= 0) return int64_t(read);
        // A signal came before any byte was read; the same offset is tried again.
        if (errno != EINTR) return -1;
    }
#endif
}

bool SourceFile::ReadExactly(uint64_t offset, void* into, size_t size) const {
    auto* at = static_cast<uint8_t*>(into);
    while (size > 0) {
        const int64_t read = ReadAt(offset, at, size);
        // Stopping on 0 too keeps a short file from looping forever; bytes already read stay in
        // `into`.
        if (read <= 0) return false;
        at += read;
        offset += uint64_t(read);
        size -= size_t(read);
    }
    return true;
}

}  // namespace kest::engine
