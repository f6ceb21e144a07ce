// Reads one rendezvous frame from a socket (I/O thread, callback style).
#pragma once

#include "rendezvous_protocol.h"

#include <asio.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace koravent::core::rendezvous {

namespace proto = koravent::rendezvous;

// Calls done with the decoded message, or nullopt on an error or a malformed frame.
inline void readFrame(asio::ip::tcp::socket& socket,
                      std::function<void(std::optional<proto::Message>)> done) {
    // A frame is a two-byte big-endian length and then that many body bytes. The buffers live in
    // shared_ptrs held by the handlers, so they outlive this call, while the socket is captured by
    // reference and must outlive both reads.
    auto header = std::make_shared<std::array<std::uint8_t, 2>>();
    asio::async_read(
        socket, asio::buffer(*header),
        [&socket, header, done = std::move(done)](const asio::error_code& error, std::size_t) mutable {
            // E.g. header bytes 0x01 0x2c give a length of 300; zero or anything above
            // proto::kMaxFrame is rejected before a body is read.
            const std::size_t length = static_cast<std::size_t>((*header)[0]) << 8 | (*header)[1];
            if (error || length == 0 || length > proto::kMaxFrame) {
                done(std::nullopt);
                return;
            }
            auto body = std::make_shared<std::vector<std::uint8_t>>(length);
            asio::async_read(socket, asio::buffer(*body),
                             [body, done = std::move(done)](const asio::error_code& e, std::size_t) {
                                 // done gets nullopt on a read error, otherwise what decodeBody
                                 // returns for the body.
                                 done(e ? std::nullopt : proto::decodeBody(*body));
                             });
        });
}

inline void writeFrame(asio::ip::tcp::socket& socket, const proto::Message& message,
                       std::function<void(bool)> done) {
    // The handler holds the encoded frame until async_write finishes; done gets true only when
    // every byte was written.
    auto frame = std::make_shared<std::vector<std::uint8_t>>(proto::encode(message));
    asio::async_write(socket, asio::buffer(*frame),
                      [frame, done = std::move(done)](const asio::error_code& e, std::size_t) { done(!e); });
}

} // namespace koravent::core::rendezvous
