// The I/O side of the multi-viewer host: listening, pending handshakes, admission and per-viewer upkeep.
#include "multi/multi_host_transport.h"

#include "transport/dual_stack_listen.h"
#include "transport/io_runtime.h"

#include <sodium.h>

#include <algorithm>

namespace koravent::core::multi {

using transport::Connection;

namespace {
// Runs the host side for many viewers on the shared I/O context. start binds a dual-stack listener
// and posts an accept loop and a periodic tick. Each accepted socket must pass a per-source rate
// limit and the pending-handshake caps before it gets its own session and connection, and admit
// moves a finished handshake from pending_ to viewers_. Each tick then sends every viewer the
// identity proof and monitor list, records monitor choices and checks password/TOTP requests under
// a per-source throttle. viewers_, status_, seed_ and the monitor fields are read and written
// under mutex_; pending_, isServing_ and the limiters are used here from I/O handlers without it.
// plainAddress turns IPv4-mapped IPv6 addresses into plain IPv4, so one client counts as one
// source whichever stack accepted it.
asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}
} // namespace

// The acceptor and the timer both take the shared I/O context, so their handlers run on the same
// thread that touches pending_ and isServing_ without the lock.
MultiHostTransport::MultiHostTransport(std::string_view password, std::string_view totpSecret,
                                       MultiLimits limits)
    : Transport(session::Role::Host), limits_(limits), credentials_(password, totpSecret),
      acceptor_(transport::IoRuntime::instance().context()),
      timer_(transport::IoRuntime::instance().context()),
      limiter_(limits.host.handshakeBurstPerSource, limits.host.handshakesPerSecondPerSource),
      throttle_(limits.throttleFirstDelay) {}

std::shared_ptr<MultiHostTransport> MultiHostTransport::start(std::uint16_t port, std::string_view password,
                                                              std::string_view totpSecret,
                                                              MultiLimits limits) {
    // Built with new because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<MultiHostTransport> host(new MultiHostTransport(password, totpSecret, limits));
    // On bind failure the handle is still returned, with status_ FAILED, and neither the accept
    // loop nor the tick is started.
    if (!host->bind(port)) {
        std::lock_guard lock(host->mutex_);
        host->status_ = KORAVENT_STATUS_FAILED;
        return host;
    }
    // Both loops are started from a posted task, so the first async_accept and timer arm happen on
    // the I/O thread; the copied host keeps the object alive until then.
    asio::post(host->acceptor_.get_executor(), [host] {
        host->acceptNext();
        host->armTick();
    });
    return host;
}

bool MultiHostTransport::bind(std::uint16_t port) {
    return transport::listenDualStack(acceptor_, port);
}

void MultiHostTransport::acceptNext() {
    if (!isServing_) {
        return;
    }
    // The handler's shared_ptr keeps the transport alive while an accept is outstanding; closing
    // the acceptor ends the loop with operation_aborted.
    acceptor_.async_accept([self = std::static_pointer_cast<MultiHostTransport>(shared_from_this())](
                               const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (!self->isServing_ || error == asio::error::operation_aborted) {
            return;
        }
        // Any other accept error drops only that attempt, and the loop continues listening.
        if (!error) {
            self->onAccepted(std::move(socket));
        }
        self->acceptNext();
    });
}

void MultiHostTransport::onAccepted(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const auto source = plainAddress(socket.remote_endpoint(error).address());
    // If remote_endpoint fails, the limiter is not consulted, because of short-circuiting, and the
    // socket is closed without ever entering pending_.
    if (error || !limiter_.allow(source, transport::SourceLimiter::Clock::now())) {
        socket.close(error);
        return;
    }
    // Counts the unfinished handshakes from the same normalized address. For example, with
    // maxPendingPerSource 4 and four pending from one address, the oldest of those four is aborted
    // before the fifth is added.
    const auto fromSource = std::count_if(pending_.begin(), pending_.end(), [&](const auto& connection) {
        return plainAddress(connection->remoteAddress()) == source;
    });
    // Too many unfinished handshakes: the oldest (from this source, or at all) makes room.
    const auto dropOldest = [&](bool isSameSource) {
        const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& connection) {
            return !isSameSource || plainAddress(connection->remoteAddress()) == source;
        });
        if (it != pending_.end()) {
            // Copied out first so the connection stays alive even if abort's callbacks erase it
            // from pending_ during the call; it is not erased here.
            const auto victim = *it;
            victim->abort();
        }
    };
    // Both caps can trigger on one accept, so up to two older handshakes may be aborted for one
    // newcomer.
    if (static_cast<std::size_t>(fromSource) >= limits_.host.maxPendingPerSource) {
        dropOldest(true);
    }
    if (pending_.size() >= limits_.host.maxPending) {
        dropOldest(false);
    }
    // Each viewer has a session of its own.
    auto state = std::make_shared<session::SessionState>(session::Role::Host);
    state->setTunnelEndpoint(
        std::make_shared<tunnel::TunnelHost>(transport::IoRuntime::instance().context(), state));
    transport::ConnectionTimeouts timeouts;
    // The deadline is absolute and counted from accept time.
    timeouts.handshakeDeadline = std::chrono::steady_clock::now() + limits_.host.handshakeTimeout;
    auto connection =
        std::make_shared<Connection>(std::move(socket), channel::ChannelRole::Host, state, timeouts);
    pending_.push_back(connection);
    // The callbacks hold only a weak pointer, so the connection they are stored in does not keep
    // the transport alive.
    std::weak_ptr<MultiHostTransport> weak = std::static_pointer_cast<MultiHostTransport>(shared_from_this());
    connection->start(
        [weak, state](const std::shared_ptr<Connection>& c) {
            const auto self = weak.lock();
            return self && self->admit(c, state);
        },
        [weak](const std::shared_ptr<Connection>& c) {
            if (const auto self = weak.lock()) {
                self->onConnectionEnded(c);
            }
        });
}

bool MultiHostTransport::admit(const std::shared_ptr<Connection>& connection,
                               const std::shared_ptr<session::SessionState>& state) {
    if (!isServing_) {
        return false;
    }
    // pending_ is not guarded by mutex_, so it is erased before the lock is taken.
    std::erase(pending_, connection);
    auto viewer = std::make_shared<Viewer>();
    viewer->state = state;
    viewer->connection = connection;
    viewer->source = plainAddress(connection->remoteAddress());
    std::lock_guard lock(mutex_);
    viewers_.push_back(std::move(viewer));
    // Any admission sets CONNECTED, including after an earlier CLOSED when the last viewer left.
    status_ = KORAVENT_STATUS_CONNECTED;
    return true;
}

void MultiHostTransport::onConnectionEnded(const std::shared_ptr<Connection>& connection) {
    std::erase(pending_, connection);
    std::lock_guard lock(mutex_);
    const auto removed =
        std::erase_if(viewers_, [&](const ViewerPtr& v) { return v->connection == connection; });
    // Only a viewer leaving can move the status to CLOSED, and only from CONNECTED; ended pending
    // handshakes and a FAILED status are left alone.
    if (removed > 0 && viewers_.empty() && status_ == KORAVENT_STATUS_CONNECTED) {
        status_ = KORAVENT_STATUS_CLOSED; // the last viewer has left; others may still come
    }
}

void MultiHostTransport::armTick() {
    if (!isServing_) {
        return;
    }
    // The timer is re-armed only after a tick finishes, so ticks never overlap, and the spacing is
    // the tick period plus the work done.
    timer_.expires_after(limits_.tick);
    timer_.async_wait([self = std::static_pointer_cast<MultiHostTransport>(shared_from_this())](
                          const asio::error_code& error) {
        if (!error && self->isServing_) {
            self->tick();
            self->armTick();
        }
    });
}

void MultiHostTransport::tick() {
    std::vector<ViewerPtr> viewers;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so that serveViewer can lock mutex_ itself; std::mutex is not
        // recursive.
        viewers = viewers_;
    }
    for (const auto& viewer : viewers) {
        serveViewer(viewer);
    }
}

void MultiHostTransport::serveViewer(const ViewerPtr& viewer) {
    std::optional<std::array<std::uint8_t, 32>> seed;
    std::uint32_t monitorCount = 0;
    {
        std::lock_guard lock(mutex_);
        seed = seed_;
        monitorCount = monitorCount_;
        noteMonitorChoiceLocked(*viewer);
    }
    // The proof is sent as soon as a seed exists, before authentication too, and is retried every
    // tick until sendIdentityProof returns 1.
    if (seed && !viewer->isProofSent) {
        viewer->isProofSent = viewer->state->sendIdentityProof(seed->data()) == 1;
    }
    // monitorCountSent changes only on success, so a failed send is retried, and a change such as
    // 2 to 3 monitors is sent again.
    if (monitorCount != 0 && viewer->monitorCountSent != monitorCount &&
        viewer->state->sendMonitorList(monitorCount) == 1) {
        viewer->monitorCountSent = monitorCount;
    }
    if (!viewer->isAdmitted) {
        checkAuth(viewer);
    }
}

void MultiHostTransport::noteMonitorChoiceLocked(Viewer& viewer) {
    // A choice counts once, whichever viewer made it last.
    const std::uint64_t serial = viewer.state->selectedMonitorSerial();
    std::uint32_t index = 0;
    // Only admitted viewers count. A choice is taken only when the session's serial moves past the
    // one last seen, so latestMonitor_ follows the most recent new choice from any viewer.
    if (viewer.isAdmitted && serial != viewer.monitorSerial && viewer.state->peekSelectedMonitor(&index)) {
        viewer.monitorSerial = serial;
        latestMonitor_ = index;
        hasMonitor_ = true;
    }
}

void MultiHostTransport::checkAuth(const ViewerPtr& viewer) {
    // The throttle is checked before the request is taken, so a throttled request is not consumed.
    if (!throttle_.mayTry(viewer->source, SourceThrottle::Clock::now())) {
        return; // the request waits in the viewer's queue until this source may try again
    }
    const auto request = viewer->state->takeAuthRequest();
    if (!request) {
        return;
    }
    // TOTP is checked against wall-clock time, while the throttle uses its own clock.
    if (credentials_.check(*request, std::chrono::system_clock::now())) {
        throttle_.recordSuccess(viewer->source);
        viewer->state->sendAuthResult(true, KORAVENT_PERM_ALL);
        viewer->state->expectKeyframe(); // a newcomer starts at a key frame
        // Only isAdmitted needs the lock here, because noteMonitorChoiceLocked reads it under
        // mutex_.
        std::lock_guard lock(mutex_);
        viewer->isAdmitted = true;
        return;
    }
    viewer->state->sendAuthResult(false, 0);
    // An empty request is refused but counts neither toward the throttle nor toward wrongAttempts.
    if (Credentials::isEmptyRequest(*request)) {
        return;
    }
    throttle_.recordFailure(viewer->source, SourceThrottle::Clock::now());
    // wrongAttempts belongs to the viewer while the throttle is per source. With maxWrongAttempts
    // 5, the fifth wrong attempt closes the connection.
    if (++viewer->wrongAttempts >= limits_.maxWrongAttempts) {
        viewer->connection->close(); // the refusal is flushed first
    }
}

void MultiHostTransport::close() {
    // Teardown is posted so it runs on the I/O thread, alongside the handlers that use pending_
    // and isServing_.
    asio::post(acceptor_.get_executor(), [self = std::static_pointer_cast<MultiHostTransport>(
                                              shared_from_this())] { self->closeOnIo(); });
}

void MultiHostTransport::closeOnIo() {
    // Cleared first so that accept, tick and admit callbacks already queued all see that serving
    // has stopped.
    isServing_ = false;
    asio::error_code ignored;
    acceptor_.close(ignored);
    timer_.cancel();
    // pending_ is moved out before the aborts so callbacks that erase from it cannot disturb this
    // loop; clear() leaves it in a known empty state.
    auto pending = std::move(pending_);
    pending_.clear();
    for (const auto& connection : pending) {
        connection->abort();
    }
    std::vector<ViewerPtr> viewers;
    {
        std::lock_guard lock(mutex_);
        viewers = viewers_;
        if (seed_) {
            // The seed is wiped before it is dropped.
            sodium_memzero(seed_->data(), seed_->size());
            seed_.reset();
        }
    }
    // Closed outside the lock, since onConnectionEnded takes mutex_.
    for (const auto& viewer : viewers) {
        viewer->connection->close();
    }
}

} // namespace koravent::core::multi
