#include "engine/components/components.h"

#include <array>
#include <memory>

#include "engine/components/component_instance.h"
#include "engine/compressor/standard_compressor.h"

namespace kest::engine {
namespace {

using InstanceFactory = std::unique_ptr<ComponentInstanceRecord> (*)();

struct RegisteredComponent {
    OSType type;
    OSType subType;
    InstanceFactory make;
};

// Every component the engine provides. A new kind is one more row.
constexpr std::array theComponents{
    RegisteredComponent{StandardCompressionType, StandardCompressionSubType, &MakeStandardCompressor},
};

}  // namespace

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType) {
    try {
        for (const RegisteredComponent& component : theComponents) {
            if (component.type == componentType && component.subType == componentSubType) {
                return component.make().release();
            }
        }
    } catch (...) {
    }
    return nullptr;
}

OSErr CloseComponent(ComponentInstance instance) {
    if (instance == nullptr) return paramErr;
    // Each kind's destructor ends its own work (an unfinished sequence included) and never throws.
    delete instance;
    return noErr;
}

}  // namespace kest::engine
