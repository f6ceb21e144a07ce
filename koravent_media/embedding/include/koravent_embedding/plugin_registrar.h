// C++ wrapper of a C-level registrar, the plugin base class and the manager that keeps one wrapper per
// registrar and destroys it, with its plugins, when the host destroys the registrar.
#pragma once

#include "binary_messenger.h"
#include "koravent_plugin_registrar.h"
#include "texture_registrar.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace koravent::embedding {

class Plugin {
public:
    virtual ~Plugin() = default;
};

class PluginRegistrar {
public:
    explicit PluginRegistrar(KoraventPluginRegistrarRef registrar)
        : registrar_(registrar), messenger_(registrar), textures_(registrar) {}
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;
    // Plugins go first (they may still unregister textures), then the messenger's handlers.
    ~PluginRegistrar() { plugins_.clear(); }

    KoraventPluginRegistrarRef registrarRef() const { return registrar_; }
    BinaryMessenger* messenger() { return &messenger_; }
    TextureRegistrar* textureRegistrar() { return &textures_; }

    // The registrar owns the plugin from now on.
    void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

private:
    KoraventPluginRegistrarRef registrar_;
    BinaryMessenger messenger_;
    TextureRegistrar textures_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

class PluginRegistrarManager {
public:
    static PluginRegistrarManager& instance();

    // The wrapper of this registrar, created on first use; it lives until the host destroys the registrar.
    PluginRegistrar* getRegistrar(KoraventPluginRegistrarRef registrar);

private:
    static void onRegistrarDestroyed(KoraventPluginRegistrarRef registrar);

    std::mutex mutex_;
    std::map<KoraventPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

} // namespace koravent::embedding
