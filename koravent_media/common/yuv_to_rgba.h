// 4:2:0 YUV (BT.709, limited range: luma 16..235) to RGBA in 10-bit fixed point:
//   c = 1192 Y;  R = (c + 1836 V - 254080) >> 10;  G = (c - 218 U - 547 V + 78848) >> 10;
//   B = (c + 2163 U - 295936) >> 10;  each clamped to 0..255, A = 255.
// The chroma of pixel (x, y) is the sample at (x / 2, y / 2). Any thread; no state.
#pragma once

#include <cstdint>

namespace koravent::media {

// Read-only planes of a decoded picture. I420: uStep 1; NV12: v = u + 1 and uStep 2.
struct DecodedYuv {
    const uint8_t* y = nullptr;
    uint32_t yStride = 0;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    uint32_t uvStride = 0;
    uint32_t uvStep = 1;
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// One pixel; the reference of the picture conversion.
Rgb bt709LimitedToRgb(uint8_t y, uint8_t u, uint8_t v);

// Writes width × height pixels, rows top to bottom without padding (stride width × 4).
void convertYuv420ToRgba(const DecodedYuv& source, uint32_t width, uint32_t height, uint8_t* rgba);

} // namespace koravent::media
