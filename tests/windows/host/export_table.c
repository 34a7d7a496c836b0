/*
 * Verifies the loaded DLL's exports in two passes and gathers the addresses the host later calls
 * through. The first pass asks the loader for each export and stores the answers in byName; the
 * second walks the export directory in the mapped image and compares its addresses with those.
 * Hence the lookups must come first. Failures accumulate, so one run reports as many mismatches as
 * it can.
 */
#include "export_table.h"

#include <stdio.h>
#include <string.h>

#include "checks.h"

/* Keep this in strcmp order: a PE name table is sorted for the loader's binary search, and
   CheckDirectory compares it position by position. kArgumentBytes is indexed in parallel. */
const char* const kExportNames[kExportCount] = {
    "QTAvailable", "QTCloseMovie", "QTConfig",    "QTFileCreate", "QTIsMovieSequence", "QTMovieGetFrame",
    "QTOpenMovie", "QTReadAudio",  "QTSaveAudio", "QTSaveClose",  "QTSaveFrame",       "QTWriteAudio"};

/* The argument bytes of each export, for the stdcall-style decoration
 * (name@bytes) a wrongly built table would carry. */
static const int kArgumentBytes[kExportCount] = {0, 4, 4, 48, 28, 12, 4, 16, 12, 4, 8, 8};

static int CheckDirectory(HMODULE module, FARPROC byName[kExportCount]) {
    const BYTE* base = (const BYTE*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    /* A module handle is the image's base address, so offsets in the headers are simply added to
       it. */
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
#if defined(_WIN64)
    if (!Check(nt->FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64, "the DLL is an x86-64 image")) return 0;
#else
    if (!Check(nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386, "the DLL is a 32-bit x86 image")) return 0;
#endif
    const IMAGE_DATA_DIRECTORY* entry = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!Check(entry->VirtualAddress != 0, "the DLL has an export directory")) return 0;
    const IMAGE_EXPORT_DIRECTORY* directory = (const IMAGE_EXPORT_DIRECTORY*)(base + entry->VirtualAddress);
    int passed = Check(directory->Base == 1, "the ordinals start at 1 (base %lu)", (unsigned long)directory->Base);
    passed &= Check(directory->NumberOfFunctions == kExportCount && directory->NumberOfNames == kExportCount,
                    "the directory holds %d functions and %d names (%lu, %lu)", kExportCount, kExportCount,
                    (unsigned long)directory->NumberOfFunctions, (unsigned long)directory->NumberOfNames);
    /* The loop below is bounded by kExportCount, so a shorter table would be read past its end. */
    if (!passed) return 0;
    const DWORD* names = (const DWORD*)(base + directory->AddressOfNames);
    const WORD* nameOrdinals = (const WORD*)(base + directory->AddressOfNameOrdinals);
    const DWORD* functions = (const DWORD*)(base + directory->AddressOfFunctions);
    for (int i = 0; i < kExportCount; ++i) {
        const char* name = (const char*)(base + names[i]);
        /* Name ordinals are zero-based indexes without Base added: QTConfig has index 2 and
           ordinal 3. Testing index == i first keeps functions[index] in range. */
        const int index = nameOrdinals[i];
        passed &= Check(strcmp(name, kExportNames[i]) == 0 && index == i &&
                            (FARPROC)(base + functions[index]) == byName[i],
                        "directory entry %d is %s at ordinal %d (found %s at ordinal %d)", i + 1, kExportNames[i],
                        i + 1, name, index + 1);
    }
    return passed;
}

int CheckExportTable(HMODULE module, FARPROC byName[kExportCount]) {
    int passed = 1;
    for (int i = 0; i < kExportCount; ++i) {
        byName[i] = GetProcAddress(module, kExportNames[i]);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        passed &= Check(byName[i] != NULL && byName[i] == byOrdinal, "%s by name and by ordinal %d: %p, %p",
                        kExportNames[i], i + 1, (void*)byName[i], (void*)byOrdinal);
        char decorated[64];
        snprintf(decorated, sizeof decorated, "_%s", kExportNames[i]);
        FARPROC underscore = GetProcAddress(module, decorated);
        /* For QTFileCreate this gives QTFileCreate@48, twelve 4-byte slots. The buffer is free for
           reuse because the underscore lookup is done. */
        snprintf(decorated, sizeof decorated, "%s@%d", kExportNames[i], kArgumentBytes[i]);
        FARPROC stdcall = GetProcAddress(module, decorated);
        passed &= Check(underscore == NULL && stdcall == NULL, "%s has no decorated name (_%s, %s)",
                        kExportNames[i], kExportNames[i], decorated);
    }
    passed &= Check(GetProcAddress(module, MAKEINTRESOURCEA(kExportCount + 1)) == NULL, "there is no ordinal %d",
                    kExportCount + 1);
    /* CheckDirectory stands on the left so that it runs even when an earlier check failed. */
    return CheckDirectory(module, byName) && passed;
}
