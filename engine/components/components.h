// Opening and closing component instances.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// A new instance of the registered component of that type and subtype, or null
// when none is registered or it could not be made.
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
// Releases the instance and everything it holds. paramErr for null.
OSErr CloseComponent(ComponentInstance instance);

}  // namespace kest::engine
