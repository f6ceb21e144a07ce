// Host: captures what the default sink plays (its monitor source), converts it to 16-bit stereo at
// 48 kHz and hands it on in blocks of 1,920 samples (20 ms) from a thread of its own.
#pragma once

#include "workers/audio_sender.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace koravent::media::audio {

class PulseAudioSender final : public AudioSender {
public:
    using SendBlock = std::function<void(const int16_t* samples, size_t count)>;

    // Empty server: the client library's default.
    PulseAudioSender(SendBlock send, std::string server = {});
    ~PulseAudioSender() override;
    PulseAudioSender(const PulseAudioSender&) = delete;
    PulseAudioSender& operator=(const PulseAudioSender&) = delete;

    void start() override;
    void stop() override;

private:
    void run();

    SendBlock send_;
    std::string server_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace koravent::media::audio
