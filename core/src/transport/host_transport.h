// Single-viewer LAN host: listens, runs handshakes for pending connections without letting them touch
// the session, and admits the first one that completes. Pending connections are capped per source
// address and in total, rate-limited per source, and given a few seconds to finish.
#pragma once

#include "transport/connection.h"
#include "transport/source_limiter.h"
#include "transport/transport.h"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace koravent::core::transport {

struct HostLimits {
    std::chrono::milliseconds handshakeTimeout{5000};
    std::size_t maxPendingPerSource = 4;
    std::size_t maxPending = 32;
    double handshakeBurstPerSource = 20;
    double handshakesPerSecondPerSource = 10;
};

// Feeds a host connections from elsewhere (the rendezvous server) instead of a listening port; stopped
// when the host stops serving.
class ConnectionSource {
public:
    virtual ~ConnectionSource() = default;
    virtual void stop() = 0;
};

class HostTransport final : public Transport {
public:
    // Binds at once; a port that cannot be bound gives status 3.
    static std::shared_ptr<HostTransport> start(std::uint16_t port, HostLimits limits = {});
    // A host without a port: makeSource builds what offers it connections (run on the I/O thread).
    using SourceFactory = std::function<std::shared_ptr<ConnectionSource>(std::weak_ptr<HostTransport>)>;
    static std::shared_ptr<HostTransport> startWithSource(SourceFactory makeSource, HostLimits limits = {});
    void close() override;

    // I/O thread: a connection from the source, treated like an accepted one.
    void offerConnection(asio::ip::tcp::socket socket);
    // I/O thread: the source cannot offer any (server unreachable, registration refused). Ends hosting
    // with status 3 unless a viewer is being served.
    void sourceFailed();
    bool hasViewer() const { return viewer_ != nullptr; }
    bool isServing() const { return isServing_; }

private:
    explicit HostTransport(HostLimits limits);
    bool bind(std::uint16_t port);
    void acceptNext();
    void onAccepted(asio::ip::tcp::socket socket);
    bool admit(const std::shared_ptr<Connection>& connection);
    void onConnectionEnded(const std::shared_ptr<Connection>& connection);
    void dropOldestPending(const asio::ip::address* source);
    void closeOnIo();

    HostLimits limits_;
    asio::ip::tcp::acceptor acceptor_;
    SourceLimiter limiter_;
    std::vector<std::shared_ptr<Connection>> pending_;
    std::shared_ptr<Connection> viewer_;
    std::shared_ptr<ConnectionSource> source_;
    bool isServing_ = true;
};

} // namespace koravent::core::transport
