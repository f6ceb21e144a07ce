#include "input_injector.h"

#include "../input/core_input_functions.h"
#include "../input/privacy_overlay.h"
#include "../input/x_input_injector.h"

namespace koravent::media {

std::unique_ptr<InputInjector> InputInjector::create(void* handle, std::string& /*errorText*/) {
    const CoreInputFunctions functions = CoreInputFunctions::resolve();
    if (handle == nullptr || functions.pollInput == nullptr) {
        return nullptr;
    }
    // Screens left black by a process that ended while the privacy screen was on come back now.
    PrivacyOverlay::restoreAfterCrash();
    return std::make_unique<XInputInjector>(handle, functions);
}

} // namespace koravent::media
