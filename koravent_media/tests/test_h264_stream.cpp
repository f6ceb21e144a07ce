/*
 * Turns synthetic RGB pictures into H.264 access units with libx264 through libavcodec, and
 * measures how closely an RGBA picture matches a pattern. The constructor configures and opens the
 * encoder once. encode then converts a pattern pixel by pixel with rgbToYuv709 into a 4:2:0 frame
 * and concatenates every packet the encoder returns into one unit. psnrRgba is the counterpart
 * applied to what a viewer shows.
 */
#include "test_h264_stream.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace viewer_test {

// White gives Y 235, Cb 128 and Cr 128. Pure red has luma 0.2126, so Y = 16 + 46.6 → 63, Cb = 128
// − 25.7 → 102 and Cr = 128 + 112 = 240.
void rgbToYuv709(Colour c, uint8_t& y, uint8_t& u, uint8_t& v) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const auto byte = [](double value) {
        // lround returns a long, hence the long bounds given to clamp.
        return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    };
    y = byte(16 + 219 * luma);
    u = byte(128 + 224 * (b - luma) / 1.8556);
    v = byte(128 + 224 * (r - luma) / 1.5748);
}

// If libx264 is absent or fails to open, context_ stays empty; isOpen then reports false and
// encode returns empty units.
TestH264Stream::TestH264Stream(uint32_t width, uint32_t height, int qp) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        return;
    }
    context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext& c = *context_;
    c.width = static_cast<int>(width);
    c.height = static_cast<int>(height);
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, 60};
    c.framerate = {60, 1};
    // With scenecut off, keyframes come only from forced requests or at most 600 frames apart. No
    // B-frames plus zerolatency let each frame's packet come out of the same encode call.
    c.gop_size = 600;
    c.max_b_frames = 0;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = AVCOL_RANGE_MPEG;
    av_opt_set(c.priv_data, "preset", "ultrafast", 0);
    av_opt_set(c.priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c.priv_data, "forced-idr", 1, 0);
    if (qp > 0) {
        av_opt_set(c.priv_data, "qp", std::to_string(qp).c_str(), 0);
    } else {
        av_opt_set(c.priv_data, "crf", "18", 0);
    }
    av_opt_set(c.priv_data, "x264-params", "repeat-headers=1:scenecut=0:log=0", 0);
    if (avcodec_open2(&c, codec, nullptr) < 0) {
        context_.reset();
        return;
    }
    frame_.reset(av_frame_alloc());
    frame_->format = c.pix_fmt;
    frame_->width = c.width;
    frame_->height = c.height;
    // Alignment 0 picks the default, so rows may be padded; for that reason encode indexes through
    // linesize.
    av_frame_get_buffer(frame_.get(), 0);
    packet_.reset(av_packet_alloc());
}

AccessUnit TestH264Stream::encode(const Pattern& pattern, bool forceKeyframe) {
    AccessUnit unit;
    if (!context_) {
        return unit;
    }
    // The encoder may still reference the previous frame's buffer, so the buffer is made writable
    // before it is overwritten.
    av_frame_make_writable(frame_.get());
    AVFrame& f = *frame_;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            uint8_t luma = 0, u = 0, v = 0;
            rgbToYuv709(pattern(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), luma, u, v);
            f.data[0][y * f.linesize[0] + x] = luma;
            // Chroma takes the top-left pixel of each 2 × 2 block, not the block mean.
            if ((x & 1) == 0 && (y & 1) == 0) {
                f.data[1][(y / 2) * f.linesize[1] + x / 2] = u;
                f.data[2][(y / 2) * f.linesize[2] + x / 2] = v;
            }
        }
    }
    f.pts = pts_++;
    f.pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context_.get(), frame_.get()) < 0) {
        return unit;
    }
    // Every packet that is ready gets drained and appended. The unit counts as a keyframe if any
    // of these packets carries the key flag.
    while (avcodec_receive_packet(context_.get(), packet_.get()) >= 0) {
        unit.bytes.insert(unit.bytes.end(), packet_->data, packet_->data + packet_->size);
        unit.isKeyframe = unit.isKeyframe || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet_.get());
    }
    return unit;
}

double psnrRgba(const uint8_t* rgba, uint32_t width, uint32_t height, const Pattern& pattern) {
    double squared = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Colour expected = pattern(x, y);
            const uint8_t* p = rgba + (size_t{y} * width + x) * 4;
            const double dr = p[0] - expected.r, dg = p[1] - expected.g, db = p[2] - expected.b;
            squared += dr * dr + dg * dg + db * db;
        }
    }
    // Alpha is ignored, and identical pictures give 99 dB. An MSE of 1 gives 10·log10(65025) ≈
    // 48.1 dB.
    const double mse = squared / (3.0 * width * height);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace viewer_test
