/* Loads the library as a host does, at run time, and says whether its movie
 * engine starts. Usage: kest_demo path/to/Kest_QT.so */
#include <dlfcn.h>
#include <stdio.h>

#include "kest_qt.h"

typedef int32_t (*QTAvailableFunction)(void);

int main(int argc, char** argv) {
    const char* libraryPath = argc > 1 ? argv[1] : "./Kest_QT.so";
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "kest_demo: cannot load %s: %s\n", libraryPath, dlerror());
        return 1;
    }
    QTAvailableFunction available = (QTAvailableFunction)dlsym(library, "QTAvailable");
    if (available == NULL) {
        fprintf(stderr, "kest_demo: %s has no QTAvailable export\n", libraryPath);
        dlclose(library);
        return 1;
    }
    int32_t started = available();
    printf("Kest_QT loaded from %s\nQTAvailable() = %d (%s)\n", libraryPath, (int)started,
           started ? "the movie engine started" : "the movie engine could not start");
    /* The library stays loaded to the end, as it does in a host. */
    return started ? 0 : 1;
}
