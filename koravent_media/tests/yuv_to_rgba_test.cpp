// The viewer's colour conversion against bytes worked out by hand from the BT.709 integer equations.
#include "yuv_to_rgba.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using koravent::media::bt709LimitedToRgb;
using koravent::media::convertYuv420ToRgba;
using koravent::media::DecodedYuv;
using koravent::media::Rgb;

struct Case {
    uint8_t y, u, v;
    uint8_t r, g, b;
};

// Computed outside the code under test (the equations evaluated with floor shifts, then clamped).
constexpr std::array<Case, 18> kTable{{
    {0, 0, 0, 0, 77, 0},            // every channel below zero but green
    {255, 255, 255, 255, 183, 255}, // every channel above 255 but green
    {16, 128, 128, 0, 0, 0},        // limited-range black
    {235, 128, 128, 254, 254, 254}, // limited-range white
    {255, 128, 128, 255, 255, 255}, // super-white clamps
    {0, 128, 128, 0, 0, 0},         // sub-black clamps
    {81, 90, 240, 255, 23, 0},
    {145, 54, 34, 0, 216, 0},
    {41, 240, 110, 0, 14, 255},
    {235, 16, 16, 54, 255, 18},
    {235, 240, 240, 255, 171, 255},
    {16, 16, 240, 200, 0, 0},
    {16, 240, 16, 0, 35, 236},
    {126, 128, 128, 128, 128, 128},
    {100, 200, 60, 0, 118, 249},
    {200, 60, 200, 255, 190, 70},
    {1, 255, 0, 0, 23, 250},
    {254, 0, 255, 255, 236, 6},
}};

TEST(YuvToRgba, SinglePixelsMatchTheTable) {
    for (const Case& c : kTable) {
        const auto rgb = bt709LimitedToRgb(c.y, c.u, c.v);
        EXPECT_EQ(rgb.r, c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(rgb.g, c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(rgb.b, c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
}

// Each table row becomes a 2 × 2 block of a picture with padded strides, so the plane walk, chroma
// siting and alpha are checked against the same bytes.
void checkPictureOfTable(uint32_t uvStep) {
    const uint32_t width = kTable.size() * 2;
    const uint32_t height = 2;
    const uint32_t yStride = width + 13;
    const uint32_t uvStride = (width / 2) * uvStep + 7;
    std::vector<uint8_t> luma(size_t{yStride} * height, 0xEE);
    std::vector<uint8_t> chroma(size_t{uvStride} * 2, 0xEE);
    for (size_t i = 0; i < kTable.size(); ++i) {
        for (uint32_t row = 0; row < height; ++row) {
            luma[row * yStride + i * 2] = kTable[i].y;
            luma[row * yStride + i * 2 + 1] = kTable[i].y;
        }
        chroma[i * uvStep] = kTable[i].u;
        chroma[uvStride + i * uvStep] = kTable[i].v;
    }
    DecodedYuv source;
    source.y = luma.data();
    source.yStride = yStride;
    source.u = chroma.data();
    source.v = chroma.data() + uvStride;
    source.uvStride = 0; // both rows share chroma row 0 (row / 2 == 0)
    source.uvStep = uvStep;
    std::vector<uint8_t> rgba(size_t{width} * height * 4, 0);
    convertYuv420ToRgba(source, width, height, rgba.data());
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; ++x) {
            const Case& c = kTable[x / 2];
            const uint8_t* pixel = &rgba[(size_t{row} * width + x) * 4];
            EXPECT_EQ(pixel[0], c.r) << "x=" << x;
            EXPECT_EQ(pixel[1], c.g) << "x=" << x;
            EXPECT_EQ(pixel[2], c.b) << "x=" << x;
            EXPECT_EQ(pixel[3], 255) << "x=" << x;
        }
    }
}

TEST(YuvToRgba, PlanarPictureMatchesTheTable) {
    checkPictureOfTable(1);
}

TEST(YuvToRgba, InterleavedChromaMatchesTheTable) {
    checkPictureOfTable(2);
}

// Odd sizes: the last column and row use the chroma sample of their pair; nothing beyond the picture is
// written.
TEST(YuvToRgba, OddSizesTakeChromaOfTheFloorPositionAndStayInside) {
    const uint32_t width = 5;
    const uint32_t height = 3;
    std::vector<uint8_t> luma(width * height, 126);
    std::vector<uint8_t> u = {128, 128, 240, 128, 128, 16}; // 3 × 2 chroma samples
    std::vector<uint8_t> v = {128, 128, 110, 128, 128, 240};
    DecodedYuv source{luma.data(), width, u.data(), v.data(), 3, 1};
    std::vector<uint8_t> rgba(width * height * 4 + 8, 0x5A);
    convertYuv420ToRgba(source, width, height, rgba.data());
    const auto expectPixel = [&](uint32_t x, uint32_t y, Rgb expected) {
        const uint8_t* pixel = &rgba[(y * width + x) * 4];
        EXPECT_EQ(pixel[0], expected.r) << x << "," << y;
        EXPECT_EQ(pixel[1], expected.g) << x << "," << y;
        EXPECT_EQ(pixel[2], expected.b) << x << "," << y;
        EXPECT_EQ(pixel[3], 255);
    };
    // Y 126 with neutral chroma is grey 128; (U, V) = (240, 110) gives (95, 113, 255); (16, 240) gives
    // (255, 92, 0).
    expectPixel(0, 0, {128, 128, 128});
    expectPixel(3, 1, {128, 128, 128});
    expectPixel(4, 0, {95, 113, 255});
    expectPixel(4, 1, {95, 113, 255});
    expectPixel(4, 2, {255, 92, 0});
    expectPixel(0, 2, {128, 128, 128});
    for (size_t i = width * height * 4; i < rgba.size(); ++i) {
        EXPECT_EQ(rgba[i], 0x5A);
    }
}

// The vectorised row loop against the single-pixel form on random data, at widths around the vector sizes.
TEST(YuvToRgba, PictureAgreesWithThePixelFormOnRandomData) {
    std::mt19937 random(7);
    for (uint32_t width : {1U, 2U, 15U, 16U, 17U, 31U, 64U, 1920U}) {
        const uint32_t height = 4;
        const uint32_t chromaWidth = (width + 1) / 2;
        std::vector<uint8_t> luma(width * height), u(chromaWidth * 2), v(chromaWidth * 2);
        for (auto* plane : {&luma, &u, &v}) {
            for (auto& byte : *plane) {
                byte = static_cast<uint8_t>(random());
            }
        }
        DecodedYuv source{luma.data(), width, u.data(), v.data(), chromaWidth, 1};
        std::vector<uint8_t> rgba(size_t{width} * height * 4);
        convertYuv420ToRgba(source, width, height, rgba.data());
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const size_t c = (y / 2) * chromaWidth + x / 2;
                const auto expected = bt709LimitedToRgb(luma[y * width + x], u[c], v[c]);
                const uint8_t* pixel = &rgba[(size_t{y} * width + x) * 4];
                ASSERT_EQ(pixel[0], expected.r);
                ASSERT_EQ(pixel[1], expected.g);
                ASSERT_EQ(pixel[2], expected.b);
                ASSERT_EQ(pixel[3], 255);
            }
        }
    }
}

} // namespace

namespace {

// Every (Y, U, V) combination through the picture path, against the single-pixel form.
TEST(YuvToRgba, EveryInputAgreesWithThePixelForm) {
    const uint32_t width = 256;
    const uint32_t height = 512; // chroma row = U
    std::vector<uint8_t> luma(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            luma[y * width + x] = static_cast<uint8_t>(x);
        }
    }
    std::vector<uint8_t> u(size_t{width / 2} * (height / 2));
    for (uint32_t row = 0; row < height / 2; ++row) {
        std::fill_n(u.begin() + row * (width / 2), width / 2, static_cast<uint8_t>(row));
    }
    std::vector<uint8_t> v(u.size());
    std::vector<uint8_t> rgba(size_t{width} * height * 4);
    for (uint32_t chromaV = 0; chromaV < 256; ++chromaV) {
        std::fill(v.begin(), v.end(), static_cast<uint8_t>(chromaV));
        const DecodedYuv source{luma.data(), width, u.data(), v.data(), width / 2, 1};
        convertYuv420ToRgba(source, width, height, rgba.data());
        for (uint32_t y = 0; y < height; y += 2) {
            for (uint32_t x = 0; x < width; ++x) {
                const auto expected = bt709LimitedToRgb(static_cast<uint8_t>(x), static_cast<uint8_t>(y / 2),
                                                        static_cast<uint8_t>(chromaV));
                const uint8_t* pixel = &rgba[(size_t{y} * width + x) * 4];
                ASSERT_EQ(pixel[0], expected.r) << x << "," << y / 2 << "," << chromaV;
                ASSERT_EQ(pixel[1], expected.g) << x << "," << y / 2 << "," << chromaV;
                ASSERT_EQ(pixel[2], expected.b) << x << "," << y / 2 << "," << chromaV;
                ASSERT_EQ(pixel[3], 255);
            }
        }
    }
}

} // namespace
