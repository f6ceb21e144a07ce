// Blocking test client for koravent-rendezvous (loopback only).
#pragma once

#include "identity/identity.h"
#include "rendezvous_protocol.h"

#include <asio.hpp>
#include <sodium.h>

#include <chrono>
#include <optional>
#include <string>

namespace koravent::rendezvous::test {

using asio::ip::tcp;

// Test identity whose ID is derived from the public key generated from its seed, so the seed alone
// can rebuild the signing key.
struct Identity {
    core::Seed seed{};
    PublicKey publicKey{};
    std::string id;
    static Identity fresh() {
        Identity identity;
        core::generateIdentity(identity.seed, identity.publicKey);
        identity.id = core::deviceIdFromPublicKey(identity.publicKey.data());
        return identity;
    }
    // Re-derives the 64-byte secret key from the seed on every call, then produces a detached
    // signature over the whole message.
    Signature sign(const std::vector<std::uint8_t>& message) const {
        std::array<std::uint8_t, 64> sk{};
        PublicKey pk{};
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        Signature sig{};
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
        return sig;
    }
};

class Client {
public:
    // Connects synchronously, so construction blocks until connected or throws; every later read
    // uses the 5-second receive time-out set here.
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        setTimeout(std::chrono::seconds(5));
    }
    void setTimeout(std::chrono::milliseconds timeout) {
        // Splits milliseconds into seconds and microseconds, e.g. 1500 ms becomes 1 s and 500000
        // µs.
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        // SO_RCVTIMEO makes blocking reads fail with an error instead of hanging, which receive
        // and closedByPeer report as nullopt and false.
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    void send(const Message& message) { asio::write(socket_, asio::buffer(encode(message))); }
    void sendRaw(const std::vector<std::uint8_t>& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // nullopt on close, error or time-out
    std::optional<Message> receive() {
        std::array<std::uint8_t, 2> header{};
        asio::error_code ec;
        asio::read(socket_, asio::buffer(header), ec);
        if (ec) {
            return std::nullopt;
        }
        // Body length is a big-endian 16-bit prefix, e.g. header bytes 0x01 0x02 give a 258-byte
        // body.
        std::vector<std::uint8_t> body(static_cast<std::size_t>(header[0]) << 8 | header[1]);
        asio::read(socket_, asio::buffer(body), ec);
        return ec ? std::nullopt : decodeBody(body);
    }
    // Reads until the peer closes; true when it did within the time-out.
    bool closedByPeer() {
        std::array<std::uint8_t, 256> buf{};
        for (;;) {
            asio::error_code ec;
            // Any data the peer still sends is read and discarded; only end-of-stream or reset
            // counts as closure.
            socket_.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) {
                return true;
            }
            if (ec) {
                return false;
            }
        }
    }
    tcp::socket& socket() { return socket_; }
    // A loopback port nothing listens on (bound, then released).
    static std::uint16_t unusedPort() {
        asio::io_context io;
        // Port 0 lets the OS pick a free port; the acceptor closes on return, so the port is
        // released unbound.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        return acceptor.local_endpoint().port();
    }

private:
    // io_ must stay declared before socket_, since socket_ is constructed from it and members
    // initialise in declaration order.
    asio::io_context io_;
    tcp::socket socket_;
};

// Registers an identity's ID; returns Registered, Refused, or nullopt.
inline std::optional<Message> registerId(Client& client, const Identity& identity,
                                         const std::string& claimedId, const Identity* signer = nullptr) {
    client.send(HostIdHello{claimedId, identity.publicKey});
    auto challenge = client.receive();
    // A missing or non-challenge reply, such as a refusal, is returned unchanged without sending a
    // proof.
    if (!challenge || !std::holds_alternative<Challenge>(*challenge)) {
        return challenge;
    }
    const auto message = proofMessage(std::get<Challenge>(*challenge).nonce, claimedId, identity.publicKey);
    // A separate signer lets a test prove with a key other than the announced public key.
    client.send(HostIdProof{(signer ? *signer : identity).sign(message)});
    return client.receive();
}

template <typename T> bool is(const std::optional<Message>& m) {
    return m && std::holds_alternative<T>(*m);
}

inline std::optional<RefuseReason> refusal(const std::optional<Message>& m) {
    return is<Refused>(m) ? std::optional(std::get<Refused>(*m).reason) : std::nullopt;
}

} // namespace koravent::rendezvous::test
