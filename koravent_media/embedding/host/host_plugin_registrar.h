// One C-level registrar handed to one plugin library: its function table forwards to the app's messenger
// and texture registry. Destroying it runs the plugin's destruction handler first (the plugin tears
// down while messenger and textures still exist), then removes any handler the plugin left behind.
// Created and destroyed on the UI thread.
#pragma once

#include "host_messenger.h"
#include "host_texture_registry.h"
#include "koravent_embedding/koravent_plugin_registrar.h"

#include <QSet>
#include <QString>

namespace koravent::embedding {

class HostPluginRegistrar {
public:
    HostPluginRegistrar(HostMessenger& messenger, HostTextureRegistry& textures);
    HostPluginRegistrar(const HostPluginRegistrar&) = delete;
    HostPluginRegistrar& operator=(const HostPluginRegistrar&) = delete;
    ~HostPluginRegistrar();

    KoraventPluginRegistrarRef ref() { return &ref_.base; }

private:
    // The plugin sees only `base`; `owner` lets the function table find this object again.
    struct Ref {
        KoraventPluginRegistrar base;
        HostPluginRegistrar* owner;
    };

    static HostPluginRegistrar& from(KoraventPluginRegistrarRef registrar);
    static void setDestructionHandler(KoraventPluginRegistrarRef registrar,
                                      KoraventRegistrarDestructionHandler handler);
    static void setMessageHandler(KoraventPluginRegistrarRef registrar, const char* channel,
                                  KoraventMessageHandler handler, void* userData);
    static void sendResponse(KoraventPluginRegistrarRef registrar, KoraventMessageResponse* response,
                             const uint8_t* data, size_t size);
    static int64_t registerTexture(KoraventPluginRegistrarRef registrar, KoraventPixelBufferCallback callback,
                                   void* userData);
    static bool markFrameAvailable(KoraventPluginRegistrarRef registrar, int64_t textureId);
    static void unregisterTexture(KoraventPluginRegistrarRef registrar, int64_t textureId,
                                  KoraventTextureUnregisteredCallback callback, void* userData);

    static const KoraventPluginRegistrarApi kApi;

    HostMessenger& messenger_;
    HostTextureRegistry& textures_;
    Ref ref_;
    KoraventRegistrarDestructionHandler destructionHandler_ = nullptr;
    QSet<QString> channels_;
};

} // namespace koravent::embedding
