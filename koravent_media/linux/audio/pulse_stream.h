// A record or playback stream on a PulseContext, connected at creation and disconnected and released by
// the destructor. Every call takes the mainloop's lock itself and never blocks on the server.
#pragma once

#include "pulse_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace koravent::media::audio {

class PulseStream {
public:
    enum class Direction { Record, Playback };

    // None when the stream cannot be set up (the device went away, the server refused the format).
    static std::unique_ptr<PulseStream> open(PulseContext& context, Direction direction,
                                             const PulseDevice& device, const pa_sample_spec& spec,
                                             const pa_buffer_attr& buffer);
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Record: hands every captured fragment to `consume` (null data for a hole, which is silence).
    // False when the stream or the connection failed.
    bool read(const std::function<void(const uint8_t* data, size_t bytes)>& consume);
    // Playback: bytes the server takes now, or -1 when the stream or the connection failed.
    int64_t writableBytes();
    bool write(const void* data, size_t bytes);
    // The buffer the server granted.
    pa_buffer_attr buffer();

private:
    explicit PulseStream(PulseContext& context) : context_(context) {}
    bool isReady() const;

    PulseContext& context_;
    CHandle<pa_stream, pa_stream_unref> stream_;
    bool connected_ = false;
};

} // namespace koravent::media::audio
