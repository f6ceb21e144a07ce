/*
 * Turns one BGRX picture into H.264 in three steps: optional libyuv box scaling into scaled_,
 * conversion into the encoder's own I420 input picture, then submit. create rejects zero sizes
 * before building an H264Encoder at the output size. The constructor allocates scaled_ only when
 * the two sizes differ, and encode uses its emptiness to decide whether to scale. Stage times are
 * recorded once conversion is reached.
 */
#include "picture_encoder.h"

#include <libyuv/scale_argb.h>

#include <chrono>

namespace koravent::media {

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

PictureEncoder::PictureEncoder(PictureSize source, PictureSize output, std::unique_ptr<H264Encoder> encoder)
    : source_(source), output_(output), encoder_(std::move(encoder)) {
    if (source_ != output_) {
        scaled_.resize(size_t{output_.width} * output_.height * 4);
    }
}

std::unique_ptr<PictureEncoder> PictureEncoder::create(PictureSize source, PictureSize output,
                                                       uint32_t bitrate, H264Encoder::OutputCallback callback,
                                                       H264Encoder::WarningCallback missingHeader) {
    if (source.width == 0 || source.height == 0 || output.width == 0 || output.height == 0) {
        return nullptr;
    }
    // The encoder is always opened at 60 frames per second, whatever the source delivers.
    auto encoder = H264Encoder::create(output.width, output.height, 60, bitrate, std::move(callback),
                                       std::move(missingHeader));
    if (!encoder) {
        return nullptr;
    }
    return std::unique_ptr<PictureEncoder>(new PictureEncoder(source, output, std::move(encoder)));
}

bool PictureEncoder::encode(std::span<const uint8_t> picture, uint32_t stride, bool keyframe) {
    // Rejects a buffer shorter than stride × source height before anything is written into the
    // encoder's picture.
    if (picture.size() < size_t{stride} * source_.height) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const YuvPlanes planes = encoder_->inputPicture();
    // A null Y plane means the encoder was stopped, so encode returns false after stop().
    if (planes.y == nullptr) {
        return false;
    }
    const uint8_t* bgra = picture.data();
    uint32_t bgraStride = stride;
    if (!scaled_.empty()) {
        // libyuv's "ARGB" is B, G, R, A in memory, as ours. Box filtering keeps thin text legible.
        libyuv::ARGBScale(picture.data(), static_cast<int>(stride), static_cast<int>(source_.width),
                          static_cast<int>(source_.height), scaled_.data(),
                          static_cast<int>(output_.width * 4), static_cast<int>(output_.width),
                          static_cast<int>(output_.height), libyuv::kFilterBox);
        bgra = scaled_.data();
        bgraStride = output_.width * 4;
    }
    convertBgraToYuv420(bgra, bgraStride, output_.width, output_.height, planes);
    times_.convertMs = millisecondsSince(start);
    const auto encodeStart = std::chrono::steady_clock::now();
    // The output callback runs inside submit, so encodeMs includes the time the callback itself
    // takes.
    const bool accepted = encoder_->submit(keyframe);
    times_.encodeMs = millisecondsSince(encodeStart);
    return accepted;
}

} // namespace koravent::media
