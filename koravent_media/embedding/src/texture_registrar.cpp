/*
 * Forwards texture calls to the host's C interface through static trampolines. A registered
 * texture's own address is the user data the host passes back to copyTrampoline, which calls that
 * texture's copy callback. unregisterTexture moves the completion callback onto the heap and
 * passes ownership through the C call. unregisteredTrampoline takes it back, runs it if set, and
 * frees it.
 */
#include "koravent_embedding/texture_registrar.h"

#include <memory>

namespace koravent::embedding {

namespace {

const KoraventPixelBuffer* copyTrampoline(size_t width, size_t height, void* userData) {
    return static_cast<const PixelBufferTexture*>(userData)->copyPixelBuffer(width, height);
}

void unregisteredTrampoline(void* userData) {
    // Ownership of the callback came through the C interface; take it back so it is freed after running.
    std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(userData));
    // The default empty function is skipped, since calling it would throw std::bad_function_call.
    if (*callback) {
        (*callback)();
    }
}

} // namespace

int64_t TextureRegistrar::registerTexture(PixelBufferTexture* texture) {
    return registrar_->api->texture_register_pixel_buffer(registrar_, &copyTrampoline, texture);
}

bool TextureRegistrar::markTextureFrameAvailable(int64_t textureId) {
    return registrar_->api->texture_mark_frame_available(registrar_, textureId);
}

void TextureRegistrar::unregisterTexture(int64_t textureId, std::function<void()> callback) {
    auto owned = std::make_unique<std::function<void()>>(std::move(callback));
    registrar_->api->texture_unregister(registrar_, textureId, &unregisteredTrampoline, owned.release());
}

} // namespace koravent::embedding
