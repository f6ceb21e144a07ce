// Exported functions that reach a host, or host, through the rendezvous server.
#include "koravent_ffi.h"

#include "ffi/session_call.h"
#include "rendezvous/host_registration.h"
#include "rendezvous_protocol.h"
#include "transport/host_transport.h"
#include "transport/viewer_transport.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <string>

using namespace koravent::core;

extern "C" {

// Null arguments become empty strings, and any exception returns a null handle.
KORAVENT_API void* koravent_transport_connect_relay(const char* server, const char* target) {
    try {
        return transports().add(transport::ViewerTransport::connectRelay(server == nullptr ? "" : server,
                                                                         target == nullptr ? "" : target));
    } catch (...) {
        return nullptr;
    }
}

KORAVENT_API void* koravent_transport_host_start_relay(const char* server, const char* id,
                                                       const uint8_t* edSecret) {
    try {
        // The copies are captured by value in the lambda below, because the caller's strings need
        // not outlive this call.
        const std::string serverText = server == nullptr ? "" : server;
        const std::string name = id == nullptr ? "" : id;
        std::optional<Seed> seed;
        if (edSecret != nullptr) {
            seed.emplace();
            std::memcpy(seed->data(), edSecret, seed->size());
        }
        // An ID needs its key, a support code none; anything else cannot register.
        const bool isValid =
            seed ? koravent::rendezvous::isDeviceId(name) : koravent::rendezvous::isSupportCode(name);
        // The factory gets a weak pointer, so it does not keep the host alive. With an invalid
        // name it reports the failure to the host, if the host still exists, and returns no
        // source.
        auto host = transport::HostTransport::startWithSource(
            [serverText, name, seed, isValid](std::weak_ptr<transport::HostTransport> weak)
                -> std::shared_ptr<transport::ConnectionSource> {
                if (!isValid) {
                    if (auto h = weak.lock()) {
                        h->sourceFailed();
                    }
                    return nullptr;
                }
                return rendezvous::HostRegistration::start(std::move(weak), serverText, name, seed);
            });
        // Only this local seed is zeroed here, while the lambda keeps its own captured copy.
        if (seed) {
            sodium_memzero(seed->data(), seed->size());
        }
        // The returned handle is what the registry assigns to this host.
        return transports().add(host);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
