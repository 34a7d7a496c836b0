// What every component instance the engine hands out has in common.
//
// A ComponentInstance is a pointer to one of these. Each kind of component
// (the standard image compressor, later the movie exporters) derives from it;
// CloseComponent destroys any kind through the virtual destructor, and an
// operation reaches its own kind with InstanceAs, which refuses instances of
// another kind instead of misreading them.
#pragma once

#include "quicktime/types.h"

struct ComponentInstanceRecord {
    ComponentInstanceRecord(OSType type, OSType subType) : componentType(type), componentSubType(subType) {}
    virtual ~ComponentInstanceRecord() = default;
    ComponentInstanceRecord(const ComponentInstanceRecord&) = delete;
    ComponentInstanceRecord& operator=(const ComponentInstanceRecord&) = delete;

    const OSType componentType;
    const OSType componentSubType;
};

namespace kest::engine {

// The instance as the given kind, or null when it is null or of another kind.
template <class Kind>
Kind* InstanceAs(ComponentInstance instance) {
    if (instance == nullptr || instance->componentType != Kind::kType ||
        instance->componentSubType != Kind::kSubType) {
        return nullptr;
    }
    return static_cast<Kind*>(instance);
}

}  // namespace kest::engine
