// Relocatable memory blocks. A Handle points at a master pointer that points
// at the block, so the block may move when it is resized while holders keep
// the same Handle.
#pragma once

#include <memory>

#include "quicktime/types.h"

namespace kest::engine {

Handle NewHandle(int32_t byteCount);
Handle NewHandleClear(int32_t byteCount);
void DisposeHandle(Handle h);
int32_t GetHandleSize(Handle h);  // 0 for a null handle
// Resizes the block, keeping its first bytes; new bytes are zero. False when memory ran out
// (the handle is then unchanged).
bool SetHandleSize(Handle h, int32_t byteCount);
// Replaces the handle's contents with a copy of the given bytes.
bool SetHandleBytes(Handle h, const void* bytes, int32_t byteCount);

// A handle the engine made for itself, disposed of when its holder goes.
struct HandleDeleter {
    void operator()(Handle h) const { DisposeHandle(h); }
};
using OwnedHandle = std::unique_ptr<char*, HandleDeleter>;

}  // namespace kest::engine
