#include "screen_capturer.h"

#include "../core_library.h"
#include "inert_worker.h"

namespace koravent::media {

std::unique_ptr<ScreenCapturer> ScreenCapturer::create(void* handle, std::string& errorText) {
    if (handle == nullptr) {
        errorText = "transport handle null";
        return nullptr;
    }
    if (ResolveCoreSymbol("koravent_transport_push_frame") == nullptr) {
        errorText = "koravent_transport_push_frame sembolü çözülemedi";
        return nullptr;
    }
    // SCAFFOLDING: the capture backend (xcb + x264) replaces this inert capturer.
    return std::make_unique<InertWorker<ScreenCapturer>>();
}

} // namespace koravent::media
