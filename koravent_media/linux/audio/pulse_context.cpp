/*
 * Lets callers block on PulseAudio's threaded mainloop. Callbacks only signal the mainloop, and
 * callers holding the lock loop on wait() while rechecking state. A repeating 50 ms timer also
 * signals, so every wait wakes at least that often and can ask keepWaiting, letting a stop abort a
 * slow connect or device query. The file also maps a device's sample spec onto the stream format
 * and channel choice the conversions use.
 */
#include "pulse_context.h"

namespace koravent::media::audio {

namespace {

// Runs on the mainloop thread for each context state change and wakes the waiter, which reads the
// state again.
void signalMainloop(pa_context* /*context*/, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

struct DeviceQuery {
    pa_threaded_mainloop* mainloop;
    std::optional<PulseDevice> device;
};

// Called for each result and then once more with eol nonzero (negative on error). Only a real
// entry is stored, but every call signals so that waitForQuery looks again.
template <typename Info> void takeDevice(pa_context* /*context*/, const Info* info, int eol, void* data) {
    auto* query = static_cast<DeviceQuery*>(data);
    if (eol == 0 && info != nullptr) {
        query->device = PulseDevice{info->name, info->sample_spec, info->channel_map};
    }
    pa_threaded_mainloop_signal(query->mainloop, 0);
}

// Caller holds the lock. A null operation means the request could not be issued. Returns the
// device the callback stored, or nullopt.
std::optional<PulseDevice> waitForQuery(PulseContext& context, DeviceQuery& query, pa_operation* operation) {
    if (operation == nullptr) {
        return std::nullopt;
    }
    // Ends when the operation finishes, the context stops being ready, or keepWaiting says no. In
    // the last case the operation is cancelled so its callback no longer runs for this query.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && context.isReady()) {
        if (!context.wait()) {
            pa_operation_cancel(operation);
            break;
        }
    }
    pa_operation_unref(operation);
    return query.device;
}

} // namespace

// The wake-up period for the ticker, which bounds each wait().
constexpr pa_usec_t kTickMicroseconds = 50000;

std::unique_ptr<PulseContext> PulseContext::connect(const std::string& server, const char* clientName,
                                                    std::function<bool()> keepWaiting) {
    // Every early return destroys self, and the destructor uses started_ to tell how far setup
    // got.
    std::unique_ptr<PulseContext> self(new PulseContext());
    self->keepWaiting_ = std::move(keepWaiting);
    self->mainloop_.reset(pa_threaded_mainloop_new());
    if (!self->mainloop_) {
        return nullptr;
    }
    self->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(self->mainloop()), clientName));
    if (!self->context_) {
        return nullptr;
    }
    // Registered before the loop starts so no state change goes unsignalled.
    pa_context_set_state_callback(self->context(), signalMainloop, self->mainloop());
    if (pa_threaded_mainloop_start(self->mainloop()) < 0) {
        return nullptr;
    }
    // Tells the destructor that the loop thread runs and must be locked and stopped.
    self->started_ = true;
    // Held for the rest of connect. pa_threaded_mainloop_wait releases it while sleeping.
    PulseLock lock(self->mainloop());
    // A one-shot time event on the monotonic clock; tick() rearms it each time it fires.
    self->ticker_ =
        pa_context_rttime_new(self->context(), pa_rtclock_now() + kTickMicroseconds, tick, self.get());
    if (self->ticker_ == nullptr) {
        return nullptr;
    }
    // NOAUTOSPAWN never starts a server. An empty name passes null, so the library picks the
    // server.
    if (pa_context_connect(self->context(), server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        return nullptr;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(self->context());
        if (state == PA_CONTEXT_READY) {
            return self;
        }
        // A failed or terminated state, or a stop request, gives up.
        if (!PA_CONTEXT_IS_GOOD(state) || !self->wait()) {
            return nullptr;
        }
    }
}

void PulseContext::tick(pa_mainloop_api* /*api*/, pa_time_event* event, const struct timeval* /*when*/,
                        void* self) {
    auto* context = static_cast<PulseContext*>(self);
    // Rearming from now makes the event repeat every 50 ms.
    pa_context_rttime_restart(context->context(), event, pa_rtclock_now() + kTickMicroseconds);
    pa_threaded_mainloop_signal(context->mainloop(), 0);
}

bool PulseContext::wait() {
    // keepWaiting is checked before sleeping, so a false answer returns at once.
    if (keepWaiting_ && !keepWaiting_()) {
        return false;
    }
    pa_threaded_mainloop_wait(mainloop());
    return true;
}

PulseContext::~PulseContext() {
    // The loop thread is running, so teardown takes the lock. The ticker is freed so tick() never
    // runs on a destroyed object, and the state callback is cleared so nothing signals during
    // disconnect.
    if (started_) {
        {
            PulseLock lock(mainloop());
            if (ticker_ != nullptr) {
                pa_threaded_mainloop_get_api(mainloop())->time_free(ticker_);
            }
            pa_context_set_state_callback(context(), nullptr, nullptr);
            pa_context_disconnect(context());
        }
        // Called after the lock's scope ends, since the library forbids stopping the loop while
        // holding its lock.
        pa_threaded_mainloop_stop(mainloop());
    } else if (context_) {
        pa_context_set_state_callback(context(), nullptr, nullptr);
    }
    context_.reset(); // before the mainloop whose API it uses
}

bool PulseContext::isReady() const {
    return pa_context_get_state(context()) == PA_CONTEXT_READY;
}

std::optional<PulseDevice> PulseContext::sink(const char* name) {
    PulseLock lock(mainloop());
    DeviceQuery query{mainloop(), std::nullopt};
    return waitForQuery(*this, query,
                        pa_context_get_sink_info_by_name(context(), name, takeDevice<pa_sink_info>, &query));
}

std::optional<PulseDevice> PulseContext::source(const char* name) {
    PulseLock lock(mainloop());
    DeviceQuery query{mainloop(), std::nullopt};
    return waitForQuery(
        *this, query,
        pa_context_get_source_info_by_name(context(), name, takeDevice<pa_source_info>, &query));
}

pa_sample_spec streamSpecFor(const pa_sample_spec& device) {
    pa_sample_spec stream = device;
    switch (device.format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
        stream.format = PA_SAMPLE_FLOAT32LE;
        break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE: // 24 bits in the low bytes: the server widens them to full 32-bit samples
    case PA_SAMPLE_S24_32BE:
        stream.format = PA_SAMPLE_S32LE;
        break;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
        stream.format = PA_SAMPLE_S24LE;
        break;
    default: // 8-bit, A-law, µ-law and 16-bit: the server converts to 16-bit, never silence
        stream.format = PA_SAMPLE_S16LE;
        break;
    }
    // A zero device rate falls back to the wire rate.
    if (stream.rate == 0) {
        stream.rate = kWireRate;
    }
    return stream;
}

DeviceFormat deviceFormatFor(const pa_sample_spec& stream, const pa_channel_map& map) {
    DeviceFormat format;
    format.channels = stream.channels;
    format.rate = stream.rate == 0 ? kWireRate : stream.rate;
    // Worked example: a six-channel S24LE device gives 3 bytes per sample and 18 bytes per frame.
    format.bytesPerSample = static_cast<uint32_t>(pa_sample_size(&stream));
    format.isFloat = stream.format == PA_SAMPLE_FLOAT32LE;
    if (stream.channels <= 1) {
        format.leftChannel = format.rightChannel = 0;
        return format;
    }
    // Front left and right by position; without them the first two channels.
    int left = -1;
    int right = -1;
    // Only positions both in the map and within the stream's channel count are looked at. A mono
    // position counts as left.
    for (int i = 0; i < map.channels && i < static_cast<int>(stream.channels); ++i) {
        const pa_channel_position_t position = map.map[i];
        if (left < 0 &&
            (position == PA_CHANNEL_POSITION_FRONT_LEFT || position == PA_CHANNEL_POSITION_MONO)) {
            left = i;
        }
        if (right < 0 && position == PA_CHANNEL_POSITION_FRONT_RIGHT) {
            right = i;
        }
    }
    format.leftChannel = left < 0 ? 0 : static_cast<uint32_t>(left);
    // Worked example: map [FC, FL] gives left 1, no right, so right becomes 0. A map with neither
    // front position gives 0 and 1.
    format.rightChannel = right < 0 ? (format.leftChannel == 0 ? 1 : 0) : static_cast<uint32_t>(right);
    return format;
}

} // namespace koravent::media::audio
