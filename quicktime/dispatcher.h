// The table through which every QuickTime operation is called.
//
// The engine provides the table the library runs on; tests put a scripted
// fake in its place. Swapping the pointer swaps every operation at once.
#pragma once

#include "quicktime/operation_list.h"

struct QuickTimeDispatcher {
#define KEST_QT_TABLE_FIELD(result, name, params, args) result(*name) params;
    KEST_QUICKTIME_OPERATIONS(KEST_QT_TABLE_FIELD)
#undef KEST_QT_TABLE_FIELD
};

// Points at the engine's table until someone installs another.
extern const QuickTimeDispatcher* theQuickTimeDispatcher;

// The engine's own table (engine/dispatch_table.cpp).
const QuickTimeDispatcher& EngineDispatcher();
