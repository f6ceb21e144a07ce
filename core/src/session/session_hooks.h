// What a session hands to the parts that live outside it: the recorder that sees every received access
// unit, and the host side of the port tunnel.
#pragma once

#include "channel/wire.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace koravent::core::session {

// Sees every access unit the viewer receives after the grant, on the I/O thread and under the session
// lock: an implementation must never call back into the session.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void onFrame(channel::ByteView accessUnit, bool isKeyframe,
                         std::chrono::steady_clock::time_point arrival) = 0;
};

// The host's end of tunnel connections. Called on the I/O thread, never under the session lock; it
// reports back through SessionState's tunnelHost* functions.
class TunnelEndpoint {
public:
    virtual ~TunnelEndpoint() = default;
    virtual void open(std::uint32_t connId, const std::string& host, std::uint16_t port) = 0;
    virtual void write(std::uint32_t connId, channel::Bytes data) = 0;
    // Closes after the bytes already written have gone out.
    virtual void close(std::uint32_t connId) = 0;
    // The viewer returned credit: reading from the target may go on.
    virtual void resume(std::uint32_t connId) = 0;
    virtual void shutdown() = 0;
};

} // namespace koravent::core::session
