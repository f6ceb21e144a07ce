// H.264 over FFmpeg's libx264: low latency (ultrafast, zerolatency, no B-frames), a one-second GOP,
// constant quality with VBV capped at the target bitrate, nal-hrd off so that SetBitrate retargets the cap
// between pictures without reopening. BT.709 limited range is signalled in the stream. Synchronous: the
// output callback runs inside submit(), on the caller's thread. One thread uses an encoder at a time.
#pragma once

#include "bgra_to_yuv.h"
#include "nal_units.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace koravent::media {

class H264Encoder {
public:
    // One complete Annex B access unit (SPS/PPS in front of key frames when known), valid during the call.
    using OutputCallback = std::function<void(std::span<const uint8_t> accessUnit, bool keyframe)>;
    // Told when a key frame had to go out without SPS/PPS.
    using WarningCallback = std::function<void()>;

    // None for a zero (even-rounded) size, an empty callback or an encoder that cannot be opened.
    static std::unique_ptr<H264Encoder> create(uint32_t width, uint32_t height, uint32_t framesPerSecond,
                                               uint32_t bitrate, OutputCallback output,
                                               WarningCallback missingHeader = {});
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    uint32_t width() const;
    uint32_t height() const;
    uint32_t bitrate() const;

    // The I420 picture the next submit() encodes; fill it, then submit. Empty after stop().
    YuvPlanes inputPicture();
    // Encodes the picture in inputPicture(); false when refused.
    bool submit(bool keyframe);
    // Copies a packed I420 picture of at least width × height × 3 / 2 bytes and encodes it.
    bool encodeBytes(std::span<const uint8_t> i420, bool keyframe);
    // Ignores 0 and the current value; takes effect from the next picture.
    void setBitrate(uint32_t bitsPerSecond);
    // Drains what the encoder still holds (it reaches the callback), then closes; the callback is never
    // called afterwards. A second stop is harmless.
    void stop();

private:
    struct Impl;
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace koravent::media
