#include "bgra_to_yuv.h"

#include <cstddef>

namespace koravent::media {

namespace {

// BT.709 with the 219/255 and 224/255 range factors folded in; each chroma row sums to 0 so that
// grey stays exactly at 128.
constexpr int32_t kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int32_t kUr = -6596, kUg = -22188, kUb = 28784;
constexpr int32_t kVr = 28784, kVg = -26145, kVb = -2639;
constexpr int32_t kYOffset = (16 << 16) + (1 << 15);
constexpr int32_t kCOffset = (128 << 16) + (1 << 15);

inline uint8_t luma(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + kYOffset) >> 16);
}

// Sums of four pixels: the coefficients' 16 bits plus 2 more for the mean.
inline uint8_t chroma(int32_t cr, int32_t cg, int32_t cb, int32_t r4, int32_t g4, int32_t b4) {
    return static_cast<uint8_t>((cr * r4 + cg * g4 + cb * b4 + (kCOffset << 2)) >> 18);
}

// Luma of one row; kept free of branches so that the compiler vectorises it.
__attribute__((target_clones("avx2", "default"))) void lumaRow(const uint8_t* __restrict source,
                                                               uint8_t* __restrict target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const int32_t b = source[x * 4];
        const int32_t g = source[x * 4 + 1];
        const int32_t r = source[x * 4 + 2];
        target[x] = luma(r, g, b);
    }
}

__attribute__((target_clones("avx2", "default"))) void chromaRow(const uint8_t* __restrict top,
                                                                 const uint8_t* __restrict bottom,
                                                                 uint8_t* __restrict u, uint8_t* __restrict v,
                                                                 uint32_t step, uint32_t width) {
    for (uint32_t x = 0; x < width / 2; ++x) {
        const uint32_t i = x * 8;
        const int32_t b = top[i] + top[i + 4] + bottom[i] + bottom[i + 4];
        const int32_t g = top[i + 1] + top[i + 5] + bottom[i + 1] + bottom[i + 5];
        const int32_t r = top[i + 2] + top[i + 6] + bottom[i + 2] + bottom[i + 6];
        u[x * step] = chroma(kUr, kUg, kUb, r, g, b);
        v[x * step] = chroma(kVr, kVg, kVb, r, g, b);
    }
}

} // namespace

void convertBgraToYuv420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         const YuvPlanes& planes) {
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        const uint8_t* top = bgra + size_t{y} * stride;
        const uint8_t* bottom = top + stride;
        lumaRow(top, planes.y + size_t{y} * planes.yStride, width);
        lumaRow(bottom, planes.y + size_t{y + 1} * planes.yStride, width);
        const size_t uvOffset = size_t{y / 2} * planes.uvStride;
        chromaRow(top, bottom, planes.u + uvOffset, planes.v + uvOffset, planes.uvStep, width);
    }
}

uint8_t bt709LumaLimited(uint8_t r, uint8_t g, uint8_t b) {
    return luma(r, g, b);
}

uint8_t bt709CbLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB) {
    return chroma(kUr, kUg, kUb, static_cast<int32_t>(sumR), static_cast<int32_t>(sumG),
                  static_cast<int32_t>(sumB));
}

uint8_t bt709CrLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB) {
    return chroma(kVr, kVg, kVb, static_cast<int32_t>(sumR), static_cast<int32_t>(sumG),
                  static_cast<int32_t>(sumB));
}

} // namespace koravent::media
