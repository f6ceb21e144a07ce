/*
 * Turns 16-bit stereo PCM blocks into Opus packets on the host side and turns packets back into
 * PCM on the viewer side. encode and decode each lock their own mutex, so one thread can encode
 * while another decodes. The Opus encoder and decoder live in the Codecs struct and are created by
 * whichever call first needs them. encode drops repeated all-zero blocks by tracking isSilent_,
 * which starts true, so silence at the start sends nothing. decode keeps the last decoded frame in
 * pending_ with a read offset, so a small caller buffer drains one packet over several calls
 * before next() is asked again.
 */
#include "audio/audio_pipe.h"

#include <opus.h>

#include <algorithm>
#include <array>

namespace koravent::core::audio {

namespace {
// Lets unique_ptr release Opus state through the library's own destroy functions.
struct EncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
// The largest Opus frame: 120 ms per channel.
constexpr int kMaxFrame = 5760;
} // namespace

// Both pointers start empty and are filled on the first encode or decode that needs them.
struct AudioPipe::Codecs {
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
};

bool isSupportedBlock(std::size_t samples) {
    // Per-channel frame sizes at 48 kHz, from 120 (2.5 ms) to 2880 (60 ms). For example, 1920
    // samples pass (960 per channel, 20 ms), 1921 fails the even test, and 1922 gives 961, which
    // is not in the list.
    constexpr std::array<std::size_t, 6> kFrames = {120, 240, 480, 960, 1920, 2880};
    return samples % kChannels == 0 &&
           std::find(kFrames.begin(), kFrames.end(), samples / kChannels) != kFrames.end();
}

AudioPipe::AudioPipe() : codecs_(std::make_unique<Codecs>()) {}
AudioPipe::~AudioPipe() = default;

AudioPipe::EncodeResult AudioPipe::encode(const std::int16_t* samples, std::size_t count,
                                          channel::Bytes& out) {
    if (samples == nullptr || !isSupportedBlock(count)) {
        return EncodeResult::Failed;
    }
    std::lock_guard lock(encodeMutex_);
    const bool isZero = std::all_of(samples, samples + count, [](std::int16_t s) { return s == 0; });
    // Only a zero block that follows another zero block is dropped, and because isSilent_ starts
    // true, so is a zero block at the very start.
    if (isZero && isSilent_) {
        return EncodeResult::Suppressed;
    }
    isSilent_ = isZero; // the first zero block still goes out, carrying the encoder's tail
    if (!codecs_->encoder) {
        int error = OPUS_OK;
        // A failed create leaves encoder empty, so the next call tries again.
        codecs_->encoder.reset(opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &error));
        if (error != OPUS_OK || !codecs_->encoder) {
            codecs_->encoder.reset();
            return EncodeResult::Failed;
        }
        opus_encoder_ctl(codecs_->encoder.get(), OPUS_SET_BITRATE(kBitrate));
    }
    // The buffer is sized to the largest Audio payload that limitsFor accepts, so opus_encode
    // cannot produce a packet the viewer would refuse.
    out.resize(channel::kMaxAudioPacket);
    // Opus counts frames per channel, hence count / kChannels.
    const int bytes = opus_encode(codecs_->encoder.get(), samples, static_cast<int>(count / kChannels),
                                  out.data(), static_cast<opus_int32>(out.size()));
    if (bytes <= 0) {
        return EncodeResult::Failed;
    }
    out.resize(static_cast<std::size_t>(bytes));
    return EncodeResult::Packet;
}

std::size_t AudioPipe::decode(const std::function<std::optional<channel::Bytes>()>& next,
                              std::int16_t* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    std::lock_guard lock(decodeMutex_);
    // Loops while the current frame is used up. A packet that decodes to nothing leaves pending_
    // empty, so the loop asks next() again.
    while (pendingOffset_ >= pending_.size()) {
        const auto packet = next();
        if (!packet) {
            return 0;
        }
        if (!codecs_->decoder) {
            int error = OPUS_OK;
            codecs_->decoder.reset(opus_decoder_create(kSampleRate, kChannels, &error));
            if (error != OPUS_OK || !codecs_->decoder) {
                codecs_->decoder.reset();
                return 0;
            }
        }
        // Room for the longest frame Opus can return: 5760 per channel times 2 = 11520 samples.
        pending_.resize(static_cast<std::size_t>(kMaxFrame) * kChannels);
        const int frames =
            opus_decode(codecs_->decoder.get(), packet->data(), static_cast<opus_int32>(packet->size()),
                        pending_.data(), kMaxFrame, 0);
        pending_.resize(frames > 0 ? static_cast<std::size_t>(frames) * kChannels : 0);
        pendingOffset_ = 0; // a packet that does not decode is skipped
    }
    // Example: a 20 ms packet gives 1920 samples, so with capacity 512 the calls return 512, 512,
    // 512 and 384, and only the fifth call takes a new packet.
    const std::size_t count = std::min(capacity, pending_.size() - pendingOffset_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_), count, buffer);
    pendingOffset_ += count;
    return count;
}

} // namespace koravent::core::audio
