// FFmpeg's native H.264 decoder set up for latency (one thread, low-delay output). It hands out only
// pictures that are whole: nothing before the first key frame, nothing the decoder marked as damaged.
// One thread at a time.
#pragma once

#include "c_handle.h"
#include "yuv_to_rgba.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace koravent::media {

class H264PictureDecoder {
public:
    static constexpr int kSliceThreads = 2;

    // Visible size (the display aperture after cropping) and planes of one decoded picture.
    using PictureSink = std::function<void(const DecodedYuv& planes, uint32_t width, uint32_t height)>;

    // None when FFmpeg has no H.264 decoder or it cannot be opened.
    static std::unique_ptr<H264PictureDecoder> create();

    // One access unit in, zero or more pictures out through sink. A unit the decoder rejects is dropped;
    // the next one is decoded as usual.
    void decode(const uint8_t* data, size_t length, const PictureSink& sink);

    uint32_t codedWidth() const { return codedWidth_; }
    uint32_t codedHeight() const { return codedHeight_; }
    uint64_t droppedUnits() const { return droppedUnits_; }
    uint64_t droppedPictures() const { return droppedPictures_; }

private:
    H264PictureDecoder() = default;
    void deliver(const PictureSink& sink);

    CAddressHandle<AVCodecContext, avcodec_free_context> context_;
    CAddressHandle<AVPacket, av_packet_free> packet_;
    CAddressHandle<AVFrame, av_frame_free> frame_;
    bool hasKeyFrame_ = false;
    uint32_t codedWidth_ = 0;
    uint32_t codedHeight_ = 0;
    uint64_t droppedUnits_ = 0;
    uint64_t droppedPictures_ = 0;
};

} // namespace koravent::media
