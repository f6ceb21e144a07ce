// Opens a listening acceptor on a port: dual-stack where IPv6 exists, IPv4 otherwise.
#pragma once

#include <asio.hpp>

#include <cstdint>

namespace koravent::core::transport {

// False when the port cannot be bound (in use, no permission); the acceptor is then closed.
bool listenDualStack(asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

} // namespace koravent::core::transport
