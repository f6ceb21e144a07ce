// Viewer connect addresses: "host:port", "[v6]:port", a bare IPv6 literal or a bare host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace koravent::core::transport {

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};

std::optional<HostPort> parseAddress(std::string_view text);

} // namespace koravent::core::transport
