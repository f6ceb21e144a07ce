/*
 * Opens a record or playback stream on a PulseContext's connection. It offers read, writable size,
 * write and buffer queries, none of which block. open() blocks like connect, looping on
 * context.wait() until the stream is ready. Every method takes the mainloop lock itself, so
 * callers must not already hold it. The stream keeps a reference to its context, which must
 * outlive it.
 */
#include "pulse_stream.h"

namespace koravent::media::audio {

namespace {

void signalMainloop(pa_stream* /*stream*/, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

} // namespace

std::unique_ptr<PulseStream> PulseStream::open(PulseContext& context, Direction direction,
                                               const PulseDevice& device, const pa_sample_spec& spec,
                                               const pa_buffer_attr& buffer) {
    // Declared before the lock, so on an early return the lock is released first and then the
    // destructor takes it again.
    std::unique_ptr<PulseStream> self(new PulseStream(context));
    PulseLock lock(context.mainloop());
    if (!context.isReady()) {
        return nullptr;
    }
    pa_channel_map map = device.map;
    // If the device map's channel count differs from the spec, the default map for that count is
    // used; failure aborts.
    if (map.channels != spec.channels &&
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
        return nullptr;
    }
    const char* name = direction == Direction::Record ? "Koravent host sound" : "Koravent remote sound";
    self->stream_.reset(pa_stream_new(context.context(), name, &spec, &map));
    if (!self->stream_) {
        return nullptr;
    }
    pa_stream_set_state_callback(self->stream_.get(), signalMainloop, context.mainloop());
    // The device's own format and rate: the server neither converts nor resamples.
    const auto flags = PA_STREAM_ADJUST_LATENCY;
    const int result =
        direction == Direction::Record
            ? pa_stream_connect_record(self->stream_.get(), device.name.c_str(), &buffer, flags)
            : pa_stream_connect_playback(self->stream_.get(), device.name.c_str(), &buffer, flags, nullptr,
                                         nullptr);
    if (result < 0) {
        return nullptr;
    }
    // Tells the destructor to disconnect as well as free the stream.
    self->connected_ = true;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(self->stream_.get());
        if (state == PA_STREAM_READY) {
            return self;
        }
        // The stream failed, the connection dropped, or a stop was requested.
        if (!PA_STREAM_IS_GOOD(state) || !context.isReady() || !context.wait()) {
            return nullptr;
        }
    }
}

PulseStream::~PulseStream() {
    if (!stream_) {
        return;
    }
    PulseLock lock(context_.mainloop());
    // Cleared first so that teardown does not signal through this stream.
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    if (connected_) {
        pa_stream_disconnect(stream_.get());
    }
    stream_.reset();
}

bool PulseStream::isReady() const {
    return context_.isReady() && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

bool PulseStream::read(const std::function<void(const uint8_t* data, size_t bytes)>& consume) {
    PulseLock lock(context_.mainloop());
    if (!isReady()) {
        return false;
    }
    // pa_stream_peek hands out one fragment at a time, so the loop drains every readable fragment
    // in this call.
    while (pa_stream_readable_size(stream_.get()) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
            return false;
        }
        // Zero bytes means nothing is queued. Nonzero bytes with null data is a hole; it is still
        // passed to consume and dropped.
        if (bytes == 0) { // empty queue
            break;
        }
        consume(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(stream_.get());
    }
    return true;
}

int64_t PulseStream::writableBytes() {
    PulseLock lock(context_.mainloop());
    if (!isReady()) {
        return -1;
    }
    const size_t bytes = pa_stream_writable_size(stream_.get());
    // (size_t)-1 is the library's error value.
    return bytes == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(bytes);
}

bool PulseStream::write(const void* data, size_t bytes) {
    PulseLock lock(context_.mainloop());
    // No free callback is passed, so the library copies the bytes. PA_SEEK_RELATIVE places them
    // after the previous write.
    return isReady() && pa_stream_write(stream_.get(), data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

pa_buffer_attr PulseStream::buffer() {
    PulseLock lock(context_.mainloop());
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_.get());
    // A zeroed attribute set comes back when none is available, so the player's serverFrames
    // becomes 0.
    return attr != nullptr ? *attr : pa_buffer_attr{};
}

} // namespace koravent::media::audio
