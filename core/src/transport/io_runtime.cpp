#include "transport/io_runtime.h"

namespace koravent::core::transport {

IoRuntime& IoRuntime::instance() {
    // Deliberately immortal (see the header): never deleted, never joined.
    static IoRuntime* const runtime = new IoRuntime();
    return *runtime;
}

IoRuntime::IoRuntime() : guard_(asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A failing handler must not take the other sessions down with it.
            }
        }
    });
    thread_.detach();
}

} // namespace koravent::core::transport
