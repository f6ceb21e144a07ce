/*
 * Runs a capture thread. It connects to PulseAudio, looks up the default monitor source and opens
 * a record stream with 10 ms fragments. Each pass reads every available fragment under the
 * mainloop lock through consume, which converts device frames to wire stereo and resamples them to
 * the wire rate into outgoing. After the lock is released, whole kWireBlockSamples blocks go to
 * send_ and the remainder waits for the next pass. start and stop work as in the player.
 */
#include "pulse_audio_sender.h"

#include "linear_resampler.h"
#include "pulse_context.h"
#include "pulse_stream.h"

#include <pthread.h>

#include <chrono>

namespace koravent::media::audio {

PulseAudioSender::PulseAudioSender(SendBlock send, std::string server)
    : send_(std::move(send)), server_(std::move(server)) {}

PulseAudioSender::~PulseAudioSender() {
    stop();
}

void PulseAudioSender::start() {
    if (!running_.exchange(true)) {
        thread_ = std::thread([this] { run(); });
    }
}

void PulseAudioSender::stop() {
    if (running_.exchange(false) && thread_.joinable()) {
        thread_.join();
    }
}

void PulseAudioSender::run() {
    pthread_setname_np(pthread_self(), "audio-sender"); // found by name in profiles and /proc
    auto context = PulseContext::connect(server_, "Koravent", [this] { return running_.load(); });
    if (!context) {
        return;
    }
    const auto monitor = context->source("@DEFAULT_MONITOR@");
    if (!monitor) {
        return;
    }
    const pa_sample_spec sampleFormat = streamSpecFor(monitor->spec);
    const DeviceFormat format = deviceFormatFor(sampleFormat, monitor->map);
    // Fragments of 10 ms keep the capture's share of the latency small.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    // 10 ms expressed in bytes of the device's own format.
    buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat));
    auto stream = PulseStream::open(*context, PulseStream::Direction::Record, *monitor, sampleFormat, buffer);
    if (!stream) {
        return;
    }

    // The reverse of the player: device rate to wire rate.
    LinearResampler resampler(format.rate, kWireRate);
    std::vector<int16_t> stereo;
    std::vector<int16_t> outgoing;
    outgoing.reserve(7680);
    std::vector<uint8_t> partial; // a fragment's incomplete last frame, completed by the next
    const size_t frameBytes = format.frameBytes();
    // Runs under the mainloop's lock: converts only; the core is called after the lock is released.
    auto consume = [&](const uint8_t* data, size_t bytes) {
        stereo.clear();
        // Null data is how pa_stream_peek reports a hole in the record buffer. Only the hole's
        // length is passed on, and partial is left as it is.
        if (data == nullptr) {
            appendWireFrames(nullptr, bytes / frameBytes, format, stereo);
        } else {
            // Worked example: a 1001-byte fragment at 8 bytes per frame converts 125 frames and
            // keeps 1 byte for the next fragment.
            partial.insert(partial.end(), data, data + bytes);
            const size_t frames = partial.size() / frameBytes;
            appendWireFrames(partial.data(), frames, format, stereo);
            partial.erase(partial.begin(),
                          partial.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
        }
        resampler.process(stereo.data(), stereo.size() / 2, outgoing);
    };
    while (running_.load()) {
        const size_t before = outgoing.size();
        if (!stream->read(consume)) {
            break;
        }
        size_t sent = 0;
        // Worked example: 2500 samples pending sends one 1920-sample block and keeps 580.
        while (outgoing.size() - sent >= kWireBlockSamples) {
            send_(outgoing.data() + sent, kWireBlockSamples);
            sent += kWireBlockSamples;
        }
        outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(sent));
        // before counts the leftovers from the last pass, so this equality holds only when the
        // read appended nothing.
        if (outgoing.size() + sent == before) { // nothing captured
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The stream goes before the connection it lives on.
    stream.reset();
    context.reset();
}

} // namespace koravent::media::audio
