/* Calling an export as a 32-bit Windows host does: cdecl, every argument in
 * 32-bit stack slots, and no promise about the stack's alignment beyond 4. */
#ifndef KEST_WINDOWS_SLOT_CALL_H
#define KEST_WINDOWS_SLOT_CALL_H

#include <stdint.h>

/* Puts `count` slots on the stack (slot 1 lowest, as the pushes of a cdecl
 * call leave them), with the stack pointer at the call instruction
 * `misalignment` bytes (0, 4, 8 or 12) past a 16-byte boundary, calls
 * `function`, and removes the slots. *stackAtCall receives the stack pointer
 * at the call, so the caller can show the misalignment happened. Returns eax. */
uint32_t CallWithSlots(const void* function, const uint32_t* slots, uint32_t count, uint32_t misalignment,
                       uint32_t* stackAtCall);

#endif
