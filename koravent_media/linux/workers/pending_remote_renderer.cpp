/*
 * Registers a texture whose callback always returns null, so it never supplies a picture.
 */
#include "pending_remote_renderer.h"

namespace koravent::media {

PendingRemoteRenderer::PendingRemoteRenderer(embedding::TextureRegistrar* registrar)
    : texture_([](size_t, size_t) -> const KoraventPixelBuffer* { return nullptr; }) {
    textureId_ = registrar->registerTexture(&texture_);
}

} // namespace koravent::media
