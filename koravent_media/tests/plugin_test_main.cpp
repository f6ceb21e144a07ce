// main of the tests that host the real plugin library: a Qt event loop, and the core library loaded
// first, as the app does, so the plugin takes that copy.
#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (void* core = dlopen(KORAVENT_TEST_PRELOAD_CORE, RTLD_NOW | RTLD_GLOBAL); core == nullptr) {
        std::fprintf(stderr, "cannot preload %s: %s\n", KORAVENT_TEST_PRELOAD_CORE, dlerror());
        return 1;
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
