#include "remote_renderer.h"

#include "../core_library.h"
#include "pending_remote_renderer.h"

namespace koravent::media {

std::unique_ptr<RemoteRenderer> RemoteRenderer::create(embedding::TextureRegistrar* registrar, void* handle,
                                                       std::string& errorText) {
    if (registrar == nullptr || handle == nullptr) {
        errorText = "registrar/handle null";
        return nullptr;
    }
    if (ResolveCoreSymbol("koravent_transport_poll_frame") == nullptr) {
        errorText = "koravent_transport_poll_frame sembolü çözülemedi";
        return nullptr;
    }
    // SCAFFOLDING: the FFmpeg decoder backend replaces this pending renderer.
    auto renderer = std::make_unique<PendingRemoteRenderer>(registrar);
    if (!renderer->registered()) {
        errorText = "texture kaydı başarısız";
        return nullptr;
    }
    return renderer;
}

} // namespace koravent::media
