/*
 * Parses a viewer connect address into a host and a port, with the port set to
 * KORAVENT_DEFAULT_LAN_PORT when none is given. Surrounding spaces and tabs are trimmed first. A
 * leading bracket selects the "[host]:port" form. Otherwise the number of colons decides between a
 * bare IPv6 literal, "host:port" and a bare host.
 */
#include "transport/address.h"

#include "koravent_ffi.h"

#include <algorithm>
#include <charconv>

namespace koravent::core::transport {

namespace {
// Accepts only plain decimal digits that fill the whole text, with a value from 1 to 65535. For
// example, "8080" gives 8080, while "", "0", "80x" and "70000" each give nullopt.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}
} // namespace

std::optional<HostPort> parseAddress(std::string_view text) {
    text = trim(text);
    HostPort out{std::string(), KORAVENT_DEFAULT_LAN_PORT};
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // close == 1 is "[]", an empty host. After the bracket only nothing or ":port" may follow,
        // so "[::1]x" fails.
        if (close == std::string_view::npos || close == 1) {
            return std::nullopt;
        }
        out.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            const auto port = parsePort(rest.substr(1));
            if (!port) {
                return std::nullopt;
            }
            out.port = *port;
        }
        return out;
    }
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons >= 2) {
        out.host = std::string(text); // a bare IPv6 literal: the default port
    } else if (colons == 1) {
        const auto colon = text.find(':');
        const auto port = parsePort(text.substr(colon + 1));
        if (!port) {
            return std::nullopt;
        }
        out.host = std::string(text.substr(0, colon));
        out.port = *port;
    } else {
        out.host = std::string(text);
    }
    if (out.host.empty()) {
        return std::nullopt;
    }
    return out;
}

} // namespace koravent::core::transport
