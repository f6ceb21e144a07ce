// One TCP connection carrying a secure channel. Lives on the I/O thread only; it keeps itself alive
// through its pending handlers and reports to its owner through the callbacks given to start().
#pragma once

#include "channel/secure_channel.h"
#include "session/session_state.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

namespace koravent::core::transport {

struct ConnectionTimeouts {
    std::chrono::steady_clock::time_point handshakeDeadline;
    std::chrono::milliseconds keepAlive{2000};
    std::chrono::milliseconds silence{10000};
    std::chrono::milliseconds closeFlush{1000};
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Asked once the handshake is done; false drops the connection without touching the session.
    using AdmitFn = std::function<bool(const std::shared_ptr<Connection>&)>;
    using EndFn = std::function<void(const std::shared_ptr<Connection>&)>;

    Connection(asio::ip::tcp::socket socket, channel::ChannelRole role,
               std::shared_ptr<session::SessionState> state, ConnectionTimeouts timeouts);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start(AdmitFn admit, EndFn onEnd);
    // Flushes reliable data and the goodbye for at most closeFlush, then closes.
    void close();
    // Drops the connection at once.
    void abort();
    bool isAdmitted() const { return phase_ == Phase::Open || phase_ == Phase::Closing; }
    const asio::ip::address& remoteAddress() const { return remote_; }

private:
    enum class Phase { Handshake, Open, Closing, Ended };

    void readMore();
    void onRead(const asio::error_code& error, std::size_t bytes);
    bool deliver(std::vector<channel::Record>& records);
    void flush();
    void fillBatch();
    void onWritten(const asio::error_code& error);
    void armTimer();
    void onTick();
    void end(std::int32_t status);
    void updateSocketBacklog();

    asio::ip::tcp::socket socket_;
    asio::ip::address remote_;
    channel::ChannelRole role_;
    channel::SecureChannel channel_;
    std::shared_ptr<session::SessionState> state_;
    ConnectionTimeouts timeouts_;
    asio::steady_timer timer_;
    AdmitFn admit_;
    EndFn onEnd_;
    Phase phase_ = Phase::Handshake;
    std::array<std::uint8_t, 64 * 1024> readBuffer_{};
    channel::Bytes handshakeOut_;
    channel::Bytes batch_;
    bool isWriting_ = false;
    bool isKeepAliveDue_ = false;
    bool isGoodbyeWritten_ = false;
    std::chrono::steady_clock::time_point lastReceive_;
    std::chrono::steady_clock::time_point lastSend_;
    std::chrono::steady_clock::time_point closeDeadline_;
};

} // namespace koravent::core::transport
