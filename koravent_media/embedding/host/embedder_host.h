// The plugin host of the app: one messenger, one texture registry and one registrar per loaded plugin.
// The process's host is reachable through instance() (the app creates one in main; tests make their own).
// Destroying it tears the plugins down first, while messenger and textures still exist.
// UI thread only.
#pragma once

#include "host_messenger.h"
#include "host_plugin_registrar.h"
#include "host_texture_registry.h"

#include <memory>
#include <vector>

namespace koravent::embedding {

class EmbedderHost {
public:
    EmbedderHost();
    EmbedderHost(const EmbedderHost&) = delete;
    EmbedderHost& operator=(const EmbedderHost&) = delete;
    ~EmbedderHost();

    // The first host still alive, or null.
    static EmbedderHost* instance();

    HostMessenger& messenger() { return *messenger_; }
    HostTextureRegistry& textures() { return *textures_; }

    HostPluginRegistrar& createRegistrar();
    // Destroys every registrar, newest first, and with them their plugins.
    void destroyRegistrars();

private:
    std::unique_ptr<HostMessenger> messenger_;
    std::unique_ptr<HostTextureRegistry> textures_;
    std::vector<std::unique_ptr<HostPluginRegistrar>> registrars_;
};

} // namespace koravent::embedding
