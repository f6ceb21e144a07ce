// The plugin's binding to the core library: one process-wide module, found or loaded at most once and
// never released; symbols looked up by their exported names. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>

namespace koravent::media {

inline constexpr const char* kCoreLibraryName = "libkoravent_ffi.so";
inline constexpr const char* kCoreLibraryEnvironment = "KORAVENT_CORE_LIB";
// Longest KORAVENT_CORE_LIB value (in bytes) that is tried as a path.
inline constexpr size_t kCoreLibraryPathMax = 259;

// The module handle, or null when no core library could be loaded (kept for the process's life).
void* LoadCoreLibrary();
// The export's address, or null (also without a core library).
void* ResolveCoreSymbol(const char* name);

// The search order, with its operating-system steps as parameters (tests replace them).
struct CoreLibrarySearch {
    std::function<void*(const char* soname)> findLoaded;
    std::function<const char*(const char* variable)> environment;
    std::function<void*(const char* pathOrName)> load;
};
void* SearchCoreLibrary(const CoreLibrarySearch& search);

} // namespace koravent::media
