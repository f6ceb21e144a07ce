#include "yuv_to_rgba.h"

#include <algorithm>

namespace koravent::media {

namespace {

inline uint8_t clampByte(int32_t value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Chroma terms shared by the two pixels of a pair.
struct ChromaTerms {
    int32_t red;
    int32_t green;
    int32_t blue;
};

inline ChromaTerms chromaTerms(int32_t u, int32_t v) {
    return {1836 * v - 254080, -218 * u - 547 * v + 78848, 2163 * u - 295936};
}

inline void writePixel(uint8_t* out, int32_t luma, const ChromaTerms& terms) {
    const int32_t c = 1192 * luma;
    out[0] = clampByte((c + terms.red) >> 10);
    out[1] = clampByte((c + terms.green) >> 10);
    out[2] = clampByte((c + terms.blue) >> 10);
    out[3] = 255;
}

// Plain loop over pixel pairs; -O3 vectorises it for I420.
void convertRowPlanar(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* out) {
    const uint32_t pairs = width / 2;
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const ChromaTerms terms = chromaTerms(u[pair], v[pair]);
        writePixel(out + pair * 8, luma[pair * 2], terms);
        writePixel(out + pair * 8 + 4, luma[pair * 2 + 1], terms);
    }
    if ((width & 1U) != 0) {
        writePixel(out + pairs * 8, luma[pairs * 2], chromaTerms(u[pairs], v[pairs]));
    }
}

void convertRowStepped(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t step, uint32_t width,
                       uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t at = (x / 2) * step;
        writePixel(out + x * 4, luma[x], chromaTerms(u[at], v[at]));
    }
}

} // namespace

Rgb bt709LimitedToRgb(uint8_t y, uint8_t u, uint8_t v) {
    uint8_t out[4];
    writePixel(out, y, chromaTerms(u, v));
    return {out[0], out[1], out[2]};
}

void convertYuv420ToRgba(const DecodedYuv& source, uint32_t width, uint32_t height, uint8_t* rgba) {
    const size_t rowBytes = size_t{width} * 4;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* luma = source.y + size_t{row} * source.yStride;
        const size_t chromaOffset = size_t{row / 2} * source.uvStride;
        uint8_t* out = rgba + row * rowBytes;
        if (source.uvStep == 1) {
            convertRowPlanar(luma, source.u + chromaOffset, source.v + chromaOffset, width, out);
        } else {
            convertRowStepped(luma, source.u + chromaOffset, source.v + chromaOffset, source.uvStep, width,
                              out);
        }
    }
}

} // namespace koravent::media
