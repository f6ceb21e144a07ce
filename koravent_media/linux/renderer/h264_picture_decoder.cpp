#include "h264_picture_decoder.h"

#include "debug_output.h"

#include <climits>

namespace koravent::media {

std::unique_ptr<H264PictureDecoder> H264PictureDecoder::create() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return nullptr;
    }
    std::unique_ptr<H264PictureDecoder> decoder(new H264PictureDecoder());
    decoder->context_.reset(avcodec_alloc_context3(codec));
    decoder->packet_.reset(av_packet_alloc());
    decoder->frame_.reset(av_frame_alloc());
    if (!decoder->context_ || !decoder->packet_ || !decoder->frame_) {
        return nullptr;
    }
    AVCodecContext& context = *decoder->context_;
    // Frame threading would hold pictures back by one frame per thread; a picture is due as soon as its
    // access unit is in. Slices of one picture (the host's encoder makes one per thread) are decoded in
    // parallel without any such delay.
    context.flags |= AV_CODEC_FLAG_LOW_DELAY;
    context.thread_count = kSliceThreads;
    context.thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(&context, codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

void H264PictureDecoder::decode(const uint8_t* data, size_t length, const PictureSink& sink) {
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) {
        return;
    }
    // The packet borrows the caller's buffer: it is fully consumed before send_packet returns.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        ++droppedUnits_;
    }
    deliver(sink);
}

void H264PictureDecoder::deliver(const PictureSink& sink) {
    while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
        const AVFrame& frame = *frame_;
        codedWidth_ = static_cast<uint32_t>(context_->coded_width);
        codedHeight_ = static_cast<uint32_t>(context_->coded_height);
        hasKeyFrame_ = hasKeyFrame_ || frame.key_frame != 0;
        const bool isDamaged = (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame.decode_error_flags != 0;
        const auto format = static_cast<AVPixelFormat>(frame.format);
        const bool isPlanar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
        const bool isNv12 = format == AV_PIX_FMT_NV12;
        if (!hasKeyFrame_ || isDamaged || (!isPlanar420 && !isNv12) || frame.width <= 0 ||
            frame.height <= 0) {
            ++droppedPictures_;
            av_frame_unref(frame_.get());
            continue;
        }
        // Cropping is already applied by FFmpeg: width and height are the display aperture and the
        // plane pointers start at its top-left corner.
        DecodedYuv planes;
        planes.y = frame.data[0];
        planes.yStride = static_cast<uint32_t>(frame.linesize[0]);
        planes.u = frame.data[1];
        planes.v = isNv12 ? frame.data[1] + 1 : frame.data[2];
        planes.uvStride = static_cast<uint32_t>(frame.linesize[1]);
        planes.uvStep = isNv12 ? 2 : 1;
        sink(planes, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height));
        av_frame_unref(frame_.get());
    }
}

} // namespace koravent::media
