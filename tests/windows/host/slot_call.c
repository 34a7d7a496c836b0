/* The call itself is written in assembly: a C compiler would align the stack
 * to its own liking and pass arguments its own way, which is exactly what
 * the test must not depend on. */
#include "slot_call.h"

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
