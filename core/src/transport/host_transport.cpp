/*
 * Runs a single-viewer host. Connections come from the listening acceptor or from a
 * ConnectionSource through offerConnection(), and each becomes a pending Connection with a
 * handshake deadline. The first pending connection to finish its handshake is admitted as viewer_,
 * and every other pending one is aborted. When the viewer ends, serving stops and the acceptor and
 * source are shut. Accepting, closing and the source factory all run on the I/O thread.
 */
#include "transport/host_transport.h"

#include "transport/dual_stack_listen.h"
#include "transport/io_runtime.h"

#include <algorithm>

namespace koravent::core::transport {

namespace {
// Turns an IPv4-mapped IPv6 address from the dual-stack acceptor back into plain IPv4, so one
// client counts as one source for the limiter and for the per-source caps.
asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}
} // namespace

HostTransport::HostTransport(HostLimits limits)
    : Transport(session::Role::Host), limits_(limits), acceptor_(IoRuntime::instance().context()),
      limiter_(limits.handshakeBurstPerSource, limits.handshakesPerSecondPerSource) {}

std::shared_ptr<HostTransport> HostTransport::start(std::uint16_t port, HostLimits limits) {
    // Plain new is used because the constructor is private. acceptNext is posted only after the
    // shared_ptr exists, so it can use shared_from_this().
    std::shared_ptr<HostTransport> host(new HostTransport(limits));
    if (!host->bind(port)) {
        host->state_->onEnded(KORAVENT_STATUS_FAILED);
        return host;
    }
    asio::post(host->acceptor_.get_executor(), [host] { host->acceptNext(); });
    return host;
}

std::shared_ptr<HostTransport> HostTransport::startWithSource(SourceFactory makeSource, HostLimits limits) {
    std::shared_ptr<HostTransport> host(new HostTransport(limits));
    asio::post(host->acceptor_.get_executor(), [host, makeSource = std::move(makeSource)] {
        // If close() ran first, isServing_ is false and the factory is never called.
        if (host->isServing_) {
            host->source_ = makeSource(host);
        }
    });
    return host;
}

void HostTransport::offerConnection(asio::ip::tcp::socket socket) {
    if (!isServing_) {
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    onAccepted(std::move(socket));
}

void HostTransport::sourceFailed() {
    if (viewer_) {
        return; // the session runs on its own connection
    }
    closeOnIo();
    state_->onEnded(KORAVENT_STATUS_FAILED);
}

bool HostTransport::bind(std::uint16_t port) {
    return transport::listenDualStack(acceptor_, port);
}

void HostTransport::acceptNext() {
    if (!isServing_) {
        return;
    }
    acceptor_.async_accept([self = std::static_pointer_cast<HostTransport>(shared_from_this())](
                               const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (!self->isServing_) {
            return;
        }
        if (!error) {
            self->onAccepted(std::move(socket));
        } else if (error == asio::error::operation_aborted) {
            return;
        }
        self->acceptNext();
    });
}

void HostTransport::dropOldestPending(const asio::ip::address* source) {
    // pending_ is kept in arrival order, so the first match is the oldest. A null source matches
    // any connection.
    const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& connection) {
        return source == nullptr || plainAddress(connection->remoteAddress()) == *source;
    });
    if (it != pending_.end()) {
        const auto victim = *it; // abort() calls back into onConnectionEnded, which erases it
        victim->abort();
    }
}

void HostTransport::onAccepted(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const auto source = plainAddress(socket.remote_endpoint(error).address());
    // A single-viewer host refuses others while it serves one; a flooding source gets nothing.
    if (error || viewer_ || !limiter_.allow(source, SourceLimiter::Clock::now())) {
        socket.close(error);
        return;
    }
    const auto fromSource = std::count_if(pending_.begin(), pending_.end(), [&](const auto& connection) {
        return plainAddress(connection->remoteAddress()) == source;
    });
    // With the default cap of 4, a fifth connection from one source aborts that source's oldest
    // pending connection. The total cap of 32 is then checked separately.
    if (static_cast<std::size_t>(fromSource) >= limits_.maxPendingPerSource) {
        dropOldestPending(&source);
    }
    if (pending_.size() >= limits_.maxPending) {
        dropOldestPending(nullptr);
    }
    ConnectionTimeouts timeouts;
    timeouts.handshakeDeadline = std::chrono::steady_clock::now() + limits_.handshakeTimeout;
    auto connection =
        std::make_shared<Connection>(std::move(socket), channel::ChannelRole::Host, state_, timeouts);
    pending_.push_back(connection);
    // The callbacks hold weak pointers, so connections never keep the host alive, and a host that
    // is already gone admits nothing.
    std::weak_ptr<HostTransport> weak = std::static_pointer_cast<HostTransport>(shared_from_this());
    connection->start(
        [weak](const std::shared_ptr<Connection>& c) {
            const auto self = weak.lock();
            return self && self->admit(c);
        },
        [weak](const std::shared_ptr<Connection>& c) {
            if (const auto self = weak.lock()) {
                self->onConnectionEnded(c);
            }
        });
}

bool HostTransport::admit(const std::shared_ptr<Connection>& connection) {
    if (viewer_ || !isServing_) {
        return false;
    }
    viewer_ = connection;
    std::erase(pending_, connection);
    // The others cannot become the viewer any more.
    auto others = std::move(pending_);
    pending_.clear();
    for (const auto& other : others) {
        other->abort();
    }
    return true;
}

void HostTransport::onConnectionEnded(const std::shared_ptr<Connection>& connection) {
    std::erase(pending_, connection);
    // viewer_ is not reset, so hasViewer() stays true and admit() keeps refusing after the viewer
    // has gone.
    if (connection == viewer_) {
        // The one viewer has left: this host is done.
        isServing_ = false;
        asio::error_code ignored;
        acceptor_.close(ignored);
        if (source_) {
            source_->stop();
        }
    }
}

void HostTransport::close() {
    asio::post(acceptor_.get_executor(),
               [self = std::static_pointer_cast<HostTransport>(shared_from_this())] { self->closeOnIo(); });
}

void HostTransport::closeOnIo() {
    // isServing_ is cleared first so that late accept handlers and admit() refuse. Pending
    // connections are dropped at once, while the viewer gets the graceful close().
    isServing_ = false;
    if (auto source = std::move(source_)) {
        source->stop();
    }
    asio::error_code ignored;
    acceptor_.close(ignored);
    auto pending = std::move(pending_);
    pending_.clear();
    for (const auto& connection : pending) {
        connection->abort();
    }
    if (viewer_) {
        viewer_->close();
    }
}

} // namespace koravent::core::transport
