/* Calling an export as a Windows host does. On 32-bit x86: cdecl, every
 * argument in 32-bit stack slots, and no promise about the stack's alignment
 * beyond 4. On x86-64 there is one convention: the first four slots go in
 * registers, the rest on the stack, each 64 bits wide. */
#ifndef KEST_WINDOWS_SLOT_CALL_H
#define KEST_WINDOWS_SLOT_CALL_H

#include <stdint.h>

/* One argument as the caller leaves it: 4 bytes on 32-bit x86, 8 on x86-64. */
typedef uintptr_t StackSlot;

/* The most slots an export takes. */
enum { kMostSlots = 12 };

/* Puts `count` slots where the convention puts arguments (slot 1 first) and
 * calls `function`. On 32-bit x86 the stack pointer at the call instruction is
 * `misalignment` bytes (0, 4, 8 or 12) past a 16-byte boundary, and
 * *stackAtCall receives it, so the caller can show the misalignment happened;
 * on x86-64 the stack is aligned as the convention demands and *stackAtCall
 * is 0. Returns the return register. */
StackSlot CallWithSlots(const void* function, const StackSlot* slots, uint32_t count, uint32_t misalignment,
                        StackSlot* stackAtCall);

#endif
