// A PulseAudio connection: a threaded mainloop and a context on it, connected at creation and torn down
// (disconnected, loop stopped, both freed) by the destructor. Streams made on it must die first.
#pragma once

#include "c_handle.h"
#include "sample_format.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace koravent::media::audio {

struct PulseDevice {
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Holds the mainloop's lock for its scope (not on the mainloop's own thread).
class PulseLock {
public:
    explicit PulseLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~PulseLock() { pa_threaded_mainloop_unlock(mainloop_); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

class PulseContext {
public:
    // Empty server: the client library's default (PULSE_SERVER, client.conf). None when unreachable, or
    // when keepWaiting answers false while the server is slow to answer (a stop must not hang on it).
    static std::unique_ptr<PulseContext> connect(const std::string& server, const char* clientName,
                                                 std::function<bool()> keepWaiting);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // The named sink or source ("@DEFAULT_SINK@", "@DEFAULT_MONITOR@" resolve to the current default).
    std::optional<PulseDevice> sink(const char* name);
    std::optional<PulseDevice> source(const char* name);

    pa_threaded_mainloop* mainloop() const { return mainloop_.get(); }
    pa_context* context() const { return context_.get(); }
    // Caller holds the lock.
    bool isReady() const;
    // Caller holds the lock: waits for the next callback or at most 50 ms; false once keepWaiting says no.
    bool wait();

private:
    PulseContext() = default;
    static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);

    CHandle<pa_threaded_mainloop, pa_threaded_mainloop_free> mainloop_;
    CHandle<pa_context, pa_context_unref> context_;
    bool started_ = false;
    std::function<bool()> keepWaiting_;
    pa_time_event* ticker_ = nullptr; // owned by the mainloop, freed in the destructor
};

// The device's format as the stream asks for it: the device's rate, channels and map, its sample type
// widened or narrowed to a little-endian form the conversions handle (float, 32, 24 or 16 bits).
pa_sample_spec streamSpecFor(const pa_sample_spec& device);
DeviceFormat deviceFormatFor(const pa_sample_spec& stream, const pa_channel_map& map);

} // namespace koravent::media::audio
