// BGRA (bytes B, G, R, X) to 4:2:0 YUV with BT.709 coefficients in limited range (Y 16..235, Cb/Cr
// 16..240); chroma from the mean of each 2 × 2 block. Integer arithmetic, 15 fractional bits, AVX2 or SSSE3
// where the CPU has them.
#pragma once

#include <cstdint>

namespace koravent::media {

struct YuvPlanes {
    uint8_t* y = nullptr;
    uint32_t yStride = 0;
    uint8_t* u = nullptr; // NV12: the interleaved plane
    uint8_t* v = nullptr; // NV12: u + 1
    uint32_t uvStride = 0;
    uint32_t uvStep = 1; // 1 for I420, 2 for NV12
};

// width and height even. Any thread; no state.
void convertBgraToYuv420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         const YuvPlanes& planes);

// Single-pixel forms, the reference for the tests.
uint8_t bt709LumaLimited(uint8_t r, uint8_t g, uint8_t b);
// Chroma from the sums of a 2 × 2 block's channels.
uint8_t bt709CbLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB);
uint8_t bt709CrLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB);

} // namespace koravent::media
