/*
 * Defines the pointer to the current operation table and, from the operation list, one plain
 * function per entry that looks the pointer up afresh on each call, so a newly installed table
 * takes effect from the next call on.
 */
#include "quicktime/operations.h"

#include "quicktime/dispatcher.h"

// The address comes from a function call, so it may be set only while static objects are being
// initialised; static initialisers in other files must not count on the operations working yet.
const QuickTimeDispatcher* theQuickTimeDispatcher = &EngineDispatcher();

// One body serves every result type: in C++ a void function may return a call that is itself void,
// so DisposeMovie needs no separate form.
#define KEST_QT_DEFINE(result, name, params, args) \
    result name params { return theQuickTimeDispatcher->name args; }
KEST_QUICKTIME_OPERATIONS(KEST_QT_DEFINE)
#undef KEST_QT_DEFINE
