/*
 * Prints each check's result and message, flushed at once so a later crash cannot lose it, and
 * keeps the running totals for the final count.
 */
#include "checks.h"

#include <stdarg.h>
#include <stdio.h>

static int thePassed = 0;
static int theFailed = 0;

int Check(int passed, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printf(passed ? "ok    " : "FAIL  ");
    vprintf(format, arguments);
    printf("\n");
    va_end(arguments);
    fflush(stdout);
    if (passed) ++thePassed; else ++theFailed;
    return passed;
}

int ChecksPassed(void) { return thePassed; }
int ChecksFailed(void) { return theFailed; }
