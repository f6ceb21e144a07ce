// The plugin library's only export.
#include "koravent_embedding/koravent_plugin_registrar.h"
#include "koravent_embedding/plugin_registrar.h"
#include "koravent_media_plugin.h"

extern "C" __attribute__((visibility("default"))) void
KoraventMediaPluginRegisterWithRegistrar(KoraventPluginRegistrarRef registrar) {
    // Looks up the C++ registrar the manager holds for this C handle and passes it to the plugin's
    // own registration.
    koravent::media::KoraventMediaPlugin::RegisterWithRegistrar(
        koravent::embedding::PluginRegistrarManager::instance().getRegistrar(registrar));
}
