#include "input_injector.h"

#include "../core_library.h"
#include "inert_worker.h"

namespace koravent::media {

std::unique_ptr<InputInjector> InputInjector::create(void* handle, std::string& /*errorText*/) {
    if (handle == nullptr || ResolveCoreSymbol("koravent_transport_poll_input") == nullptr) {
        return nullptr;
    }
    // SCAFFOLDING: the XTest backend replaces this inert injector.
    return std::make_unique<InertWorker<InputInjector>>();
}

} // namespace koravent::media
