/*
 * Adapts the C plugin registrar interface onto the host messenger and texture registry. Each
 * registrar hands plugins a handle tied to its ref_, whose API pointer is the shared table kApi.
 * Each static entry point turns that handle back into its HostPluginRegistrar through from() and
 * forwards the call. The destructor runs the plugin's destruction handler, then removes the
 * channels this registrar installed.
 */
#include "host_plugin_registrar.h"

#include <type_traits>

namespace koravent::embedding {

// Positional initialisation: the entries must follow the field order of
// KoraventPluginRegistrarApi, with the struct size and API version first.
const KoraventPluginRegistrarApi HostPluginRegistrar::kApi = {
    sizeof(KoraventPluginRegistrarApi),          KORAVENT_EMBEDDING_API_VERSION,
    &HostPluginRegistrar::setDestructionHandler, &HostPluginRegistrar::setMessageHandler,
    &HostPluginRegistrar::sendResponse,          &HostPluginRegistrar::registerTexture,
    &HostPluginRegistrar::markFrameAvailable,    &HostPluginRegistrar::unregisterTexture,
};

HostPluginRegistrar::HostPluginRegistrar(HostMessenger& messenger, HostTextureRegistry& textures)
    : messenger_(messenger), textures_(textures), ref_{KoraventPluginRegistrar{&kApi}, this} {}

HostPluginRegistrar::~HostPluginRegistrar() {
    if (destructionHandler_ != nullptr) {
        // The plugin's destruction handler runs while its channel handlers are still installed.
        destructionHandler_(ref());
    }
    for (const QString& channel : std::as_const(channels_)) {
        messenger_.setHandler(channel, nullptr, nullptr);
    }
}

HostPluginRegistrar& HostPluginRegistrar::from(KoraventPluginRegistrarRef registrar) {
    static_assert(std::is_standard_layout_v<Ref>, "base must be pointer-interconvertible with Ref");
    // Relies on the handle addressing a Ref, which the static_assert makes
    // pointer-interconvertible with its first member.
    return *reinterpret_cast<Ref*>(registrar)->owner;
}

void HostPluginRegistrar::setDestructionHandler(KoraventPluginRegistrarRef registrar,
                                                KoraventRegistrarDestructionHandler handler) {
    from(registrar).destructionHandler_ = handler;
}

void HostPluginRegistrar::setMessageHandler(KoraventPluginRegistrarRef registrar, const char* channel,
                                            KoraventMessageHandler handler, void* userData) {
    HostPluginRegistrar& self = from(registrar);
    const QString name = QString::fromUtf8(channel);
    self.messenger_.setHandler(name, handler, userData);
    if (handler != nullptr) {
        // channels_ tracks only names set through this registrar; setting a null handler drops the
        // name too.
        self.channels_.insert(name);
    } else {
        self.channels_.remove(name);
    }
}

void HostPluginRegistrar::sendResponse(KoraventPluginRegistrarRef registrar,
                                       KoraventMessageResponse* response, const uint8_t* data, size_t size) {
    if (response == nullptr) {
        return;
    }
    // A zero size yields an empty reply without reading data; the sender reads an empty reply as
    // unanswered.
    const QByteArray reply =
        size == 0 ? QByteArray()
                  : QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    from(registrar).messenger_.respond(response, reply);
}

int64_t HostPluginRegistrar::registerTexture(KoraventPluginRegistrarRef registrar,
                                             KoraventPixelBufferCallback callback, void* userData) {
    return from(registrar).textures_.registerPixelBuffer(callback, userData);
}

bool HostPluginRegistrar::markFrameAvailable(KoraventPluginRegistrarRef registrar, int64_t textureId) {
    return from(registrar).textures_.markFrameAvailable(textureId);
}

void HostPluginRegistrar::unregisterTexture(KoraventPluginRegistrarRef registrar, int64_t textureId,
                                            KoraventTextureUnregisteredCallback callback, void* userData) {
    from(registrar).textures_.unregister(textureId, callback, userData);
}

} // namespace koravent::embedding
