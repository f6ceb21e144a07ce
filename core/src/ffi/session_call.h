// How exported functions reach a handle's session: look the handle up, act, never throw. A missing
// handle or any failure gives the fallback.
#pragma once

#include "ffi/c_string.h"
#include "ffi/transport_registry.h"
#include "multi/multi_host_transport.h"

#include <optional>
#include <string>

namespace koravent::core::ffi {

template <typename R, typename Fn> R withSession(void* handle, R fallback, Fn&& fn) noexcept {
    try {
        const auto transport = transports().find(handle);
        return transport ? fn(transport->state()) : fallback;
    } catch (...) {
        return fallback;
    }
}

template <typename Fn> void onSession(void* handle, Fn&& fn) noexcept {
    withSession(handle, 0, [&](session::SessionState& state) {
        fn(state);
        return 0;
    });
}

// Runs multi(host) on a multi-viewer host, single(session) on any other handle.
template <typename R, typename Single, typename Multi>
R dispatch(void* handle, R fallback, Single&& single, Multi&& multi) noexcept {
    try {
        const auto transport = transports().find(handle);
        if (!transport) {
            return fallback;
        }
        if (auto* host = dynamic_cast<multi::MultiHostTransport*>(transport.get())) {
            return multi(*host);
        }
        return single(transport->state());
    } catch (...) {
        return fallback;
    }
}

template <typename R, typename Fn> R withTransport(void* handle, R fallback, Fn&& fn) noexcept {
    try {
        const auto transport = transports().find(handle);
        return transport ? fn(*transport) : fallback;
    } catch (...) {
        return fallback;
    }
}

inline char* optionalString(const std::optional<std::string>& text) {
    return text ? toCString(*text) : nullptr;
}

} // namespace koravent::core::ffi
