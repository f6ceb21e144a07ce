#include "h264_encoder.h"

#include "c_handle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <mutex>

namespace koravent::media {

using CodecContext = CAddressHandle<AVCodecContext, avcodec_free_context>;
using Frame = CAddressHandle<AVFrame, av_frame_free>;
using Packet = CAddressHandle<AVPacket, av_packet_free>;

struct H264Encoder::Impl {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t framesPerSecond = 60;
    uint32_t bitrate = 0;
    OutputCallback output;
    WarningCallback missingHeader;
    CodecContext codec;
    Frame frame;
    Packet packet;
    KeyframeHeaders headers;
    int64_t frameCounter = 0;
    std::mutex codecLock; // serialises pictures and bitrate changes
    bool isStopped = false;

    bool open();
    void applyBitrate(uint32_t bitsPerSecond);
    bool send(AVFrame* picture);
    void drainPackets();
};

namespace {

// Coded picture buffer: one second at the target rate. It has to hold the key frame that goes out every
// second; smaller buffers starve those key frames of text content to a blur (measured in the host bench).
int64_t bufferBits(uint32_t bitrate) {
    return bitrate;
}

// Constant quality below the VBV cap. An average-bitrate target spends whatever the cap allows: on a
// still or slowly changing screen it keeps lowering the quantiser, re-sending the whole screen in large
// refining pictures and ever larger key frames, each of which costs encode and decode time on the
// change path. At 30 desktop text stays above 44 dB luma PSNR.
constexpr const char* kRateFactor = "30";

} // namespace

void H264Encoder::Impl::applyBitrate(uint32_t bitsPerSecond) {
    bitrate = bitsPerSecond;
    codec->bit_rate = bitsPerSecond;
    codec->rc_max_rate = bitsPerSecond;
    codec->rc_buffer_size = static_cast<int>(bufferBits(bitsPerSecond));
}

bool H264Encoder::Impl::open() {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) {
        return false;
    }
    codec.reset(avcodec_alloc_context3(encoder));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!codec || !frame || !packet) {
        return false;
    }
    codec->width = static_cast<int>(width);
    codec->height = static_cast<int>(height);
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, static_cast<int>(framesPerSecond)};
    codec->framerate = AVRational{static_cast<int>(framesPerSecond), 1};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->gop_size = static_cast<int>(framesPerSecond);
    codec->max_b_frames = 0;
    codec->thread_count = 2;
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    // Chroma is the mean of each 2 × 2 block, so it sits at the block's centre.
    codec->chroma_sample_location = AVCHROMA_LOC_CENTER;
    applyBitrate(bitrate);
    av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
    // Requested key frames are IDR pictures, so a viewer can start decoding at any of them.
    av_opt_set_int(codec->priv_data, "forced-idr", 1, 0);
    av_opt_set(codec->priv_data, "crf", kRateFactor, 0);
    // CABAC: about a fifth fewer bits for screen content at a small cost in time (measured on 1080p).
    // ipratio 1: key frames at the quality of the pictures around them. They repeat every second
    // whatever the content, and the usual boost of a key frame's quality only makes it bigger.
    // x264 logs errors only: the debug output carries our own lines.
    av_opt_set(codec->priv_data, "x264-params",
               "nal-hrd=none:repeat-headers=1:scenecut=0:cabac=1:ipratio=1.0:log=0", 0);
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0) {
        return false;
    }
    if (codec->extradata != nullptr && codec->extradata_size > 0) {
        headers.setFallbackHeader({codec->extradata, static_cast<size_t>(codec->extradata_size)});
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    return av_frame_get_buffer(frame.get(), 32) >= 0;
}

bool H264Encoder::Impl::send(AVFrame* picture) {
    if (avcodec_send_frame(codec.get(), picture) < 0) {
        return false;
    }
    drainPackets();
    return true;
}

void H264Encoder::Impl::drainPackets() {
    while (avcodec_receive_packet(codec.get(), packet.get()) >= 0) {
        const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        KeyframeHeaders::Outcome outcome{};
        const auto bytes =
            headers.prepare({packet->data, static_cast<size_t>(packet->size)}, keyframe, outcome);
        if (outcome == KeyframeHeaders::Outcome::MissingHeader && missingHeader) {
            missingHeader();
        }
        output(bytes, keyframe);
        av_packet_unref(packet.get());
    }
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {
    stop();
}

std::unique_ptr<H264Encoder> H264Encoder::create(uint32_t width, uint32_t height, uint32_t framesPerSecond,
                                                 uint32_t bitrate, OutputCallback output,
                                                 WarningCallback missingHeader) {
    const auto impl = [&] {
        auto state = std::make_unique<Impl>();
        state->width = width & ~1U;
        state->height = height & ~1U;
        state->framesPerSecond = framesPerSecond == 0 ? 60 : framesPerSecond;
        state->bitrate = bitrate;
        state->output = std::move(output);
        state->missingHeader = std::move(missingHeader);
        return state;
    };
    auto state = impl();
    if (state->width == 0 || state->height == 0 || !state->output || state->bitrate == 0 || !state->open()) {
        return nullptr;
    }
    return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(state)));
}

uint32_t H264Encoder::width() const {
    return impl_->width;
}

uint32_t H264Encoder::height() const {
    return impl_->height;
}

uint32_t H264Encoder::bitrate() const {
    return impl_->bitrate;
}

YuvPlanes H264Encoder::inputPicture() {
    std::lock_guard lock(impl_->codecLock);
    if (impl_->isStopped || av_frame_make_writable(impl_->frame.get()) < 0) {
        return {};
    }
    AVFrame& f = *impl_->frame;
    return {f.data[0], static_cast<uint32_t>(f.linesize[0]), f.data[1],
            f.data[2], static_cast<uint32_t>(f.linesize[1]), 1};
}

bool H264Encoder::submit(bool keyframe) {
    std::lock_guard lock(impl_->codecLock);
    if (impl_->isStopped) {
        return false;
    }
    AVFrame& f = *impl_->frame;
    f.pts = impl_->frameCounter++;
    f.pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f.key_frame = keyframe ? 1 : 0;
    return impl_->send(&f);
}

bool H264Encoder::encodeBytes(std::span<const uint8_t> i420, bool keyframe) {
    const size_t lumaBytes = size_t{impl_->width} * impl_->height;
    if (i420.size() < lumaBytes * 3 / 2) {
        return false;
    }
    const YuvPlanes planes = inputPicture();
    if (planes.y == nullptr) {
        return false;
    }
    const uint32_t w = impl_->width;
    const uint32_t h = impl_->height;
    const uint8_t* u = i420.data() + lumaBytes;
    const uint8_t* v = u + lumaBytes / 4;
    for (uint32_t row = 0; row < h; ++row) {
        std::memcpy(planes.y + size_t{row} * planes.yStride, i420.data() + size_t{row} * w, w);
    }
    for (uint32_t row = 0; row < h / 2; ++row) {
        std::memcpy(planes.u + size_t{row} * planes.uvStride, u + size_t{row} * (w / 2), w / 2);
        std::memcpy(planes.v + size_t{row} * planes.uvStride, v + size_t{row} * (w / 2), w / 2);
    }
    return submit(keyframe);
}

void H264Encoder::setBitrate(uint32_t bitsPerSecond) {
    std::lock_guard lock(impl_->codecLock);
    if (bitsPerSecond == 0 || bitsPerSecond == impl_->bitrate || impl_->isStopped) {
        return;
    }
    // libx264 compares these with its settings before each picture and reconfigures itself.
    impl_->applyBitrate(bitsPerSecond);
}

void H264Encoder::stop() {
    std::lock_guard lock(impl_->codecLock);
    if (impl_->isStopped) {
        return;
    }
    impl_->send(nullptr);
    impl_->isStopped = true;
    impl_->output = nullptr;
    impl_->codec.reset();
    impl_->frame.reset();
    impl_->packet.reset();
}

} // namespace koravent::media
