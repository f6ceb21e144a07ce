// Viewer: polls the core for access units, decodes them and publishes RGBA pictures as a texture.
// Created with its texture registered and its decoder thread running; stop() joins the thread. The
// texture is unregistered by the plugin (after stop), and the renderer must outlive that unregistration.
#pragma once

#include "koravent_embedding/texture_registrar.h"

#include <cstdint>
#include <memory>
#include <string>

namespace koravent::media {

class RemoteRenderer {
public:
    virtual ~RemoteRenderer() = default;

    virtual int64_t textureId() const = 0;
    // Size of the last published picture; 0 until the first one. Any thread.
    virtual uint32_t publishedWidth() const = 0;
    virtual uint32_t publishedHeight() const = 0;
    virtual void stop() = 0;

    // None, with errorText set, for a null registrar or handle, a core without
    // koravent_transport_poll_frame, or a texture the registrar refused.
    static std::unique_ptr<RemoteRenderer> create(embedding::TextureRegistrar* registrar, void* handle,
                                                  std::string& errorText);
};

} // namespace koravent::media
