/*
 * Keeps the process's current host in an atomic pointer and owns the messenger, texture registry
 * and registrars in the order teardown needs.
 */
#include "embedder_host.h"

#include <atomic>

namespace koravent::embedding {

namespace {
std::atomic<EmbedderHost*> currentHost{nullptr};
} // namespace

EmbedderHost::EmbedderHost()
    : messenger_(std::make_unique<HostMessenger>()), textures_(std::make_unique<HostTextureRegistry>()) {
    EmbedderHost* expected = nullptr;
    // Installs this host only when none is current, so a second host leaves the first one
    // reachable.
    currentHost.compare_exchange_strong(expected, this);
}

EmbedderHost::~EmbedderHost() {
    destroyRegistrars();
    EmbedderHost* expected = this;
    // Clears the pointer only if it still names this host.
    currentHost.compare_exchange_strong(expected, nullptr);
    // Textures next: their pending unregistrations complete now; the messenger last.
    textures_.reset();
    messenger_.reset();
}

EmbedderHost* EmbedderHost::instance() {
    return currentHost.load();
}

HostPluginRegistrar& EmbedderHost::createRegistrar() {
    registrars_.push_back(std::make_unique<HostPluginRegistrar>(*messenger_, *textures_));
    return *registrars_.back();
}

void EmbedderHost::destroyRegistrars() {
    while (!registrars_.empty()) {
        registrars_.pop_back();
    }
}

} // namespace koravent::embedding
