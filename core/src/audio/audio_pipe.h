// Audio between the cores: 16-bit stereo PCM at 48 kHz in, Opus on the wire, PCM blocks of the same
// size out. All-zero blocks are suppressed: after sound stops, one more encoded block carries the
// encoder's tail, and then nothing at all is sent until sound returns. The viewer gets nothing for
// suppressed blocks (its player runs dry, which plays as silence), so a silent host costs no bytes.
// Thread-safe; encoder and decoder are made on first use.
#pragma once

#include "channel/wire.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace koravent::core::audio {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kBitrate = 96000;

// Blocks Opus can carry as one frame: 2.5 to 60 ms of stereo samples.
bool isSupportedBlock(std::size_t samples);

class AudioPipe {
public:
    AudioPipe();
    AudioPipe(const AudioPipe&) = delete;
    AudioPipe& operator=(const AudioPipe&) = delete;
    ~AudioPipe();

    enum class EncodeResult { Packet, Suppressed, Failed };
    // Host: one block of count samples. Packet: out holds the Opus packet to send.
    EncodeResult encode(const std::int16_t* samples, std::size_t count, channel::Bytes& out);
    // Viewer: decodes packets taken from next() until one yields samples; writes up to capacity
    // samples of that block (the rest comes out on later calls). Returns the count, 0 when none.
    std::size_t decode(const std::function<std::optional<channel::Bytes>()>& next, std::int16_t* buffer,
                       std::size_t capacity);

private:
    struct Codecs;
    std::mutex encodeMutex_;
    std::mutex decodeMutex_;
    std::unique_ptr<Codecs> codecs_;
    bool isSilent_ = true;
    std::vector<std::int16_t> pending_;
    std::size_t pendingOffset_ = 0;
};

} // namespace koravent::core::audio
