/*
 * Accepts connections and routes each one by its first frame. A viewer's connect request finds a
 * registered host, sends it Incoming with a fresh token and waits for the host to open a data
 * connection carrying that token. serveDataAttach fills the pending session and cancels its timer,
 * after which the viewer is told Accepted and the two sockets are relayed. Shared state lives in
 * Server::State on one io_context, and stop() closes the acceptor, pending data sockets, host
 * controls and tracked sockets.
 */
#include "server_state.h"

#include <asio/experimental/as_tuple.hpp>
#include <sodium.h>

#include <cstdio>

namespace koravent::rendezvous {

using asio::experimental::as_tuple;

namespace {

constexpr auto kRefusalLogInterval = std::chrono::seconds(10);

asio::awaitable<void> serveViewer(std::shared_ptr<Server::State> state, tcp::socket socket,
                                  std::string source, ViewerConnect request) {
    ConnectionSlot slot(*state, source, socket);
    auto refuse = [&](RefuseReason reason) -> asio::awaitable<void> {
        state->noteRefusedLookup(std::string(describe(reason)) + " from=" + source);
        const Message refusal = Refused{reason};
        co_await writeMessage(socket, refusal);
    };
    const auto now = Clock::now();
    // Short-circuiting means the global bucket is charged only when the per-source bucket allowed
    // the lookup. The failed-lookup bucket is only tested here; it is charged when the target is
    // unknown.
    if (!state->lookups.allow(source, now) || !state->globalLookups.take(now) ||
        !state->failedLookups.hasToken(source, now)) {
        co_await refuse(RefuseReason::RateLimited);
        co_return;
    }
    const bool byId = isDeviceId(request.target);
    if (!byId && !isSupportCode(request.target)) {
        co_await refuse(RefuseReason::Malformed);
        co_return;
    }
    auto& table = byId ? state->hostsById : state->hostsByCode;
    auto it = table.find(hostKey(request.target));
    if (it == table.end() || it->second->isClosed()) {
        state->failedLookups.allow(source, now); // unknown targets cost more: guessing codes is slowed
        co_await refuse(RefuseReason::UnknownTarget);
        co_return;
    }
    std::shared_ptr<HostControl> host = it->second;
    if (host->isCode() && host->consumed) {
        co_await refuse(RefuseReason::TargetBusy);
        co_return;
    }
    if (state->sessions >= state->options.maxSessions) {
        co_await refuse(RefuseReason::ServerFull);
        co_return;
    }
    // Set before Incoming is sent, so a second viewer of the same code gets TargetBusy even while
    // this one waits. ID hosts are never marked consumed.
    host->consumed = host->isCode();
    Token token{};
    randombytes_buf(token.data(), token.size());
    auto session = std::make_shared<PendingSession>(co_await asio::this_coro::executor);
    // Keyed by token so that serveDataAttach can find the session.
    state->pending[token] = session;
    ++state->sessions;
    const Message incoming = Incoming{token};
    host->send(incoming);
    session->wake.expires_after(std::chrono::milliseconds(state->options.attachTimeoutMs));
    // The wait ends on timeout, on cancellation from serveDataAttach, or on stop(). as_tuple keeps
    // cancellation from throwing, and session->host tells the cases apart.
    co_await session->wake.async_wait(as_tuple(asio::use_awaitable));
    // The token is removed in every case, so it cannot be used again.
    state->pending.erase(token);
    const std::string target = host->isCode() ? "code=" + maskCode(request.target) : "id=" + request.target;
    if (!session->host || state->stopping) {
        --state->sessions;
        state->logLine("viewer not connected " + target + " reason=host did not attach from=" + source);
        const Message unavailable = Refused{RefuseReason::HostUnavailable};
        co_await writeMessage(socket, unavailable);
        co_return;
    }
    slot.track(*session->host); // closed by stop() from now on, like the viewer's socket
    const Message accepted = Accepted{};
    const bool told = co_await writeMessage(socket, accepted);
    if (!told || state->stopping) {
        --state->sessions;
        asio::error_code ignored;
        session->host->close(ignored);
        co_return;
    }
    state->logLine("relay started " + target + " viewer=" + source);
    // sessions stays counted for the whole relay and is decremented once it returns.
    co_await relay(state, std::move(socket), std::move(*session->host));
    --state->sessions;
    state->logLine("relay ended " + target + " viewer=" + source);
}

asio::awaitable<void> serveDataAttach(std::shared_ptr<Server::State> state, tcp::socket socket,
                                      DataAttach attach) {
    auto it = state->pending.find(attach.token);
    // A second attach for a session that already has a host is dropped.
    if (it == state->pending.end() || it->second->host) {
        co_return; // unknown or already used token: the connection is simply closed
    }
    // The socket is stored before the cancel, so the woken viewer finds it.
    it->second->host.emplace(std::move(socket));
    it->second->wake.cancel();
}

asio::awaitable<void> dispatch(std::shared_ptr<Server::State> state, tcp::socket socket) {
    asio::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) {
        co_return;
    }
    const std::string source = sourceKey(remote.address());
    // operator[] inserts a zero count for a new source, which is erased again on refusal so
    // refused sources leave no entries.
    if (state->connections >= state->options.maxConnections ||
        state->connectionsPerSource[source] >= state->options.maxConnectionsPerSource) {
        if (state->connectionsPerSource[source] == 0) {
            state->connectionsPerSource.erase(source);
        }
        co_return; // closed at once: too many connections
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::optional<Message> first;
    {
        // The slot covers only the wait for the first frame; the host and viewer handlers each
        // take their own.
        ConnectionSlot slot(*state, source, socket);
        first = co_await readFrame(socket, state->options.firstFrameTimeoutMs);
    }
    // A first frame of any other type matches no branch below, and the socket closes when the
    // coroutine ends.
    if (!first || state->stopping) {
        co_return;
    }
    if (auto* hello = std::get_if<HostIdHello>(&*first)) {
        co_await serveHostById(state, std::move(socket), source, std::move(*hello));
    } else if (auto* code = std::get_if<HostCodeHello>(&*first)) {
        co_await serveHostByCode(state, std::move(socket), source, std::move(*code));
    } else if (auto* viewer = std::get_if<ViewerConnect>(&*first)) {
        co_await serveViewer(state, std::move(socket), source, std::move(*viewer));
    } else if (auto* attach = std::get_if<DataAttach>(&*first)) {
        co_await serveDataAttach(state, std::move(socket), *attach);
    }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server::State> state) {
    while (!state->stopping) {
        auto [ec, socket] = co_await state->acceptor.async_accept(as_tuple(asio::use_awaitable));
        if (ec) {
            if (state->stopping || ec == asio::error::operation_aborted) {
                break;
            }
            // Out of descriptors or similar: pause briefly instead of spinning.
            asio::steady_timer pause(state->io, std::chrono::milliseconds(50));
            co_await pause.async_wait(as_tuple(asio::use_awaitable));
            continue;
        }
        // Each connection runs detached and holds its own shared_ptr to the state.
        asio::co_spawn(state->io, dispatch(state, std::move(socket)), asio::detached);
    }
}

} // namespace

void Server::State::noteRefusedLookup(const std::string& what) {
    // One line per refusal, but a flood of them is summarised so the log cannot be used to fill a disk.
    const auto now = Clock::now();
    // With a 10 s interval, refusals at 0, 3, 5 and 12 s log lines at 0 and 12 s, and the line at
    // 12 s adds "+2 more".
    if (now - lastRefusalLog >= kRefusalLogInterval) {
        logLine("viewer refused " + what +
                (refusedLookupsUnlogged > 0
                     ? " (+" + std::to_string(refusedLookupsUnlogged) + " more since last line)"
                     : std::string()));
        refusedLookupsUnlogged = 0;
        lastRefusalLog = now;
    } else {
        ++refusedLookupsUnlogged;
    }
}

Server::Server(asio::io_context& io, ServerOptions options, BindingStore& store, LogSink log)
    : state_(std::make_shared<State>(io, std::move(options), store, std::move(log))) {
    // A raw pointer suffices because State owns the sweep that holds this handler, and a
    // shared_ptr here would make State keep itself alive.
    state_->keepAlive.onSilent([state = state_.get()](HostControl& host) {
        state->logLine("host control silent, closing " + host.logName()); // the sweep lives in *state
    });
}

Server::~Server() {
    stop();
}

bool Server::start(std::string& error) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(state_->options.listenAddress, ec);
    if (ec) {
        error = "bad listen address " + state_->options.listenAddress;
        return false;
    }
    const tcp::endpoint endpoint(address, state_->options.port);
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (address.is_v6()) {
            // With v6_only off, an IPv6 listen address also accepts IPv4 connections where the
            // system allows it.
            acceptor.set_option(asio::ip::v6_only(false), ec);
        }
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + state_->options.listenAddress + ":" +
                std::to_string(state_->options.port) + ": " + ec.message();
        return false;
    }
    // port() reads the bound endpoint, so port 0 in the options logs the port actually assigned.
    state_->logLine("listening on " + state_->options.listenAddress + ":" + std::to_string(port()));
    asio::co_spawn(state_->io, acceptLoop(state_), asio::detached);
    return true;
}

void Server::stop() {
    if (state_->stopping) {
        return;
    }
    state_->stopping = true;
    asio::error_code ignored;
    state_->acceptor.close(ignored);
    // Cancelling wakes each waiting viewer, which then sees stopping and answers HostUnavailable.
    for (auto& [token, session] : state_->pending) {
        session->wake.cancel();
        if (session->host) {
            session->host->close(ignored);
        }
    }
    state_->keepAlive.stop();
    // Closing takes a host out of its table, so close from copies.
    for (auto* table : {&state_->hostsById, &state_->hostsByCode}) {
        // The map is moved out and cleared first, so the erases inside close() find nothing to
        // change in the map being iterated.
        const auto hosts = std::move(*table);
        table->clear();
        for (const auto& [key, host] : hosts) {
            host->close();
        }
    }
    for (tcp::socket* socket : state_->openSockets) {
        socket->close(ignored);
    }
}

std::uint16_t Server::port() const {
    asio::error_code ec;
    const auto endpoint = state_->acceptor.local_endpoint(ec);
    // Returns 0 when the acceptor is not open.
    return ec ? 0 : endpoint.port();
}

ServerStats Server::stats() const {
    return {state_->connections, state_->hostsById.size() + state_->hostsByCode.size(), state_->sessions,
            state_->relays};
}

} // namespace koravent::rendezvous
