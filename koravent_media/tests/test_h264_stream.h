// H.264 access units for viewer tests, made by libx264 from synthetic RGB pictures (BT.709 limited
// range, one access unit per picture, parameter sets with every key frame).
#pragma once

#include "c_handle.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <vector>

namespace viewer_test {

// RGB of a pixel.
struct Colour {
    uint8_t r, g, b;
};
using Pattern = std::function<Colour(uint32_t x, uint32_t y)>;

struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool isKeyframe = false;
};

class TestH264Stream {
public:
    // qp 0 < q ≤ 51 fixes the quantiser (small values give large frames); 0 lets x264 pick at crf 18.
    TestH264Stream(uint32_t width, uint32_t height, int qp = 0);
    bool isOpen() const { return context_ != nullptr; }

    AccessUnit encode(const Pattern& pattern, bool forceKeyframe = false);

private:
    koravent::media::CAddressHandle<AVCodecContext, avcodec_free_context> context_;
    koravent::media::CAddressHandle<AVFrame, av_frame_free> frame_;
    koravent::media::CAddressHandle<AVPacket, av_packet_free> packet_;
    int64_t pts_ = 0;
};

// Full-range RGB to limited-range BT.709 YCbCr, rounded.
void rgbToYuv709(Colour c, uint8_t& y, uint8_t& u, uint8_t& v);

// Peak signal-to-noise ratio of an RGBA picture against a pattern, over R, G and B.
double psnrRgba(const uint8_t* rgba, uint32_t width, uint32_t height, const Pattern& pattern);

} // namespace viewer_test
