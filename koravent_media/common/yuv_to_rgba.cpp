/*
 * Converts decoded 4:2:0 pictures to RGBA one row at a time with the fixed-point BT.709 formula.
 * Planar rows (uvStep 1) first go through SSE2 blocks of sixteen pixels when the build has SSE2.
 * The rest of each planar row goes through a scalar loop over pixel pairs sharing one chroma
 * lookup. Rows with any other step go through a per-pixel loop reading chroma at (x / 2) × step.
 * bt709LimitedToRgb and every scalar path share writePixel.
 */
#include "yuv_to_rgba.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The constants fold in the Y − 16 and chroma − 128 offsets: 254080 = 1192 × 16 + 1836 × 128,
    // 78848 = (218 + 547) × 128 − 1192 × 16, 295936 = 2163 × 128 + 1192 × 16.
    return {1836 * v - 254080, -218 * u - 547 * v + 78848, 2163 * u - 295936};
}

inline void writePixel(uint8_t* out, int32_t luma, const ChromaTerms& terms) {
    const int32_t c = 1192 * luma;
    // Shift, then clamp: Y 16 with U and V 128 gives (19072 + 235008 − 254080) >> 10 = 0, and
    // negative sums clamp to 0.
    out[0] = clampByte((c + terms.red) >> 10);
    out[1] = clampByte((c + terms.green) >> 10);
    out[2] = clampByte((c + terms.blue) >> 10);
    out[3] = 255;
}

#if defined(__SSE2__)
// The same integers with SSE2 (part of every x86-64 CPU): 16-bit pairs multiplied and summed into 32 bits,
// the arithmetic shift, then saturating packs, which clamp to 0..255 exactly as the scalar form does.
inline __m128i pairOf(int16_t low, int16_t high) {
    // Puts low in the lower 16 bits of each 32-bit lane, so _mm_madd_epi16 on interleaved (a, b)
    // lanes yields low × a + high × b.
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                                               static_cast<uint16_t>(low)));
}

struct Channels16 {
    __m128i r, g, b; // 8 × int16
};

// Eight pixels: luma and the chroma already repeated per pixel, all as 8 × uint16.
inline Channels16 convert8(__m128i luma, __m128i u, __m128i v) {
    const __m128i yv0 = _mm_unpacklo_epi16(luma, v), yv1 = _mm_unpackhi_epi16(luma, v);
    const __m128i yu0 = _mm_unpacklo_epi16(luma, u), yu1 = _mm_unpackhi_epi16(luma, u);
    // (V, 1024) · (-547, 77) gives -547 V + 78848.
    const __m128i k1024 = _mm_set1_epi16(1024);
    const __m128i vk0 = _mm_unpacklo_epi16(v, k1024), vk1 = _mm_unpackhi_epi16(v, k1024);
    const __m128i red = pairOf(1192, 1836), greenYu = pairOf(1192, -218), greenVk = pairOf(-547, 77);
    const __m128i blue = pairOf(1192, 2163);
    const __m128i redOffset = _mm_set1_epi32(-254080), blueOffset = _mm_set1_epi32(-295936);
    const auto shift = [](__m128i value) {
        return _mm_srai_epi32(value, 10);
    };
    Channels16 out;
    out.r = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yv0, red), redOffset)),
                            shift(_mm_add_epi32(_mm_madd_epi16(yv1, red), redOffset)));
    out.g = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yu0, greenYu), _mm_madd_epi16(vk0, greenVk))),
                            shift(_mm_add_epi32(_mm_madd_epi16(yu1, greenYu), _mm_madd_epi16(vk1, greenVk))));
    out.b = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yu0, blue), blueOffset)),
                            shift(_mm_add_epi32(_mm_madd_epi16(yu1, blue), blueOffset)));
    return out;
}

// Blocks of sixteen pixels of a planar row; returns how many pixels it converted (a multiple of 16).
uint32_t convertRowSse2(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width,
                        uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        // Eight chroma bytes at x / 2 serve the sixteen pixels; unpacking each 16-bit chroma with
        // itself repeats it for both pixels of its pair.
        const __m128i u16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero);
        const __m128i v16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero);
        const Channels16 low =
            convert8(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi16(u16, u16), _mm_unpacklo_epi16(v16, v16));
        const Channels16 high =
            convert8(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi16(u16, u16), _mm_unpackhi_epi16(v16, v16));
        const __m128i r = _mm_packus_epi16(low.r, high.r);
        const __m128i g = _mm_packus_epi16(low.g, high.g);
        const __m128i b = _mm_packus_epi16(low.b, high.b);
        // Byte-interleaving R with G and B with alpha, then 16-bit interleaving those, lays out R,
        // G, B, A per pixel across four stores of four pixels each.
        const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
        const __m128i ba0 = _mm_unpacklo_epi8(b, alpha), ba1 = _mm_unpackhi_epi8(b, alpha);
        auto* target = reinterpret_cast<__m128i*>(out + size_t{x} * 4);
        _mm_storeu_si128(target, _mm_unpacklo_epi16(rg0, ba0));
        _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(rg0, ba0));
        _mm_storeu_si128(target + 2, _mm_unpacklo_epi16(rg1, ba1));
        _mm_storeu_si128(target + 3, _mm_unpackhi_epi16(rg1, ba1));
    }
    // x is a multiple of 16, so halving it gives the pair at which the scalar loop resumes.
    return x;
}
#else
// Without SSE2 no pixel is converted here, and the scalar loop covers the whole row.
uint32_t convertRowSse2(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {
    return 0;
}
#endif

// Vector blocks of 16 first, then pixel pairs.
void convertRowPlanar(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* out) {
    const uint32_t pairs = width / 2;
    for (uint32_t pair = convertRowSse2(luma, u, v, width, out) / 2; pair < pairs; ++pair) {
        const ChromaTerms terms = chromaTerms(u[pair], v[pair]);
        writePixel(out + pair * 8, luma[pair * 2], terms);
        writePixel(out + pair * 8 + 4, luma[pair * 2 + 1], terms);
    }
    // An odd last pixel uses chroma sample width / 2, matching the x / 2 rule: width 5 reads luma
    // 4 and chroma 2.
    if ((width & 1U) != 0) {
        writePixel(out + pairs * 8, luma[pairs * 2], chromaTerms(u[pairs], v[pairs]));
    }
}

void convertRowStepped(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t step, uint32_t width,
                       uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        // For NV12 with step 2, pixel 5 reads U at byte 4 of the interleaved row and V at byte 5
        // through v = u + 1.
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
        // Each chroma row serves two luma rows: rows 4 and 5 both read chroma row 2.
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
