/*
 * Implements the loopback socket helpers and the hand-driven channel peer that the transport tests
 * use. connectFrom binds a chosen loopback source address, so a test can make connections appear
 * to come from different hosts. RawPeer pairs a Socket with a SecureChannel. Its handshake sends
 * the channel's opening bytes and pumps until the channel opens. Each pump feeds whatever readSome
 * returns into receive and writes back any reply the channel produces.
 */
#include "loopback_util.h"

#include <fcntl.h>

namespace loopback {

// Binding to port 0 makes the kernel choose an unused loopback port; getsockname reads it back,
// and the socket closes when s goes out of scope.
std::uint16_t freePort() {
    Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Checks every 5 ms and once more after the deadline, so a condition that turns true at the last
// moment still counts; a zero timeout checks exactly once.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Source port 0 lets the kernel choose the local port; a failed bind or connect returns an invalid
// Socket instead of throwing, and TCP_NODELAY stops small records from waiting to be coalesced.
Socket connectFrom(const char* sourceAddress, std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        return Socket();
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        return Socket();
    }
    const int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// SO_REUSEADDR allows binding a port whose earlier connections are still in TIME_WAIT.
Socket listenOn(std::uint16_t port, int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.fd(), backlog) != 0) {
        return Socket();
    }
    return s;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; the loop
// retries short writes and gives up on the first error.
bool sendAll(int fd, const channel::Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A timeout or a failed poll yields an empty buffer, while recv reporting close or error yields
// nullopt; at most 256 KiB is taken per call, so larger bursts arrive over several calls.
std::optional<channel::Bytes> readSome(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return channel::Bytes();
    }
    channel::Bytes buffer(256 * 1024);
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

RawPeer::RawPeer(Socket socket, channel::ChannelRole role) : socket_(std::move(socket)), channel_(role) {}

// Each pump waits at most 50 ms, so the deadline is rechecked at least that often; any records
// that arrive before the channel opens are discarded.
bool RawPeer::handshake(std::chrono::milliseconds timeout) {
    if (!sendAll(fd(), channel_.start())) {
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    std::vector<channel::Record> ignored;
    while (!channel_.isOpen() && Clock::now() < deadline) {
        if (!pump(ignored, 50ms)) {
            return false;
        }
    }
    return channel_.isOpen();
}

bool RawPeer::send(channel::RecordType type, const channel::Bytes& payload) {
    channel::Bytes wire;
    return channel_.sealRecord(type, payload, wire) && sendAll(fd(), wire);
}

bool RawPeer::sendFragment(channel::RecordType type, bool hasMore, const channel::Bytes& payload) {
    channel::Bytes wire;
    return channel_.sealFragment(type, hasMore, payload, wire) && sendAll(fd(), wire);
}

// receive may produce bytes to send back, which go out before returning; the result is false if
// the socket closed, a record failed to open, or that reply could not be sent.
bool RawPeer::pump(std::vector<channel::Record>& records, std::chrono::milliseconds timeout) {
    const auto data = readSome(fd(), timeout);
    if (!data) {
        return false;
    }
    channel::Bytes reply;
    if (!channel_.receive(*data, reply, records)) {
        return false;
    }
    return reply.empty() || sendAll(fd(), reply);
}

} // namespace loopback
