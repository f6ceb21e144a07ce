// C++ wrapper of the host's texture registrar: pixel-buffer textures, shown by the host's texture item.
#pragma once

#include "koravent_plugin_registrar.h"

#include <cstdint>
#include <functional>

namespace koravent::embedding {

class PixelBufferTexture {
public:
    // Called on the host's render thread; gives the latest picture or null.
    using CopyBufferCallback = std::function<const KoraventPixelBuffer*(size_t width, size_t height)>;

    explicit PixelBufferTexture(CopyBufferCallback callback) : callback_(std::move(callback)) {}
    const KoraventPixelBuffer* copyPixelBuffer(size_t width, size_t height) const {
        return callback_(width, height);
    }

private:
    CopyBufferCallback callback_;
};

class TextureRegistrar {
public:
    explicit TextureRegistrar(KoraventPluginRegistrarRef registrar) : registrar_(registrar) {}

    // The texture must stay alive until its unregistration has completed. Returns the id, or -1.
    int64_t registerTexture(PixelBufferTexture* texture);
    // Any thread.
    bool markTextureFrameAvailable(int64_t textureId);
    // Any thread. The callback runs once the host no longer uses the texture (also for unknown ids).
    void unregisterTexture(int64_t textureId, std::function<void()> callback = {});

private:
    KoraventPluginRegistrarRef registrar_;
};

} // namespace koravent::embedding
