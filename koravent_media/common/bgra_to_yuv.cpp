/*
 * Converts BGRA rows into 4:2:0 Y, U and V planes with fixed-point limited-range BT.709, taking
 * two source rows at a time: each pair yields two luma rows and one chroma row.
 * convertBgraToYuv420 picks one kernel family per call: AVX2, SSSE3 or scalar. Each vector kernel
 * handles whole blocks of pixels and hands the remainder to the scalar loop, starting where it
 * stopped, so all three give the same bytes. The chroma kernels write through a step, so the same
 * code fills separate I420 planes (step 1) or an interleaved NV12 plane (step 2).
 */
#include "bgra_to_yuv.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace koravent::media {

namespace {

// BT.709 with the 219/255 and 224/255 range factors folded in, 15 fractional bits (so that the SIMD
// path can multiply 16-bit pairs); each chroma row sums to 0 so that grey stays exactly at 128.
constexpr int16_t kYr = 5983, kYg = 20127, kYb = 2032;
constexpr int16_t kUr = -3298, kUg = -11094, kUb = 14392;
constexpr int16_t kVr = 14392, kVg = -13072, kVb = -1320;
// Adds 16 in 15-bit fixed point plus half a unit so the shift rounds to nearest; white gives 28142
// × 255 + 540672 = 7716882, >> 15 = 235, and black gives 540672 >> 15 = 16.
constexpr int32_t kYOffset = (16 << 15) + (1 << 14);
// Chroma works on sums of 2 × 2 pixels: two more fractional bits.
constexpr int32_t kCOffset = ((128 << 15) + (1 << 14)) << 2;

// The result stays within 16..235 for any 0..255 inputs, so the narrowing cast never wraps.
inline uint8_t luma(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + kYOffset) >> 15);
}

// Takes channel sums of four pixels (0..1020 each) and shifts by 17, which is 15 fractional bits
// plus 2 for the division by four. Grey of any level gives 0 from the zero-sum coefficients and
// then kCOffset >> 17 = 128, and the extremes stay within 16..240.
inline uint8_t chroma(int32_t cr, int32_t cg, int32_t cb, int32_t r4, int32_t g4, int32_t b4) {
    return static_cast<uint8_t>((cr * r4 + cg * g4 + cb * b4 + kCOffset) >> 17);
}

// Byte 0 of each pixel is B, byte 2 is R and byte 3 is ignored; vector kernels pass from as the
// first pixel their blocks did not cover.
void lumaScalar(const uint8_t* source, uint8_t* target, uint32_t from, uint32_t width) {
    for (uint32_t x = from; x < width; ++x) {
        target[x] = luma(source[x * 4 + 2], source[x * 4 + 1], source[x * 4]);
    }
}

void chromaScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* u, uint8_t* v, uint32_t step,
                  uint32_t from, uint32_t width) {
    // x counts chroma samples, each covering bytes 8x..8x+7 of both rows (two pixels), and width /
    // 2 drops an odd last column. Sample x lands at x × step, so with step 2 and v = u + 1 the U
    // and V bytes alternate in one plane.
    for (uint32_t x = from; x < width / 2; ++x) {
        const uint32_t i = x * 8;
        const int32_t b = top[i] + top[i + 4] + bottom[i] + bottom[i + 4];
        const int32_t g = top[i + 1] + top[i + 5] + bottom[i + 1] + bottom[i + 5];
        const int32_t r = top[i + 2] + top[i + 6] + bottom[i + 2] + bottom[i + 6];
        u[x * step] = chroma(kUr, kUg, kUb, r, g, b);
        v[x * step] = chroma(kVr, kVg, kVb, r, g, b);
    }
}

// 16 pixels a step: pmaddwd on (B, G) and (R, X) pairs, then a horizontal add per pixel. Same integer
// result as the scalar form.
__attribute__((target("ssse3"))) void lumaSsse3(const uint8_t* source, uint8_t* target, uint32_t width) {
    // Each pixel's (B, G) and (R, X) word pairs meet (kYb, kYg) and (kYr, 0) in pmaddwd, so X is
    // multiplied by zero.
    const __m128i coefficients = _mm_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
    const __m128i offset = _mm_set1_epi32(kYOffset);
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i sums[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i pixels =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (x + 4 * k) * 4));
            // Widening to 16-bit words puts two pixels in each of low and high; madd leaves two
            // 32-bit partial sums per pixel.
            const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
            const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
            // hadd joins each pixel's two partials, giving the four pixels' sums in order, then
            // applies the same offset and shift as luma().
            sums[k] = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(low, high), offset), 15);
        }
        // The values are already 16..235, so neither the 32-to-16 nor the 16-to-8 pack saturates,
        // and the bytes equal the scalar cast.
        const __m128i words0 = _mm_packs_epi32(sums[0], sums[1]);
        const __m128i words1 = _mm_packs_epi32(sums[2], sums[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_packus_epi16(words0, words1));
    }
    // Finishes the last width % 16 pixels.
    lumaScalar(source, target, x, width);
}

// 8 pixels of two rows a step, giving 4 chroma samples of each plane.
__attribute__((target("ssse3"))) void chromaSsse3(const uint8_t* top, const uint8_t* bottom, uint8_t* u,
                                                  uint8_t* v, uint32_t step, uint32_t width) {
    const __m128i uCoefficients = _mm_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
    const __m128i vCoefficients = _mm_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
    const __m128i offset = _mm_set1_epi32(kCOffset);
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i blocks[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + (x + 4 * k) * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + (x + 4 * k) * 4));
            // Vertical sums of pixel pairs, then horizontal: two 2 × 2 blocks of 16-bit B, G, R, X sums.
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
            // unpacklo_epi64 picks columns 0 and 2 and unpackhi_epi64 columns 1 and 3, so the add
            // yields block (0,1) in the low half and block (2,3) in the high half; sums peak at
            // 1020 and fit in 16 bits.
            blocks[k] = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
        }
        // madd leaves two partial sums per block; hadd across both block registers yields chroma
        // samples 0..3 in order.
        const __m128i us = _mm_hadd_epi32(_mm_madd_epi16(blocks[0], uCoefficients),
                                          _mm_madd_epi16(blocks[1], uCoefficients));
        const __m128i vs = _mm_hadd_epi32(_mm_madd_epi16(blocks[0], vCoefficients),
                                          _mm_madd_epi16(blocks[1], vCoefficients));
        // The words are U0..U3 then V0..V3, so after packus bytes 0..3 hold U and bytes 4..7 hold
        // V.
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(us, offset), 17),
                                              _mm_srai_epi32(_mm_add_epi32(vs, offset), 17));
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(words, words));
        // Pixel x maps to chroma sample x / 2; the third step (x = 16) writes samples 8..11.
        const uint32_t sample = x / 2;
        // With step 1 the four samples are contiguous and copied at once; otherwise each goes to
        // every step-th byte.
        if (step == 1) {
            std::memcpy(u + sample, bytes, 4);
            std::memcpy(v + sample, bytes + 4, 4);
        } else {
            for (uint32_t i = 0; i < 4; ++i) {
                u[(sample + i) * step] = bytes[i];
                v[(sample + i) * step] = bytes[4 + i];
            }
        }
    }
    // Resumes at sample x / 2 for the columns left after the last full block of 8 pixels.
    chromaScalar(top, bottom, u, v, step, x / 2, width);
}

// The same arithmetic on 256-bit registers: 32 pixels a step. The packs work within each 128-bit lane,
// so the 4-pixel groups come out interleaved and one permute puts them back in order.
__attribute__((target("avx2"))) void lumaAvx2(const uint8_t* source, uint8_t* target, uint32_t width) {
    const __m256i coefficients =
        _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
    const __m256i offset = _mm256_set1_epi32(kYOffset);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i sums[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + (x + 8 * k) * 4));
            const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coefficients);
            const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coefficients);
            sums[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(low, high), offset), 15);
        }
        const __m256i words0 = _mm256_packs_epi32(sums[0], sums[1]);
        const __m256i words1 = _mm256_packs_epi32(sums[2], sums[3]);
        // After packus the dwords hold pixel groups 0-3, 8-11, 16-19, 24-27 in the low lane and
        // 4-7, 12-15, 20-23, 28-31 in the high lane; order takes dwords 0, 4, 1, 5, … to restore
        // pixels 0..31.
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x), bytes);
    }
    lumaScalar(source, target, x, width);
}

// 16 pixels of two rows a step, giving 8 chroma samples of each plane.
__attribute__((target("avx2"))) void chromaAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* u,
                                                uint8_t* v, uint32_t step, uint32_t width) {
    const __m256i uCoefficients =
        _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
    const __m256i vCoefficients =
        _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
    const __m256i offset = _mm256_set1_epi32(kCOffset);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i blocks[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + (x + 8 * k) * 4));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + (x + 8 * k) * 4));
            const __m256i left =
                _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
            const __m256i right =
                _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
            blocks[k] =
                _mm256_add_epi16(_mm256_unpacklo_epi64(left, right), _mm256_unpackhi_epi64(left, right));
        }
        const __m256i us = _mm256_hadd_epi32(_mm256_madd_epi16(blocks[0], uCoefficients),
                                             _mm256_madd_epi16(blocks[1], uCoefficients));
        const __m256i vs = _mm256_hadd_epi32(_mm256_madd_epi16(blocks[0], vCoefficients),
                                             _mm256_madd_epi16(blocks[1], vCoefficients));
        // Words per lane: four U then four V, in sample order 0 1 4 5 | 2 3 6 7; the permute makes it
        // U0..U7 in the low lane and V0..V7 in the high one.
        const __m256i words = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(us, offset), 17),
                               _mm256_srai_epi32(_mm256_add_epi32(vs, offset), 17)),
            order);
        alignas(32) uint8_t bytes[32];
        // packus(words, words) repeats each lane's eight values, so U0..U7 sit at bytes 0..7 and
        // V0..V7 at bytes 16..23.
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_packus_epi16(words, words));
        const uint32_t sample = x / 2;
        if (step == 1) {
            std::memcpy(u + sample, bytes, 8);
            std::memcpy(v + sample, bytes + 16, 8);
        } else {
            for (uint32_t i = 0; i < 8; ++i) {
                u[(sample + i) * step] = bytes[i];
                v[(sample + i) * step] = bytes[16 + i];
            }
        }
    }
    chromaScalar(top, bottom, u, v, step, x / 2, width);
}

// The function-local static is initialised once, thread-safely, on the first call, so the CPU
// query does not repeat.
bool hasSsse3() {
    static const bool supported = __builtin_cpu_supports("ssse3") != 0;
    return supported;
}

bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2") != 0;
    return supported;
}

} // namespace

void convertBgraToYuv420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         const YuvPlanes& planes) {
    const bool isWide = hasAvx2();
    const bool isVector = hasSsse3();
    // Rows go in pairs; y + 1 < height stops before an unpaired last row, so an odd height leaves
    // that row unconverted.
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        // size_t{y} widens before multiplying, so y × stride cannot wrap at 32 bits on tall
        // pictures.
        const uint8_t* top = bgra + size_t{y} * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* lumaTop = planes.y + size_t{y} * planes.yStride;
        uint8_t* lumaBottom = lumaTop + planes.yStride;
        // Source rows 2k and 2k + 1 share chroma row k.
        const size_t uvOffset = size_t{y / 2} * planes.uvStride;
        if (isWide) {
            lumaAvx2(top, lumaTop, width);
            lumaAvx2(bottom, lumaBottom, width);
            chromaAvx2(top, bottom, planes.u + uvOffset, planes.v + uvOffset, planes.uvStep, width);
        } else if (isVector) {
            lumaSsse3(top, lumaTop, width);
            lumaSsse3(bottom, lumaBottom, width);
            chromaSsse3(top, bottom, planes.u + uvOffset, planes.v + uvOffset, planes.uvStep, width);
        } else {
            lumaScalar(top, lumaTop, 0, width);
            lumaScalar(bottom, lumaBottom, 0, width);
            chromaScalar(top, bottom, planes.u + uvOffset, planes.v + uvOffset, planes.uvStep, 0, width);
        }
    }
}

uint8_t bt709LumaLimited(uint8_t r, uint8_t g, uint8_t b) {
    return luma(r, g, b);
}

// The sums are of four pixels (0..1020), a range the cast to int32 keeps unchanged.
uint8_t bt709CbLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB) {
    return chroma(kUr, kUg, kUb, static_cast<int32_t>(sumR), static_cast<int32_t>(sumG),
                  static_cast<int32_t>(sumB));
}

uint8_t bt709CrLimited(uint32_t sumR, uint32_t sumG, uint32_t sumB) {
    return chroma(kVr, kVg, kVb, static_cast<int32_t>(sumR), static_cast<int32_t>(sumG),
                  static_cast<int32_t>(sumB));
}

} // namespace koravent::media
