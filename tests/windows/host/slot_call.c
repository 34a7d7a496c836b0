/* On 32-bit x86 the call itself is written in assembly: a C compiler would
 * align the stack to its own liking and pass arguments its own way, which is
 * exactly what the test must not depend on. */
#include "slot_call.h"

#include <string.h>

#if defined(_WIN64)
/* Every export called as one taking twelve 64-bit slots: the convention puts
 * slot n where the export's argument n is looked for whatever its type (the
 * double of slot 5 included, which is past the four in registers), and the
 * caller removes what it pushed, so the slots past the export's own are
 * harmless. */
typedef StackSlot (*TwelveSlots)(StackSlot, StackSlot, StackSlot, StackSlot, StackSlot, StackSlot, StackSlot,
                                 StackSlot, StackSlot, StackSlot, StackSlot, StackSlot);

StackSlot CallWithSlots(const void* function, const StackSlot* slots, uint32_t count, uint32_t misalignment,
                        StackSlot* stackAtCall) {
    (void)misalignment;
    StackSlot s[kMostSlots] = {0};
    for (uint32_t i = 0; i < count && i < kMostSlots; ++i) s[i] = slots[i];
    *stackAtCall = 0;
    TwelveSlots call;
    memcpy(&call, &function, sizeof call);
    return call(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]);
}
#else
__asm__(
    ".text\n"
    ".globl _CallWithSlots\n"
    ".def _CallWithSlots; .scl 2; .type 32; .endef\n"
    "_CallWithSlots:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl %esp, %ebx\n"        /* restored after the call */
    "    movl 12(%ebp), %esi\n"    /* slots */
    "    movl 16(%ebp), %ecx\n"    /* count */
    "    movl %ecx, %eax\n"
    "    shll $2, %eax\n"
    "    movl %esp, %edi\n"
    "    subl %eax, %edi\n"
    "    subl $64, %edi\n"         /* room below our saved registers */
    "    andl $-16, %edi\n"
    "    addl 20(%ebp), %edi\n"    /* the stack pointer at the call: misalignment past a boundary */
    "    movl %edi, %esp\n"
    "    xorl %eax, %eax\n"
    "1:  cmpl %ecx, %eax\n"
    "    jae 2f\n"
    "    movl (%esi,%eax,4), %edx\n"
    "    movl %edx, (%esp,%eax,4)\n"
    "    incl %eax\n"
    "    jmp 1b\n"
    "2:  movl 24(%ebp), %edx\n"
    "    movl %esp, (%edx)\n"
    "    movl 8(%ebp), %eax\n"
    "    call *%eax\n"
    "    movl %ebx, %esp\n"
    "    popl %ebx\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");
#endif
