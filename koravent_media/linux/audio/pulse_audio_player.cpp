/*
 * Runs a playback thread. It connects to PulseAudio, looks up the default sink and opens a stream
 * in the sink's format. It then loops: it pulls wire blocks from receive_, resamples them from the
 * wire rate to the device rate into a bounded PlayQueue, and writes as many queued frames as the
 * server accepts, converted to the device format. The connect wait and the loop both watch
 * running_, so stop() returns after the current step. Any connect, device or stream failure ends
 * the thread without a report.
 */
#include "pulse_audio_player.h"

#include "linear_resampler.h"
#include "play_queue.h"
#include "pulse_context.h"
#include "pulse_stream.h"
#include "sample_format.h"

#include <pthread.h>

#include <algorithm>

namespace koravent::media::audio {

PulseAudioPlayer::PulseAudioPlayer(ReceiveBlock receive, std::string server)
    : receive_(std::move(receive)), server_(std::move(server)) {}

PulseAudioPlayer::~PulseAudioPlayer() {
    stop();
}

void PulseAudioPlayer::start() {
    // exchange makes a second start while running a no-op. If run() ends early on failure,
    // running_ stays true and start() does nothing until stop() is called.
    if (!running_.exchange(true)) {
        thread_ = std::thread([this] { run(); });
    }
}

void PulseAudioPlayer::stop() {
    if (running_.exchange(false) && thread_.joinable()) {
        thread_.join();
    }
}

void PulseAudioPlayer::run() {
    pthread_setname_np(pthread_self(), "audio-player"); // found by name in profiles and /proc
    auto context = PulseContext::connect(server_, "Koravent", [this] { return running_.load(); });
    if (!context) {
        return;
    }
    const auto sink = context->sink("@DEFAULT_SINK@");
    if (!sink) {
        return;
    }
    const pa_sample_spec sampleFormat = streamSpecFor(sink->spec);
    const DeviceFormat format = deviceFormatFor(sampleFormat, sink->map);
    // A small server buffer; the rest of the backlog is ours to bound.
    pa_buffer_attr buffer{};
    // -1 asks the server for its default value for that field.
    buffer.maxlength = static_cast<uint32_t>(-1);
    // Worked example: 40 ms at 48 kHz float stereo is 1920 frames × 8 bytes = 15360 bytes.
    buffer.tlength =
        static_cast<uint32_t>(pa_usec_to_bytes(std::chrono::microseconds(kServerBuffer).count(), &sampleFormat));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    auto stream = PulseStream::open(*context, PulseStream::Direction::Playback, *sink, sampleFormat, buffer);
    if (!stream) {
        return;
    }
    const size_t frameBytes = format.frameBytes();
    // The server may have adjusted tlength, so the granted value is read back from the stream.
    const size_t serverFrames = stream->buffer().tlength / frameBytes;
    // Worked example: 200 ms at 48000 Hz is 9600 frames.
    const size_t backlogFrames = static_cast<size_t>(format.rate) * kMaxBacklog.count() / 1000;

    LinearResampler resampler(kWireRate, format.rate);
    std::vector<int16_t> received(kWireBlockSamples, 0);
    std::vector<int16_t> staging;
    staging.reserve(15360);
    std::vector<int16_t> resampled;
    resampled.reserve(15360);
    // The queue gets the backlog minus the server's share, so together they hold 200 ms (9600 −
    // 1920 = 7680 frames at 48 kHz). If the server buffer is as large as the backlog, the queue
    // gets half the backlog instead.
    PlayQueue queue(backlogFrames > serverFrames ? backlogFrames - serverFrames : backlogFrames / 2);
    std::vector<uint8_t> deviceBytes;
    while (running_.load()) {
        // Up to four blocks per pass drain a burst without delaying the write for long. The loop
        // stops early when receive reports nothing waiting.
        for (int i = 0; i < 4; ++i) {
            const int32_t count = receive_(received.data(), received.size());
            if (count < 1) {
                break;
            }
            // The count is in samples and is clamped to the buffer size.
            staging.insert(staging.end(), received.begin(),
                           received.begin() +
                               std::min<ptrdiff_t>(count, static_cast<ptrdiff_t>(received.size())));
        }
        if (!staging.empty()) {
            resampled.clear();
            resampler.process(staging.data(), staging.size() / 2, resampled);
            queue.append(resampled.data(), resampled.size() / 2);
            // Publishes the running total of dropped frames for droppedFrames().
            dropped_.store(queue.droppedFrames());
            staging.clear();
        }
        const int64_t writable = stream->writableBytes();
        // Negative means the stream or context is no longer ready, which ends the thread.
        if (writable < 0) {
            break;
        }
        const size_t frames = std::min(queue.frames(), static_cast<size_t>(writable) / frameBytes);
        if (frames == 0) {
            // There is nothing queued or the server buffer is full, so sleep briefly instead of
            // spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        deviceBytes.resize(frames * frameBytes);
        writeDeviceFrames(queue.data(), frames, format, deviceBytes.data());
        if (!stream->write(deviceBytes.data(), deviceBytes.size())) {
            break;
        }
        // Frames leave the queue only after the server has accepted them.
        queue.dropFront(frames);
    }
    // The stream goes before the context it lives on.
    stream.reset();
    context.reset();
}

} // namespace koravent::media::audio
