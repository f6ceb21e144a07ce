// Viewer: resolves and connects to a host, then runs the secure channel. Gives up with status 3
// when no handshake has completed 10 s after the call.
#pragma once

#include "transport/connection.h"
#include "transport/transport.h"

#include <asio.hpp>

#include <memory>
#include <string>

namespace koravent::core::transport {

class ViewerTransport final : public Transport {
public:
    static std::shared_ptr<ViewerTransport>
    connect(const std::string& address, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Through the rendezvous server "host:port" to a device ID or support code; the same secure session
    // then runs end to end over the relayed connection.
    static std::shared_ptr<ViewerTransport> connectRelay(const std::string& server, const std::string& target,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close() override;

private:
    ViewerTransport();
    void begin(const std::string& host, std::uint16_t port);
    void onResolved(const asio::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints);
    void onConnected(const asio::error_code& error);
    void askRendezvous();
    void startSession();
    void fail();
    void closeOnIo();

    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    std::chrono::steady_clock::time_point handshakeDeadline_;
    std::shared_ptr<Connection> connection_;
    std::string relayTarget_; // empty for a direct connection
    bool isClosed_ = false;
};

} // namespace koravent::core::transport
