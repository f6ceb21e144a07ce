// A registered host's control connection. Driven by completion handlers rather than a coroutine, so
// an idle host costs this record, its socket and one pending small read; the keep-alives of all hosts
// come from one KeepAliveSweep. Single-threaded: everything runs on the server's io_context.
#pragma once

#include "rendezvous_protocol.h"
#include "server.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace koravent::rendezvous {

using Clock = std::chrono::steady_clock;
// Bound to the io_context's own executor: a smaller socket and smaller pending operations than with
// the type-erased executor.
using ControlSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
// An entry of the per-source connection counts (node-based map: its address stays valid).
using SourceEntry = std::pair<const std::string, std::size_t>;

// The digits of a device ID or support code as a number; the fixed widths make it reversible.
std::uint64_t hostKey(std::string_view digits);

class HostControl : public std::enable_shared_from_this<HostControl> {
public:
    enum class Kind : std::uint8_t { Id, Code };

    // Takes over one connection slot of `source` in the state's counts; it is given back on close().
    HostControl(std::shared_ptr<Server::State> state, ControlSocket socket, std::uint64_t key, Kind kind,
                SourceEntry& source);
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    // Sends Registered, starts reading and joins the keep-alive sweep.
    void start();
    void send(const Message& message);
    // Closes the connection, leaves the host tables and the sweep, gives back the slot (once).
    void close();

    bool isClosed() const { return closed_; }
    bool isCode() const { return kind_ == Kind::Code; }
    std::uint64_t key() const { return key_; }
    // "id=<digits>" or "code=<masked digits>", for log lines.
    std::string logName() const;

    bool consumed = false; // a support code pairs once
    Clock::time_point lastFrame{};

    // Links of the keep-alive sweep (non-owning; managed by KeepAliveSweep only).
    HostControl* sweepPrev = nullptr;
    HostControl* sweepNext = nullptr;
    Clock::time_point sweepDue{};
    bool inSweep = false;

private:
    // Longest frame body a control connection accepts: only Ping and Pong belong there.
    static constexpr std::size_t kBodyBytes = 8;

    void readMore();
    void onRead(const asio::error_code& ec, std::size_t n);
    void handleFrame();
    void writeNext();
    std::size_t bodyLength() const { return static_cast<std::size_t>(frame_[0]) << 8 | frame_[1]; }

    std::shared_ptr<Server::State> state_; // dropped on close, so no cycle outlives the connection
    ControlSocket socket_;
    std::vector<std::uint8_t> sending_; // frames being written
    std::vector<std::uint8_t> queued_;  // frames waiting for that write
    SourceEntry* source_;
    std::uint64_t key_;
    std::uint16_t sendingFrames_ = 0;
    std::uint16_t queuedFrames_ = 0;
    std::uint16_t frameFilled_ = 0;
    std::array<std::uint8_t, 2 + kBodyBytes> frame_{}; // length prefix + body of the frame being read
    Kind kind_;
    bool closed_ = false;
    bool writing_ = false;
};

} // namespace koravent::rendezvous
