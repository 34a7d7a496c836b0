/* The host's checks: each prints "ok" or "FAIL" with what it checked, and the
 * run ends with a count of both. */
#ifndef KEST_WINDOWS_CHECKS_H
#define KEST_WINDOWS_CHECKS_H

#if defined(__GNUC__)
#define KEST_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define KEST_PRINTF(a, b)
#endif

/* Records one check; returns `passed` so a caller can stop on a failure. */
int Check(int passed, const char* format, ...) KEST_PRINTF(2, 3);
/* The checks that passed and failed so far. */
int ChecksPassed(void);
int ChecksFailed(void);

#endif
