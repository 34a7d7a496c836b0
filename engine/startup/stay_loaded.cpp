#include "engine/startup/stay_loaded.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kest::engine {

void StayLoaded() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&StayLoaded), &module);
#else
    // A reference that is never dropped, on the loaded object that holds this
    // function; NODELETE keeps it mapped even past the last dlclose.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&StayLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace kest::engine
