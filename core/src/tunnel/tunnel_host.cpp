/*
 * Serves the host side of the port tunnel, keeping one Conn in conns_ per tunnel id. open()
 * registers a Conn, then resolves and connects under a connect timeout. onConnected() starts both
 * the read pump and the write pump. Bytes read are handed to the session, and tunnelHostData()
 * decides whether reading continues or pauses until resume(). Queued writes go out one at a time,
 * and each completion is reported to the session. finish() is the single exit for a Conn: it
 * cancels its I/O, removes it from the map, and optionally tells the session. The session is held
 * weakly, so a vanished session ends connections quietly.
 */
#include "tunnel/tunnel_host.h"

namespace koravent::core::tunnel {

namespace {
// One limit covers both resolving and connecting. Once connected, the timer is cancelled.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
}

TunnelHost::TunnelHost(asio::io_context& io, std::weak_ptr<session::SessionState> session)
    : io_(io), session_(std::move(session)) {}

TunnelHost::ConnPtr TunnelHost::find(std::uint32_t connId) const {
    const auto it = conns_.find(connId);
    return it == conns_.end() ? nullptr : it->second;
}

void TunnelHost::open(std::uint32_t connId, const std::string& host, std::uint16_t port) {
    // A duplicate id, or an open after shutdown, is dropped silently.
    if (isShutDown_ || conns_.contains(connId)) {
        return;
    }
    auto conn = std::make_shared<Conn>(io_);
    conn->id = connId;
    // The Conn is registered before resolving starts, so write() and close() arriving during the
    // connect already find it.
    conns_[connId] = conn;
    auto self = shared_from_this();
    conn->timer.expires_after(kConnectTimeout);
    // Every handler captures conn by shared_ptr. This keeps the Conn and its buffer alive after
    // finish() has erased it from conns_.
    conn->timer.async_wait([self, conn](const asio::error_code& error) {
        if (!error && !conn->isConnected) {
            self->finish(conn, true);
        }
    });
    conn->resolver.async_resolve(
        host, std::to_string(port), asio::ip::resolver_base::numeric_service,
        [self, conn](const asio::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints) {
            // finish() may already have run, from the timeout or from a close, while the resolve
            // was pending.
            if (conn->isDone) {
                return;
            }
            if (error) {
                self->finish(conn, true);
                return;
            }
            asio::async_connect(
                conn->socket, endpoints,
                [self, conn](const asio::error_code& e, const auto&) { self->onConnected(conn, e); });
        });
}

void TunnelHost::onConnected(const ConnPtr& conn, const asio::error_code& error) {
    if (conn->isDone) {
        return;
    }
    if (error) {
        finish(conn, true);
        return;
    }
    // Setting isConnected is what lets writeMore() send data that the viewer queued during the
    // connect.
    conn->isConnected = true;
    conn->timer.cancel();
    asio::error_code ignored;
    // no_delay turns off Nagle's algorithm, so small tunneled writes leave at once.
    conn->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    readMore(conn);
    writeMore(conn);
}

void TunnelHost::readMore(const ConnPtr& conn) {
    // Only one read is outstanding at a time. Reading also stops while the session has paused this
    // Conn, and once the viewer has closed it.
    if (conn->isDone || conn->isReading || conn->isPaused || conn->isClosing) {
        return;
    }
    conn->isReading = true;
    conn->socket.async_read_some(asio::buffer(conn->buffer), [self = shared_from_this(),
                                                              conn](const asio::error_code& error,
                                                                    std::size_t n) {
        conn->isReading = false;
        if (conn->isDone || conn->isClosing) {
            return;
        }
        if (error) {
            // A clean hang-up by the target arrives as an error such as end of file, so the viewer
            // is told in both cases.
            self->finish(conn, true); // the target hung up or failed
            return;
        }
        const auto session = self->session_.lock();
        if (!session) {
            // With no session left there is nobody to tell, so the Conn simply ends.
            self->finish(conn, false);
            return;
        }
        const auto begin = conn->buffer.begin();
        const bool mayRead =
            session->tunnelHostData(conn->id, channel::Bytes(begin, begin + static_cast<std::ptrdiff_t>(n)));
        // When tunnelHostData() returns false, the readMore() call below returns at once. Reading
        // then waits for resume().
        conn->isPaused = !mayRead;
        self->readMore(conn);
    });
}

void TunnelHost::write(std::uint32_t connId, channel::Bytes data) {
    const auto conn = find(connId);
    // Data for an unknown id, or arriving after the viewer's close, is dropped.
    if (!conn || conn->isClosing) {
        return;
    }
    // Queued even before the connect completes. writeMore() holds it until isConnected is set.
    conn->writes.push_back(std::move(data));
    writeMore(conn);
}

void TunnelHost::writeMore(const ConnPtr& conn) {
    if (conn->isDone || !conn->isConnected || conn->isWriting) {
        return;
    }
    if (conn->writes.empty()) {
        // A closing Conn with nothing left to write ends here without telling the session, because
        // the close came from the viewer.
        if (conn->isClosing) {
            finish(conn, false);
        }
        return;
    }
    conn->isWriting = true;
    // The front buffer stays in the deque until its write completes, so the memory given to
    // async_write stays valid.
    asio::async_write(conn->socket, asio::buffer(conn->writes.front()),
                      [self = shared_from_this(), conn](const asio::error_code& error, std::size_t n) {
                          conn->isWriting = false;
                          if (conn->isDone) {
                              return;
                          }
                          if (error) {
                              self->finish(conn, true);
                              return;
                          }
                          conn->writes.pop_front();
                          if (const auto session = self->session_.lock()) {
                              // The session learns how many bytes of this id reached the target.
                              session->tunnelHostWritten(conn->id, n);
                          }
                          self->writeMore(conn);
                      });
}

void TunnelHost::close(std::uint32_t connId) {
    const auto conn = find(connId);
    if (!conn) {
        return;
    }
    conn->isClosing = true;
    // A Conn still resolving or connecting has nothing to flush, so it ends at once and any queued
    // data is discarded.
    if (!conn->isConnected) {
        finish(conn, false);
        return;
    }
    writeMore(conn); // finishes once what the viewer sent before its close has been written
}

void TunnelHost::resume(std::uint32_t connId) {
    const auto conn = find(connId);
    // Resume only matters for a connected Conn that tunnelHostData() actually paused. Otherwise it
    // is ignored.
    if (conn && conn->isConnected && conn->isPaused) {
        conn->isPaused = false;
        readMore(conn);
    }
}

void TunnelHost::finish(const ConnPtr& conn, bool tellSession) {
    // isDone makes finish() idempotent. Timer, resolver, read and write completions may all call
    // it for the same Conn.
    if (conn->isDone) {
        return;
    }
    conn->isDone = true;
    asio::error_code ignored;
    conn->timer.cancel();
    conn->resolver.cancel();
    conn->socket.close(ignored);
    conn->writes.clear();
    // The entry is erased only if it holds this exact Conn. During shutdown() the map has already
    // been emptied, so nothing is found.
    if (const auto it = conns_.find(conn->id); it != conns_.end() && it->second == conn) {
        conns_.erase(it);
    }
    if (tellSession) {
        if (const auto session = session_.lock()) {
            session->tunnelHostClosed(conn->id);
        }
    }
}

void TunnelHost::shutdown() {
    asio::post(io_, [self = shared_from_this()] {
        self->isShutDown_ = true;
        // The map is moved out before the loop, so finish() never erases from the container being
        // iterated. isShutDown_ keeps later open() calls from refilling it.
        auto conns = std::move(self->conns_);
        self->conns_.clear();
        for (auto& [id, conn] : conns) {
            self->finish(conn, false);
        }
    });
}

} // namespace koravent::core::tunnel
