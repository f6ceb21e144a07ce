// SCAFFOLDING: the renderer a factory returns until the decoder backend exists. It registers its texture
// (which never has a picture), publishes no size and runs no thread.
#pragma once

#include "remote_renderer.h"

namespace koravent::media {

class PendingRemoteRenderer final : public RemoteRenderer {
public:
    explicit PendingRemoteRenderer(embedding::TextureRegistrar* registrar);

    // False when the registrar refused the texture.
    bool registered() const { return textureId_ >= 0; }

    int64_t textureId() const override { return textureId_; }
    uint32_t publishedWidth() const override { return 0; }
    uint32_t publishedHeight() const override { return 0; }
    void stop() override {}

private:
    embedding::PixelBufferTexture texture_;
    int64_t textureId_ = -1;
};

} // namespace koravent::media
