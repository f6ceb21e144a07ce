// BGRA picture → (libyuv box scaling) → BT.709 limited-range I420 → H.264. Built per source and output
// size; used by one thread at a time.
#pragma once

#include "h264_encoder.h"
#include "video_limits.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace koravent::media {

class PictureEncoder {
public:
    struct StageTimes {
        double convertMs = 0; // scaling included
        double encodeMs = 0;
    };

    // None when the encoder cannot be made or a size is zero.
    static std::unique_ptr<PictureEncoder> create(PictureSize source, PictureSize output, uint32_t bitrate,
                                                  H264Encoder::OutputCallback callback,
                                                  H264Encoder::WarningCallback missingHeader = {});

    // picture: source size, BGRX rows of stride bytes. False when the encoder refused it.
    bool encode(std::span<const uint8_t> picture, uint32_t stride, bool keyframe);
    void setBitrate(uint32_t bitsPerSecond) { encoder_->setBitrate(bitsPerSecond); }
    void stop() { encoder_->stop(); }

    PictureSize source() const { return source_; }
    PictureSize output() const { return output_; }
    const StageTimes& lastTimes() const { return times_; }

private:
    PictureEncoder(PictureSize source, PictureSize output, std::unique_ptr<H264Encoder> encoder);

    PictureSize source_;
    PictureSize output_;
    std::unique_ptr<H264Encoder> encoder_;
    std::vector<uint8_t> scaled_; // BGRA at the output size, when scaling
    StageTimes times_;
};

} // namespace koravent::media
