/*
 * Runs a viewer's connection attempt on the I/O thread, either straight to a host or through a
 * rendezvous server that forwards to a device ID or support code. A factory validates the address,
 * fixes one deadline, and posts begin(). From there the chain is resolve, connect, an optional
 * rendezvous exchange, and then startSession(), which hands the socket to a Connection. One timer
 * covers the whole chain. fail() and closeOnIo() both end the attempt. isClosed_ makes every later
 * callback return without touching the status.
 */
#include "transport/viewer_transport.h"

#include "rendezvous/frame_reader.h"
#include "transport/address.h"
#include "transport/io_runtime.h"

namespace koravent::core::transport {

ViewerTransport::ViewerTransport()
    : Transport(session::Role::Viewer), resolver_(IoRuntime::instance().context()),
      socket_(IoRuntime::instance().context()), deadline_(IoRuntime::instance().context()) {}

// The deadline is fixed here at call time, so resolving, connecting, relaying and the handshake
// all share one timeout.
std::shared_ptr<ViewerTransport> ViewerTransport::connect(const std::string& address,
                                                          std::chrono::milliseconds timeout) {
    // The constructor is private, so make_shared cannot reach it. A handle is returned even when
    // the address is rejected, and its status already reads FAILED.
    std::shared_ptr<ViewerTransport> viewer(new ViewerTransport());
    const auto target = parseAddress(address);
    if (!target) {
        viewer->state_->onEnded(KORAVENT_STATUS_FAILED);
        return viewer;
    }
    viewer->handshakeDeadline_ = std::chrono::steady_clock::now() + timeout;
    // Posting to the socket's executor moves all further work onto the I/O thread. The captured
    // shared_ptr keeps the viewer alive until begin() runs.
    asio::post(viewer->socket_.get_executor(),
               [viewer, host = target->host, port = target->port] { viewer->begin(host, port); });
    return viewer;
}

std::shared_ptr<ViewerTransport> ViewerTransport::connectRelay(const std::string& server, const std::string& target,
                                                               std::chrono::milliseconds timeout) {
    std::shared_ptr<ViewerTransport> viewer(new ViewerTransport());
    const auto address = parseAddress(server);
    // Only the server address is parsed. The target must pass one of the rendezvous format checks,
    // or the attempt fails before any I/O.
    if (!address || !(koravent::rendezvous::isDeviceId(target) || koravent::rendezvous::isSupportCode(target))) {
        viewer->state_->onEnded(KORAVENT_STATUS_FAILED);
        return viewer;
    }
    // A non-empty relayTarget_ is what later makes onConnected() take the rendezvous path.
    viewer->relayTarget_ = target;
    viewer->handshakeDeadline_ = std::chrono::steady_clock::now() + timeout;
    asio::post(viewer->socket_.get_executor(),
               [viewer, host = address->host, port = address->port] { viewer->begin(host, port); });
    return viewer;
}

void ViewerTransport::begin(const std::string& host, std::uint16_t port) {
    // close() may already have run on the I/O thread before this posted call, so nothing is
    // started for a closed viewer.
    if (isClosed_) {
        return;
    }
    auto self = std::static_pointer_cast<ViewerTransport>(shared_from_this());
    deadline_.expires_at(handshakeDeadline_);
    // The timer's action depends on how far the attempt got. Before a Connection exists, the whole
    // attempt fails. After one exists but is not yet admitted, only the Connection is aborted.
    // Once admitted, the timer does nothing. A cancel from closeOnIo() arrives as an error and is
    // ignored.
    deadline_.async_wait([self](const asio::error_code& error) {
        if (error || self->isClosed_) {
            return;
        }
        if (!self->connection_) {
            self->fail(); // still resolving or connecting
        } else if (!self->connection_->isAdmitted()) {
            self->connection_->abort(); // connected, but no handshake in time
        }
    });
    // numeric_service tells the resolver that the port string is a number, so no service-name
    // lookup happens.
    resolver_.async_resolve(
        host, std::to_string(port), asio::ip::resolver_base::numeric_service,
        [self](const asio::error_code& error, const auto& endpoints) { self->onResolved(error, endpoints); });
}

void ViewerTransport::onResolved(const asio::error_code& error,
                                 const asio::ip::tcp::resolver::results_type& endpoints) {
    // The isClosed_ test comes before the error test. This matters because closeOnIo() cancels the
    // resolver, and the resulting error must not be reported as a failure.
    if (isClosed_ || connection_) {
        return;
    }
    if (error) {
        fail();
        return;
    }
    auto self = std::static_pointer_cast<ViewerTransport>(shared_from_this());
    asio::async_connect(socket_, endpoints, [self](const asio::error_code& connectError, const auto&) {
        self->onConnected(connectError);
    });
}

void ViewerTransport::onConnected(const asio::error_code& error) {
    if (isClosed_ || connection_) {
        return;
    }
    if (error) {
        fail();
        return;
    }
    // Direct connections start the secure session at once. Relayed ones must first be accepted by
    // the rendezvous server.
    if (relayTarget_.empty()) {
        startSession();
    } else {
        askRendezvous();
    }
}

void ViewerTransport::askRendezvous() {
    namespace proto = koravent::rendezvous;
    auto self = std::static_pointer_cast<ViewerTransport>(shared_from_this());
    // The relay request names the target. Only after this write succeeds is exactly one reply
    // frame read.
    rendezvous::writeFrame(socket_, proto::ViewerConnect{relayTarget_}, [self](bool ok) {
        if (self->isClosed_) {
            return;
        }
        if (!ok) {
            self->fail();
            return;
        }
        rendezvous::readFrame(self->socket_, [self](std::optional<proto::Message> answer) {
            if (self->isClosed_) {
                return;
            }
            // Unknown target, busy code, rate limit or a server that went away: the attempt failed.
            if (!answer || !std::holds_alternative<proto::Accepted>(*answer)) {
                self->fail();
                return;
            }
            // After Accepted, the same socket carries the session end to end.
            self->startSession();
        });
    });
}

void ViewerTransport::startSession() {
    ConnectionTimeouts timeouts;
    timeouts.handshakeDeadline = handshakeDeadline_;
    // socket_ is moved into the Connection, which from now on owns the TCP stream. The Connection
    // receives the same absolute handshake deadline that the timer uses.
    connection_ =
        std::make_shared<Connection>(std::move(socket_), channel::ChannelRole::Viewer, state_, timeouts);
    connection_->start([](const std::shared_ptr<Connection>&) { return true; },
                       [state = state_](const std::shared_ptr<Connection>&) {
                           // Only changes the status when the handshake never finished.
                           state->onEnded(KORAVENT_STATUS_FAILED);
                       });
}

void ViewerTransport::fail() {
    asio::error_code ignored;
    // Cancelling the resolver and closing the socket make any pending operation complete with an
    // error.
    resolver_.cancel();
    socket_.close(ignored);
    state_->onEnded(KORAVENT_STATUS_FAILED);
}

void ViewerTransport::close() {
    // Any thread may call this. The real teardown is posted so it runs on the I/O thread with
    // every other member access.
    asio::post(socket_.get_executor(),
               [self = std::static_pointer_cast<ViewerTransport>(shared_from_this())] { self->closeOnIo(); });
}

void ViewerTransport::closeOnIo() {
    // The flag is set first so that completions caused by the cancels below return early instead
    // of calling fail().
    isClosed_ = true;
    asio::error_code ignored;
    deadline_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    if (connection_) {
        connection_->close();
    }
}

} // namespace koravent::core::transport
