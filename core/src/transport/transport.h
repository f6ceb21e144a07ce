// The object behind one handle. The app's threads use only state(); everything else runs on the
// I/O thread.
#pragma once

#include "audio/audio_pipe.h"
#include "session/session_state.h"
#include "transport/io_runtime.h"
#include "tunnel/tunnel_host.h"

#include <memory>

namespace koravent::core::transport {

class Transport : public std::enable_shared_from_this<Transport> {
public:
    explicit Transport(session::Role role) : state_(std::make_shared<session::SessionState>(role)) {
        if (role == session::Role::Host) {
            state_->setTunnelEndpoint(
                std::make_shared<tunnel::TunnelHost>(IoRuntime::instance().context(), state_));
        }
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport() = default;

    session::SessionState& state() const { return *state_; }
    audio::AudioPipe& audio() { return audio_; }
    // Returns at once; the session is flushed and closed on the I/O thread.
    virtual void close() = 0;

protected:
    std::shared_ptr<session::SessionState> state_;
    audio::AudioPipe audio_;
};

} // namespace koravent::core::transport
