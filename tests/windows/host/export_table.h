/* The DLL's export table as the Windows loader sees it. */
#ifndef KEST_WINDOWS_EXPORT_TABLE_H
#define KEST_WINDOWS_EXPORT_TABLE_H

#include <windows.h>

enum { kExportCount = 12 };

/* The exports' plain names; ordinal n is names[n - 1]. */
extern const char* const kExportNames[kExportCount];

/* Resolves every export by name and by ordinal into byName, checking that
 * both give the same address, that no ordinal 13 and no decorated name
 * exists, and that the export directory in the loaded image holds exactly the
 * twelve, ordinals 1 to 12 in alphabetical order. Returns 1 when all held. */
int CheckExportTable(HMODULE module, FARPROC byName[kExportCount]);

#endif
