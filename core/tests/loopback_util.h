// Helpers for transport tests over loopback: free ports, waiting, handle and string guards, and a raw
// peer that speaks the channel protocol by hand (for hostile-peer and relay tests).
#pragma once

#include "channel/secure_channel.h"
#include "identity/identity.h"
#include "koravent_ffi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace channel = koravent::core::channel;

// A port nobody listens on right now (bound to port 0 and released).
std::uint16_t freePort();

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

struct Handle {
    void* raw = nullptr;
    explicit Handle(void* h) : raw(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (raw != nullptr) {
            koravent_transport_close(raw);
            raw = nullptr;
        }
    }
    operator void*() const { return raw; }
};

struct CoreString {
    char* ptr;
    explicit CoreString(char* p) : ptr(p) {}
    CoreString(const CoreString&) = delete;
    CoreString& operator=(const CoreString&) = delete;
    ~CoreString() { koravent_string_free(ptr); }
    std::optional<std::string> value() const { return ptr ? std::optional<std::string>(ptr) : std::nullopt; }
};

struct Identity {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> publicKey{};
    Identity() { koravent::core::generateIdentity(seed, publicKey); }
};

// A host on a fresh port with a viewer connected to it over 127.0.0.1 (both status 2).
struct Pair {
    std::uint16_t port;
    Handle host;
    Handle viewer;
    Pair();
    bool grant(std::uint32_t perms);
};

// Owns a socket file descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Connects to 127.0.0.1:port from the given loopback source address.
Socket connectFrom(const char* sourceAddress, std::uint16_t port);
Socket listenOn(std::uint16_t port, int backlog);
bool sendAll(int fd, const channel::Bytes& bytes);
// Reads what arrives within timeout; empty on timeout, nullopt on close or error.
std::optional<channel::Bytes> readSome(int fd, std::chrono::milliseconds timeout);

// One end of the channel driven by hand.
class RawPeer {
public:
    RawPeer(Socket socket, channel::ChannelRole role);
    bool handshake(std::chrono::milliseconds timeout = 3000ms);
    bool send(channel::RecordType type, const channel::Bytes& payload);
    bool sendFragment(channel::RecordType type, bool hasMore, const channel::Bytes& payload);
    // Reads for up to timeout and returns the records that arrived; false once the peer is gone.
    bool pump(std::vector<channel::Record>& records, std::chrono::milliseconds timeout);
    channel::SecureChannel& channel() { return channel_; }
    int fd() const { return socket_.fd(); }

private:
    Socket socket_;
    channel::SecureChannel channel_;
};

} // namespace loopback
