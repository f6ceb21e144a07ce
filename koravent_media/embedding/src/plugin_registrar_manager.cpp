/*
 * Keeps one PluginRegistrar wrapper per host registrar in a process-wide map guarded by a mutex.
 * The first getRegistrar for a registrar installs the host's destruction handler and creates the
 * wrapper, and later calls return the same pointer. When the host reports the registrar destroyed,
 * its wrapper is taken out of the map under the lock and freed afterwards.
 */
#include "koravent_embedding/plugin_registrar.h"

namespace koravent::embedding {

PluginRegistrarManager& PluginRegistrarManager::instance() {
    // Function-local static: built on first use, and the same object is used by
    // onRegistrarDestroyed.
    static PluginRegistrarManager manager;
    return manager;
}

PluginRegistrar* PluginRegistrarManager::getRegistrar(KoraventPluginRegistrarRef registrar) {
    std::lock_guard lock(mutex_);
    auto found = registrars_.find(registrar);
    if (found != registrars_.end()) {
        return found->second.get();
    }
    registrar->api->set_destruction_handler(registrar, &PluginRegistrarManager::onRegistrarDestroyed);
    auto wrapper = std::make_unique<PluginRegistrar>(registrar);
    PluginRegistrar* result = wrapper.get();
    registrars_.emplace(registrar, std::move(wrapper));
    return result;
}

void PluginRegistrarManager::onRegistrarDestroyed(KoraventPluginRegistrarRef registrar) {
    PluginRegistrarManager& manager = instance();
    std::unique_ptr<PluginRegistrar> wrapper;
    {
        std::lock_guard lock(manager.mutex_);
        auto found = manager.registrars_.find(registrar);
        if (found == manager.registrars_.end()) {
            return;
        }
        // Moved into a local so the lock's scope ends first and the wrapper is destroyed when the
        // function returns.
        wrapper = std::move(found->second);
        manager.registrars_.erase(found);
    }
    // Destroyed outside the lock: the plugins' teardown may take its time (it joins worker threads).
}

} // namespace koravent::embedding
