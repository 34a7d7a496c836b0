// The QuickTime operations as plain functions, each a call through
// theQuickTimeDispatcher.
#pragma once

#include "quicktime/operation_list.h"

#define KEST_QT_DECLARE(result, name, params, args) result name params;
KEST_QUICKTIME_OPERATIONS(KEST_QT_DECLARE)
#undef KEST_QT_DECLARE
