#include "core_library.h"

#include "debug_output.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace koravent::media {

void* SearchCoreLibrary(const CoreLibrarySearch& search) {
    // The copy the app loaded first: the handle the app passes belongs to that instance.
    if (void* loaded = search.findLoaded(kCoreLibraryName)) {
        debugLine("core library: already loaded %s", kCoreLibraryName);
        return loaded;
    }
    const char* explicitPath = search.environment(kCoreLibraryEnvironment);
    if (explicitPath != nullptr) {
        const size_t length = std::strlen(explicitPath);
        if (length >= 1 && length <= kCoreLibraryPathMax) {
            if (void* loaded = search.load(explicitPath)) {
                debugLine("core library: loaded %s from %s", explicitPath, kCoreLibraryEnvironment);
                return loaded;
            }
            debugLine("core library: %s could not be loaded, falling back to %s", explicitPath,
                      kCoreLibraryName);
        }
    }
    if (void* loaded = search.load(kCoreLibraryName)) {
        debugLine("core library: loaded %s", kCoreLibraryName);
        return loaded;
    }
    debugLine("core library: %s not found; media functions are unavailable", kCoreLibraryName);
    return nullptr;
}

void* LoadCoreLibrary() {
    // Thread-safe one-time initialisation; the handle, a failure included, is kept and never closed.
    static void* const library = SearchCoreLibrary(CoreLibrarySearch{
        [](const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_NOLOAD); },
        [](const char* variable) -> const char* { return std::getenv(variable); },
        [](const char* pathOrName) { return dlopen(pathOrName, RTLD_NOW); },
    });
    return library;
}

void* ResolveCoreSymbol(const char* name) {
    void* library = LoadCoreLibrary();
    return library != nullptr ? dlsym(library, name) : nullptr;
}

} // namespace koravent::media
