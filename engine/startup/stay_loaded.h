// Once the engine has started, the module that holds it stays loaded until
// the process ends, whatever the host does to unload it.
//
// Contexts the host never closed keep threads (file writers, encoders,
// decoders, frames made ahead) that wait inside the module's code. They
// cannot be stopped at unload: the system unloads under its loader lock,
// where joining a thread deadlocks (Windows) or the code goes away under
// threads still running it (Linux). So unloading only drops the host's
// reference; the module and its threads go with the process.
#pragma once

namespace kest::engine {

// Makes the module that holds the engine unloadable no more; idempotent.
void StayLoaded();

}  // namespace kest::engine
