/*
 * Carries the dialog's request and its answer over a socket as fixed-size records copied straight
 * from memory, each opening with a tag that differs by direction. A request is a header followed
 * by its pixels, while an answer is a single record. Two loops turn partial sends and reads into
 * all-or-nothing results, so a caller sees either a whole message or a failure. After a failure
 * part of a message may already have moved, so the same socket cannot simply be tried again.
 */
#ifndef _WIN32
#include "engine/dialog/settings_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest::engine::dialog {
namespace {

constexpr uint32_t kRequestTag = 0x4B515331;  // "KQS1"
constexpr uint32_t kAnswerTag = 0x4B514131;   // "KQA1"
// Larger than any image a 16-bit rectangle can hold.
constexpr uint64_t kMaxImageBytes = uint64_t(32767) * 32767 * 4;

// Every byte, or false. MSG_NOSIGNAL: a program that died must not take the host with it.
bool WriteAll(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool ReadAll(int socket, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = read(socket, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other end closed: a record cut short counts as a failure, never as a
        // shorter record.
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

struct RequestHeader {
    uint32_t tag;
    SCTemporalSettings temporal;
    SCSpatialSettings spatial;
    int32_t width;
    int32_t height;
};

struct AnswerRecord {
    uint32_t tag;
    uint32_t confirmed;
    SCTemporalSettings temporal;
    SCSpatialSettings spatial;
};

}  // namespace

bool SendRequest(int socket, const SCTemporalSettings& temporal, const SCSpatialSettings& spatial,
                 const TestImage* image) {
    // Zeroed first, so a null image goes out as 0 × 0. The receiver works out the pixel bytes from
    // width and height, so bgra must hold exactly width × height × 4 of them: 16 for a 2 × 2
    // image.
    RequestHeader header{};
    header.tag = kRequestTag;
    header.temporal = temporal;
    header.spatial = spatial;
    if (image != nullptr) {
        header.width = image->width;
        header.height = image->height;
    }
    return WriteAll(socket, &header, sizeof header) &&
           (image == nullptr || WriteAll(socket, image->bgra.data(), image->bgra.size()));
}

std::optional<DialogRequest> ReceiveRequest(int socket) {
    RequestHeader header{};
    if (!ReadAll(socket, &header, sizeof header) || header.tag != kRequestTag) return std::nullopt;
    if (header.width < 0 || header.height < 0) return std::nullopt;
    // Widened before multiplying: two int32 maxima times 4 still fit in 64 bits, where int
    // arithmetic would overflow. The limit is checked before resize, so a wrong header cannot ask
    // for a huge allocation.
    const uint64_t bytes = uint64_t(header.width) * uint64_t(header.height) * 4;
    if (bytes > kMaxImageBytes) return std::nullopt;
    DialogRequest request;
    request.temporal = header.temporal;
    request.spatial = header.spatial;
    request.image.width = header.width;
    request.image.height = header.height;
    request.image.bgra.resize(size_t(bytes));
    // For a 0 × 0 image this asks for no bytes and succeeds without touching the socket.
    if (!ReadAll(socket, request.image.bgra.data(), request.image.bgra.size())) return std::nullopt;
    return request;
}

bool SendAnswer(int socket, const DialogAnswer& answer) {
    AnswerRecord record{};
    record.tag = kAnswerTag;
    record.confirmed = answer.confirmed ? 1 : 0;
    record.temporal = answer.temporal;
    record.spatial = answer.spatial;
    return WriteAll(socket, &record, sizeof record);
}

std::optional<DialogAnswer> ReceiveAnswer(int socket) {
    AnswerRecord record{};
    if (!ReadAll(socket, &record, sizeof record) || record.tag != kAnswerTag) return std::nullopt;
    return DialogAnswer{record.confirmed != 0, record.temporal, record.spatial};
}

}  // namespace kest::engine::dialog
#endif
