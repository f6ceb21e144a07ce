// Host control connections: registration (ID with proof, or support code), keep-alives, Incoming.
#include "server_state.h"

#include "identity/identity.h"

#include <sodium.h>

namespace koravent::rendezvous {

namespace {

constexpr std::size_t kMaxQueuedControlFrames = 64;

asio::awaitable<void> keepAlive(std::shared_ptr<Server::State> state, std::shared_ptr<HostControl> host) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto interval = std::chrono::milliseconds(state->options.pingIntervalMs);
    const auto deadAfter = std::chrono::milliseconds(state->options.deadPeerTimeoutMs);
    while (!host->closed) {
        timer.expires_after(std::min(interval, deadAfter));
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (host->closed) {
            break;
        }
        if (Clock::now() - host->lastFrame > deadAfter) {
            state->logLine("host control silent, closing " +
                           (host->isCode ? "code=" + maskCode(host->name) : "id=" + host->name));
            host->close();
            break;
        }
        host->send(Ping{});
    }
}

// Reads frames until the host goes away; answers pings. Control connections are never dropped for
// idleness, only when the peer is dead or misbehaves.
asio::awaitable<void> runControl(std::shared_ptr<Server::State> state, std::shared_ptr<HostControl> host) {
    asio::co_spawn(state->io, keepAlive(state, host), asio::detached);
    while (!host->closed) {
        std::optional<Message> message = co_await readFrame(host->socket, 0);
        if (!message) {
            break;
        }
        host->lastFrame = Clock::now();
        if (std::holds_alternative<Ping>(*message)) {
            host->send(Pong{});
        } else if (!std::holds_alternative<Pong>(*message)) {
            break; // nothing else belongs on a control connection
        }
    }
    host->close();
}

void unregister(Server::State& state, const std::shared_ptr<HostControl>& host) {
    auto& table = host->isCode ? state.hostsByCode : state.hostsById;
    auto it = table.find(host->name);
    if (it != table.end() && it->second == host) {
        table.erase(it);
    }
    state.logLine(std::string("host left ") +
                  (host->isCode ? "code=" + maskCode(host->name) : "id=" + host->name) +
                  " from=" + host->source);
}

bool verifyProof(const HostIdHello& hello, const Nonce& nonce, const HostIdProof& proof) {
    const std::vector<std::uint8_t> message = proofMessage(nonce, hello.id, hello.publicKey);
    return crypto_sign_verify_detached(proof.signature.data(), message.data(), message.size(),
                                       hello.publicKey.data()) == 0 &&
           core::deviceIdFromPublicKey(hello.publicKey.data()) == hello.id;
}

} // namespace

void HostControl::send(const Message& message) {
    if (closed) {
        return;
    }
    if (outbox_.size() >= kMaxQueuedControlFrames) {
        close(); // a host that does not read its control connection is gone
        return;
    }
    outbox_.push_back(encode(message));
    if (!writing_) {
        writeNext();
    }
}

void HostControl::writeNext() {
    if (outbox_.empty() || closed) {
        writing_ = false;
        return;
    }
    writing_ = true;
    asio::async_write(socket, asio::buffer(outbox_.front()),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          if (!self->outbox_.empty()) {
                              self->outbox_.pop_front();
                          }
                          if (ec) {
                              self->close();
                              return;
                          }
                          self->writeNext();
                      });
}

void HostControl::close() {
    if (!closed) {
        closed = true;
        asio::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

asio::awaitable<void> serveHostById(std::shared_ptr<Server::State> state, tcp::socket socket,
                                    std::string source, HostIdHello hello) {
    ConnectionSlot slot(*state, source, socket);
    auto refuse = [&](RefuseReason reason) -> asio::awaitable<void> {
        state->logLine("host registration refused id=" + hello.id + " reason=" + describe(reason) +
                       " from=" + source);
        const Message refusal = Refused{reason};
        co_await writeMessage(socket, refusal);
    };
    if (!isDeviceId(hello.id)) {
        co_await refuse(RefuseReason::Malformed);
        co_return;
    }
    Challenge challenge;
    randombytes_buf(challenge.nonce.data(), challenge.nonce.size());
    const Message challengeMessage = challenge;
    const bool challenged = co_await writeMessage(socket, challengeMessage);
    if (!challenged) {
        co_return;
    }
    std::optional<Message> answer = co_await readFrame(socket, state->options.firstFrameTimeoutMs);
    if (!answer || !std::holds_alternative<HostIdProof>(*answer)) {
        co_return;
    }
    if (!verifyProof(hello, challenge.nonce, std::get<HostIdProof>(*answer))) {
        co_await refuse(RefuseReason::BadProof);
        co_return;
    }
    switch (state->store.bind(hello.id, hello.publicKey, nowMs())) {
    case BindingStore::BindResult::OtherKey:
        co_await refuse(RefuseReason::IdBoundToOtherKey);
        co_return;
    case BindingStore::BindResult::Error:
        co_await refuse(RefuseReason::ServerFull);
        co_return;
    case BindingStore::BindResult::Bound:
    case BindingStore::BindResult::AlreadyBound:
        break;
    }
    auto host = std::make_shared<HostControl>(std::move(socket), hello.id, false, source);
    slot.track(host->socket);
    if (auto old = state->hostsById.find(hello.id); old != state->hostsById.end()) {
        old->second->close(); // the key's owner reconnected; its old connection is stale
    }
    state->hostsById[hello.id] = host;
    state->logLine("host registered id=" + hello.id + " from=" + source);
    host->send(Registered{});
    co_await runControl(state, host);
    unregister(*state, host);
}

asio::awaitable<void> serveHostByCode(std::shared_ptr<Server::State> state, tcp::socket socket,
                                      std::string source, HostCodeHello hello) {
    ConnectionSlot slot(*state, source, socket);
    if (!isSupportCode(hello.code) || state->hostsByCode.contains(hello.code)) {
        const RefuseReason reason =
            isSupportCode(hello.code) ? RefuseReason::CodeInUse : RefuseReason::Malformed;
        state->logLine(std::string("support code refused reason=") + describe(reason) + " from=" + source);
        const Message refusal = Refused{reason};
        co_await writeMessage(socket, refusal);
        co_return;
    }
    auto host = std::make_shared<HostControl>(std::move(socket), hello.code, true, source);
    slot.track(host->socket);
    state->hostsByCode[hello.code] = host;
    state->logLine("support code registered code=" + maskCode(hello.code) + " from=" + source);
    host->send(Registered{});
    co_await runControl(state, host);
    unregister(*state, host);
}

} // namespace koravent::rendezvous
