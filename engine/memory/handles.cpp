/*
 * Implements handles as pointers to a small heap record holding the block's address and its
 * logical size. Resizing may move the block but never the record, so a Handle stays valid while a
 * pointer taken from *h may not.
 */
#include "engine/memory/handles.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kest::engine {
namespace {

// The master pointer comes first, so a Handle is the address of the record.
struct HandleRecord {
    char* block;
    int32_t size;
};
static_assert(offsetof(HandleRecord, block) == 0);

// Valid only for a live handle made by MakeHandle, because the cast relies on the block pointer
// being the record's first member.
HandleRecord* RecordOf(Handle h) { return reinterpret_cast<HandleRecord*>(h); }

// Blocks are never zero bytes, so the master pointer of a live handle is never null.
char* AllocateBlock(int32_t byteCount, bool clear) {
    const size_t bytes = byteCount > 0 ? size_t(byteCount) : 1;
    return static_cast<char*>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
}

Handle MakeHandle(int32_t byteCount, bool clear) {
    if (byteCount < 0) return nullptr;
    auto* record = new (std::nothrow) HandleRecord{AllocateBlock(byteCount, clear), byteCount};
    if (record == nullptr) return nullptr;
    if (record->block == nullptr) {
        delete record;
        return nullptr;
    }
    return &record->block;
}

}  // namespace

Handle NewHandle(int32_t byteCount) { return MakeHandle(byteCount, false); }

Handle NewHandleClear(int32_t byteCount) { return MakeHandle(byteCount, true); }

void DisposeHandle(Handle h) {
    if (h == nullptr) return;
    HandleRecord* record = RecordOf(h);
    std::free(record->block);
    delete record;
}

// This is the size asked for, so an empty handle gives 0 although its block has one byte.
int32_t GetHandleSize(Handle h) { return h == nullptr ? 0 : RecordOf(h)->size; }

bool SetHandleSize(Handle h, int32_t byteCount) {
    if (h == nullptr || byteCount < 0) return false;
    HandleRecord* record = RecordOf(h);
    const size_t bytes = byteCount > 0 ? size_t(byteCount) : 1;
    char* block = static_cast<char*>(std::realloc(record->block, bytes));
    // A failed realloc leaves the old block alone, so the handle keeps its contents and size.
    if (block == nullptr) return false;
    // Growing from 4 to 10 bytes clears bytes 4 to 9.
    if (byteCount > record->size) std::memset(block + record->size, 0, size_t(byteCount - record->size));
    record->block = block;
    record->size = byteCount;
    return true;
}

// The source must not lie inside the handle's own block, which the resize may move or shorten
// before the copy.
bool SetHandleBytes(Handle h, const void* bytes, int32_t byteCount) {
    if (!SetHandleSize(h, byteCount)) return false;
    if (byteCount > 0) std::memcpy(*h, bytes, size_t(byteCount));
    return true;
}

}  // namespace kest::engine
