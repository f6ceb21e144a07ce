// Viewer: pulls the host's 16-bit stereo 48 kHz sound from the core and plays it on the default sink in
// the sink's own rate and format, from a thread of its own. At most 200 ms wait to be played (queue
// and server buffer together); older sound is dropped so that latency cannot grow without limit.
#pragma once

#include "workers/audio_player.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace koravent::media::audio {

class PulseAudioPlayer final : public AudioPlayer {
public:
    // Fills up to `capacity` samples; below 1 when nothing is waiting.
    using ReceiveBlock = std::function<int32_t(int16_t* buffer, size_t capacity)>;
    static constexpr std::chrono::milliseconds kMaxBacklog{200};
    static constexpr std::chrono::milliseconds kServerBuffer{40};

    // Empty server: the client library's default.
    PulseAudioPlayer(ReceiveBlock receive, std::string server = {});
    ~PulseAudioPlayer() override;
    PulseAudioPlayer(const PulseAudioPlayer&) = delete;
    PulseAudioPlayer& operator=(const PulseAudioPlayer&) = delete;

    void start() override;
    void stop() override;

    // Frames dropped from the queue's front so far (read after stop, or racy).
    size_t droppedFrames() const { return dropped_.load(); }

private:
    void run();

    ReceiveBlock receive_;
    std::string server_;
    std::atomic<bool> running_{false};
    std::atomic<size_t> dropped_{0};
    std::thread thread_;
};

} // namespace koravent::media::audio
