// The host's end of the port tunnel: one TCP connection per tunnel id to the host:port the viewer asked
// for, with bytes pumped both ways. Runs on the I/O thread only. Reading from a target pauses while the
// viewer's credit for that connection is used up, so a slow viewer never grows the host's memory.
#pragma once

#include "session/session_state.h"

#include <asio.hpp>

#include <array>
#include <deque>
#include <map>
#include <memory>

namespace koravent::core::tunnel {

class TunnelHost final : public session::TunnelEndpoint, public std::enable_shared_from_this<TunnelHost> {
public:
    TunnelHost(asio::io_context& io, std::weak_ptr<session::SessionState> session);

    void open(std::uint32_t connId, const std::string& host, std::uint16_t port) override;
    void write(std::uint32_t connId, channel::Bytes data) override;
    void close(std::uint32_t connId) override;
    void resume(std::uint32_t connId) override;
    // May be called from any thread; the work happens on the I/O thread.
    void shutdown() override;

private:
    struct Conn {
        explicit Conn(asio::io_context& io) : socket(io), resolver(io), timer(io) {}
        std::uint32_t id = 0;
        asio::ip::tcp::socket socket;
        asio::ip::tcp::resolver resolver;
        asio::steady_timer timer;
        bool isConnected = false;
        bool isReading = false;
        bool isPaused = false;
        bool isClosing = false; // the viewer closed: finish writing, then close
        bool isWriting = false;
        bool isDone = false;
        std::deque<channel::Bytes> writes;
        std::array<std::uint8_t, 64 * 1024> buffer{};
    };
    using ConnPtr = std::shared_ptr<Conn>;

    void onConnected(const ConnPtr& conn, const asio::error_code& error);
    void readMore(const ConnPtr& conn);
    void writeMore(const ConnPtr& conn);
    // Ends a connection; tellSession reports the close to the viewer.
    void finish(const ConnPtr& conn, bool tellSession);
    ConnPtr find(std::uint32_t connId) const;

    asio::io_context& io_;
    std::weak_ptr<session::SessionState> session_;
    std::map<std::uint32_t, ConnPtr> conns_;
    bool isShutDown_ = false;
};

} // namespace koravent::core::tunnel
