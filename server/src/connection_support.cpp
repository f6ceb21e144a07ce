// Framing, time-outs, connection accounting and the relay pump.
#include "server_state.h"

#include <asio/experimental/as_tuple.hpp>

#include <cstdio>

#include <unistd.h>

namespace koravent::rendezvous {

using asio::experimental::as_tuple;

// Counts the connection in the server-wide total and under its source key, and registers the
// socket in openSockets.
ConnectionSlot::ConnectionSlot(Server::State& state, std::string source, tcp::socket& socket)
    : state_(state), source_(std::move(source)) {
    ++state_.connections;
    ++state_.connectionsPerSource[source_];
    track(socket);
}

// The sockets are always unregistered. After handOver the counts stay raised, because whoever took
// the source entry now holds them.
ConnectionSlot::~ConnectionSlot() {
    for (tcp::socket* socket : sockets_) {
        state_.openSockets.erase(socket);
    }
    if (handedOver_) {
        return;
    }
    --state_.connections;
    auto it = state_.connectionsPerSource.find(source_);
    if (it != state_.connectionsPerSource.end() && --it->second == 0) {
        state_.connectionsPerSource.erase(it);
    }
}

// After this call the destructor decrements nothing. The lookup cannot miss, because this slot's
// own increment keeps the entry in the map.
SourceEntry& ConnectionSlot::handOver() {
    handedOver_ = true;
    for (tcp::socket* socket : sockets_) {
        state_.openSockets.erase(socket);
    }
    sockets_.clear();
    return *state_.connectionsPerSource.find(source_); // present: this slot counts in it
}

// Only a pointer is stored, so the socket must stay alive until the slot is destroyed or handOver
// runs.
void ConnectionSlot::track(tcp::socket& socket) {
    sockets_.push_back(&socket);
    state_.openSockets.insert(&socket);
}

// An IPv4-mapped IPv6 address counts as its IPv4 form. Any other IPv6 address is cut to its first
// 64 bits with "/64" appended, so every address in one /64 shares a single key.
std::string sourceKey(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) {
            return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
        }
        auto bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return asio::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.to_string();
}

// For example, 123456789 becomes 12*****89, and a code of 4 or fewer characters becomes all stars.
std::string maskCode(const std::string& code) {
    // A support code lets whoever knows it knock on the host: never logged whole.
    return code.size() > 4
               ? code.substr(0, 2) + std::string(code.size() - 4, '*') + code.substr(code.size() - 2)
               : std::string(code.size(), '*');
}

// Moves the descriptor from the TCP socket into a ControlSocket of the same protocol. The local
// endpoint is read first because release leaves the TCP socket without it. If assign fails,
// nothing owns the descriptor, so it is closed here.
std::optional<ControlSocket> toControlSocket(asio::io_context& io, tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) {
        return std::nullopt;
    }
    const int fd = socket.release(ec);
    if (ec) {
        return std::nullopt;
    }
    ControlSocket control(io);
    control.assign(local.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return control;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

asio::awaitable<std::optional<Message>> readFrame(tcp::socket& socket, int timeoutMs) {
    asio::steady_timer watchdog(co_await asio::this_coro::executor);
    // One deadline covers both the header and the body: cancel makes the pending read fail, and
    // the frame comes back as nullopt. A timeoutMs of 0 or less waits without limit.
    if (timeoutMs > 0) {
        watchdog.expires_after(std::chrono::milliseconds(timeoutMs));
        watchdog.async_wait([&socket](const asio::error_code& ec) {
            if (!ec) {
                asio::error_code ignored;
                socket.cancel(ignored);
            }
        });
    }
    std::array<std::uint8_t, 2> header{};
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header), as_tuple(asio::use_awaitable));
    if (ec) {
        co_return std::nullopt;
    }
    // The length is big-endian: the header bytes 0x00 0x2B give 43.
    const std::size_t length = static_cast<std::size_t>(header[0]) << 8 | header[1];
    if (length == 0 || length > kMaxFrame) {
        co_return std::nullopt; // checked before anything is allocated
    }
    std::vector<std::uint8_t> body(length);
    auto [ec2, m] = co_await asio::async_read(socket, asio::buffer(body), as_tuple(asio::use_awaitable));
    watchdog.cancel();
    if (ec2) {
        co_return std::nullopt;
    }
    co_return decodeBody(body);
}

asio::awaitable<bool> writeMessage(tcp::socket& socket, const Message& message) {
    const std::vector<std::uint8_t> frame = encode(message);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(frame), as_tuple(asio::use_awaitable));
    co_return !ec;
}

namespace {

// Both pumps and the grace handler share this object, so the sockets and buffers live until the
// last of them releases it. running counts the pumps still going.
struct RelayPair {
    RelayPair(tcp::socket v, tcp::socket h, std::size_t bufferBytes)
        : viewer(std::move(v)), host(std::move(h)), grace(viewer.get_executor()), toHost(bufferBytes),
          toViewer(bufferBytes) {}
    tcp::socket viewer;
    tcp::socket host;
    asio::steady_timer grace;
    bool graceArmed = false;
    int running = 2;
    std::vector<std::uint8_t> toHost;
    std::vector<std::uint8_t> toViewer;
};

// One direction. Nothing more is read from `from` until the last read has been written to `to`, so a
// slow reader holds back its peer instead of filling the server's memory.
asio::awaitable<void> pump(std::shared_ptr<RelayPair> pair, tcp::socket& from, tcp::socket& to,
                           std::vector<std::uint8_t>& buffer) {
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
        if (ec) {
            break;
        }
        auto [ec2, m] =
            co_await asio::async_write(to, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
        if (ec2) {
            break;
        }
    }
    // Half-closes only the direction that ended, so the peer sees the end of the stream while the
    // other direction keeps flowing.
    asio::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
    // The first pump to end takes running from 2 to 1 and arms the timer once. When the timer
    // expires, closing both sockets aborts the other pump's pending read or write.
    if (--pair->running > 0 && !pair->graceArmed) {
        // The other direction may still carry a last message; it gets a few seconds, then both close.
        pair->graceArmed = true;
        pair->grace.expires_after(std::chrono::seconds(5));
        pair->grace.async_wait([pair](const asio::error_code& ec) {
            if (!ec) {
                asio::error_code ignore;
                pair->viewer.close(ignore);
                pair->host.close(ignore);
            }
        });
    }
    // The second pump takes running to 0, and cancelling the timer stops it from closing the
    // sockets later.
    if (pair->running == 0) {
        pair->grace.cancel();
    }
}

} // namespace

asio::awaitable<void> relay(std::shared_ptr<Server::State> state, tcp::socket viewer, tcp::socket host) {
    auto pair =
        std::make_shared<RelayPair>(std::move(viewer), std::move(host), state->options.sessionBufferBytes);
    // The relay counts as one connection under the source key "relay", and both of its sockets
    // stay tracked until this coroutine returns.
    ConnectionSlot hostSlot(*state, "relay", pair->host);
    hostSlot.track(pair->viewer);
    ++state->relays;
    asio::error_code ignored;
    pair->host.set_option(tcp::no_delay(true), ignored);
    auto executor = co_await asio::this_coro::executor;
    // This timer never expires and works only as a wake-up: whenDone cancels it on the second
    // pump's completion, which ends the wait below.
    asio::steady_timer done(executor, std::chrono::steady_clock::time_point::max());
    int finished = 0;
    // Captures locals by reference, which holds up because this frame stays suspended until both
    // pumps have finished.
    auto whenDone = [&](std::exception_ptr) {
        if (++finished == 2) {
            done.cancel();
        }
    };
    asio::co_spawn(executor, pump(pair, pair->viewer, pair->host, pair->toHost), whenDone);
    asio::co_spawn(executor, pump(pair, pair->host, pair->viewer, pair->toViewer), whenDone);
    co_await done.async_wait(as_tuple(asio::use_awaitable));
    pair->viewer.close(ignored);
    pair->host.close(ignored);
    --state->relays;
}

} // namespace koravent::rendezvous
