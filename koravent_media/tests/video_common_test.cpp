// Table tests of the platform-neutral video logic: caps clamping, output sizes, the bitrate estimator,
// NAL units and key-frame headers, pointer shapes and blending, BT.709 conversion, the encoder.
#include "bgra_to_yuv.h"
#include "bitrate_estimator.h"
#include "c_handle.h"
#include "cursor_shape.h"
#include "h264_encoder.h"
#include "nal_units.h"
#include "video_limits.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace koravent::media;

namespace {

struct CapsCase {
    uint32_t dimension, bitrate, wantDimension, wantBitrate;
};

// The table shows the rules. The dimension is kept within 320..3840, a bitrate of 0 stays 0 as
// unset, and any other bitrate is kept within 1 000 000..40 000 000.
TEST(ViewerCaps, ClampsDimensionAndNonZeroBitrate) {
    const CapsCase cases[] = {
        {100, 0, 320, 0},
        {5000, 50'000'000, 3840, 40'000'000},
        {0, 1, 320, 1'000'000},
        {1920, 2'500'000, 1920, 2'500'000},
        {320, 40'000'000, 320, 40'000'000},
        {3840, 999'999, 3840, 1'000'000},
    };
    for (const auto& c : cases) {
        const auto caps = clampViewerCaps(c.dimension, c.bitrate);
        EXPECT_EQ(caps.maxDimension, c.wantDimension) << c.dimension;
        EXPECT_EQ(caps.bitrate, c.wantBitrate) << c.bitrate;
    }
    // An unset bitrate means 4 Mbit/s; a set one is used as is.
    EXPECT_EQ(effectiveBitrate(0), 4'000'000U);
    EXPECT_EQ(effectiveBitrate(2'500'000), 2'500'000U);
}

struct SizeCase {
    PictureSize source;
    uint32_t limit;
    PictureSize want;
};

// The longer side is scaled down to the limit with the aspect kept and each side truncated to
// even, and a source already within the limit is not enlarged. For 1366 × 768 at 1280, 768 × 1280
// / 1366 = 719.6 becomes 719 and then 718. For 3440 × 1440 at 320, 133.9 becomes 132. Limit 0
// takes 2560 × 1440 to 1280 × 720.
TEST(OutputSize, ScalesTheLongerSideToTheLimitTruncatingToEven) {
    const SizeCase cases[] = {
        {{2560, 1440}, 1920, {1920, 1080}}, {{2560, 1440}, 0, {1280, 720}},
        {{1280, 1024}, 1280, {1280, 1024}}, {{3440, 1440}, 320, {320, 132}},
        {{1366, 768}, 1280, {1280, 718}},   {{1080, 1920}, 960, {540, 960}},
        {{1920, 1080}, 3840, {1920, 1080}}, {{4000, 2}, 320, {4000, 2}}, // a zero side keeps the source
        {{1920, 1080}, 960, {960, 540}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outputSize(c.source, c.limit), c.want) << c.source.width << "x" << c.source.height;
    }
    // Odd sides lose one.
    EXPECT_EQ(evenSize(1367, 769), (PictureSize{1366, 768}));
}

// Runs windows of 2 s in which `sentKbps` were sent; gives the bitrate after each window.
std::vector<uint32_t> runWindows(BitrateEstimator& estimator, uint32_t caps, uint32_t sentKbps,
                                 int32_t receivedKbps, int windows, uint64_t& now, uint64_t& bytes) {
    // bytes grows by kbit/s × ms / 8, so 3000 kbit/s over a 2000 ms window adds 750 000. update
    // sees the cumulative byte count and the time, and the lambda returns receivedKbps whenever
    // update asks for it.
    std::vector<uint32_t> out;
    for (int i = 0; i < windows; ++i) {
        now += 2000;
        bytes += uint64_t{sentKbps} * 2000 / 8;
        estimator.update(now, bytes, caps, [&] { return receivedKbps; });
        out.push_back(estimator.currentKbps());
    }
    return out;
}

TEST(BitrateEstimator, RisesByATenthOfTheCeilingWhileTheViewerKeepsUp) {
    BitrateEstimator estimator;
    uint64_t now = 10'000, bytes = 0;
    // The first call only opens a window. 1999 ms later the 2 s window is still open, so update
    // reports no change.
    EXPECT_FALSE(estimator.update(now, bytes, 0, [] { return 3000; })); // opens the first window
    EXPECT_FALSE(estimator.update(now + 1999, bytes, 0, [] { return 3000; }));
    // First window: unset → ceiling 4000, already at the cap.
    EXPECT_EQ(runWindows(estimator, 0, 3000, 3000, 1, now, bytes), (std::vector<uint32_t>{4000}));
    // Congestion: three quarters each window, floor 800.
    EXPECT_EQ(runWindows(estimator, 0, 3000, 2000, 7, now, bytes),
              (std::vector<uint32_t>{3000, 2250, 1687, 1265, 948, 800, 800}));
    // Recovery: +400 per window up to 4000.
    const auto up = runWindows(estimator, 0, 3000, 3000, 9, now, bytes);
    // Congestion gives 4000 × 0.75 = 3000, then 2250, 1687.5 → 1687, 1265.25 → 1265 and 948.75 →
    // 948; the next 711 is raised to the floor of 800. Recovery adds 400, a tenth of the 4000
    // ceiling, and stops at 4000.
    EXPECT_EQ(up, (std::vector<uint32_t>{1200, 1600, 2000, 2400, 2800, 3200, 3600, 4000, 4000}));
}

// Caps of 2 500 000 set the ceiling to 2500 kbit/s. Sending only 200 kbit/s with nothing received
// leaves the rate alone. Sending 3000 against 100 received cuts it to 2500 × 0.75 = 1875.
TEST(BitrateEstimator, SmallSendsNegativeRatesAndCapsResets) {
    BitrateEstimator estimator;
    uint64_t now = 5000, bytes = 0;
    estimator.update(now, bytes, 2'500'000, [] { return 0; });
    EXPECT_EQ(runWindows(estimator, 2'500'000, 200, 0, 2, now, bytes), (std::vector<uint32_t>{2500, 2500}));
    EXPECT_EQ(runWindows(estimator, 2'500'000, 3000, 100, 1, now, bytes), (std::vector<uint32_t>{1875}));
    EXPECT_EQ(runWindows(estimator, 2'500'000, 3000, 3000, 3, now, bytes),
              (std::vector<uint32_t>{2125, 2375, 2500})); // steps of 250
    // A negative received rate changes nothing.
    EXPECT_EQ(runWindows(estimator, 2'500'000, 3000, -1, 2, now, bytes), (std::vector<uint32_t>{2500, 2500}));
    // After resetBitrate the estimator reports 0 until the next window, which starts again at the
    // ceiling taken from caps.
    estimator.resetBitrate();
    EXPECT_EQ(estimator.currentKbps(), 0U);
    EXPECT_EQ(runWindows(estimator, 1'000'000, 200, 0, 1, now, bytes), (std::vector<uint32_t>{1000}));
    // Ceiling 1000: cap 1000, steps of 100; a hostile huge receive rate does not wrap.
    EXPECT_EQ(runWindows(estimator, 1'000'000, 3000, INT32_MAX, 1, now, bytes),
              (std::vector<uint32_t>{1000}));
}

// The windows are 1000–3000 and 3000–5000 ms. In the second, (1 500 000 − 750 000) × 8 / 2000 =
// 3000 kbit/s were sent against 1000 received, so 4000 drops to 3000 and update returns the change
// with those figures.
TEST(BitrateEstimator, ReportsTheChangeWithItsFigures) {
    BitrateEstimator estimator;
    estimator.update(1000, 0, 0, [] { return 0; });
    estimator.update(3000, 750'000, 0, [] { return 3000; }); // sent 3000 kbit/s
    const auto change = estimator.update(5000, 1'500'000, 0, [] { return 1000; });
    ASSERT_TRUE(change);
    EXPECT_EQ(change->sentKbps, 3000U);
    EXPECT_EQ(change->receivedKbps, 1000);
    EXPECT_EQ(change->bitrateKbps, 3000U);
    EXPECT_EQ(change->ceilingKbps, 4000U);
}

// The ints narrow to bytes, and only values 0..255 are passed.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

// The unit type is the low five bits of the byte after the start code: 0x67 → 7 (SPS), 0x68 → 8
// (PPS) and 0x65 → 5 (IDR slice). A unit's bytes run from that byte to the next start code, so the
// first unit is {0x67, 1, 2}.
TEST(NalUnits, FindsUnitsAfterThreeAndFourByteStartCodes) {
    const auto au = bytesOf({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6});
    const auto units = scanNalUnits(au);
    ASSERT_EQ(units.size(), 3U);
    EXPECT_EQ(units[0].type(), 7);
    EXPECT_EQ(units[0].bytes.size(), 3U);
    EXPECT_EQ(units[1].type(), 8);
    EXPECT_EQ(units[1].bytes.size(), 2U);
    EXPECT_EQ(units[2].type(), 5);
    EXPECT_EQ(units[2].bytes.size(), 4U);
    // Bytes without any start code, and no bytes at all, give no units.
    EXPECT_TRUE(scanNalUnits(bytesOf({1, 2, 3})).empty());
    EXPECT_TRUE(scanNalUnits({}).empty());
}

// A keyframe without SPS/PPS passes unchanged and reports MissingHeader until a fallback header is
// set. After that, the stored header is prepended.
TEST(KeyframeHeaders, KeepsInBandHeadersAndPrependsThemToKeyframesWithout) {
    KeyframeHeaders headers;
    KeyframeHeaders::Outcome outcome{};
    const auto bare = bytesOf({0, 0, 1, 0x65, 9});
    EXPECT_EQ(headers.prepare(bare, true, outcome).size(), bare.size());
    EXPECT_EQ(outcome, KeyframeHeaders::Outcome::MissingHeader);
    headers.setFallbackHeader(bytesOf({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB}));
    auto out = headers.prepare(bare, true, outcome);
    EXPECT_EQ(outcome, KeyframeHeaders::Outcome::HeaderPrepended);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              bytesOf({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 9}));
    // A keyframe carrying its own SPS and PPS comes back as a view of the input itself, with no
    // copy. Its parameter sets replace the stored header, rewritten with four-byte start codes.
    const auto full = bytesOf({0, 0, 1, 0x67, 0xCC, 0, 0, 1, 0x68, 0xDD, 0, 0, 1, 0x65, 7});
    out = headers.prepare(full, true, outcome);
    EXPECT_EQ(outcome, KeyframeHeaders::Outcome::AsIs);
    EXPECT_EQ(out.data(), full.data());
    EXPECT_EQ(headers.header(), bytesOf({0, 0, 0, 1, 0x67, 0xCC, 0, 0, 0, 1, 0x68, 0xDD}));
    // Delta frames pass through at their own size.
    const auto delta = bytesOf({0, 0, 1, 0x41, 1});
    out = headers.prepare(delta, false, outcome);
    EXPECT_EQ(out.size(), delta.size());
}

TEST(CursorShape, MonochromeHalvesTheHeightAndShowsInversionAsMidGrey) {
    // 32 × 64: AND rows 0..31, XOR rows 32..63, pitch 4.
    CursorShapeInfo info{1, 32, 64, 4};
    std::vector<uint8_t> bytes(4 * 64, 0);
    // Mask bits are read most significant first, so 0b1100'0000 covers pixels 0 and 1.
    bytes[0] = 0b1100'0000;      // AND row 0: pixels 0, 1 transparent / inverted
    bytes[32 * 4] = 0b0110'0000; // XOR row 0: pixels 1, 2 set
    const auto image = convertCursorShape(info, bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32U);
    EXPECT_EQ(image->height, 32U);
    auto pixel = [&](uint32_t x) {
        return std::vector<uint8_t>(&image->pixels[x * 4], &image->pixels[x * 4 + 4]);
    };
    EXPECT_EQ(pixel(0), bytesOf({0, 0, 0, 0}));         // AND 1, XOR 0: transparent
    EXPECT_EQ(pixel(1), bytesOf({128, 128, 128, 255})); // AND 1, XOR 1: inversion
    EXPECT_EQ(pixel(2), bytesOf({255, 255, 255, 255})); // AND 0, XOR 1: white
    EXPECT_EQ(pixel(3), bytesOf({0, 0, 0, 255}));       // AND 0, XOR 0: black
}

TEST(CursorShape, ColourKeepsAlphaMaskedColourIsOpaqueShortOrUnknownIsRefused) {
    CursorShapeInfo colour{2, 2, 1, 12}; // pitch longer than the row
    // With pitch 12 and a row of 2 × 4 = 8 bytes, bytes 8..11 are padding and do not appear in the
    // output.
    const auto bytes = bytesOf({1, 2, 3, 40, 5, 6, 7, 0, 9, 9, 9, 9});
    const auto image = convertCursorShape(colour, bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, bytesOf({1, 2, 3, 40, 5, 6, 7, 0}));
    // Type 4 copies the colour but forces alpha to 255.
    CursorShapeInfo masked{4, 2, 1, 8};
    const auto opaque = convertCursorShape(masked, bytes);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->pixels, bytesOf({1, 2, 3, 255, 5, 6, 7, 255}));
    EXPECT_FALSE(convertCursorShape({2, 2, 2, 8}, bytes)); // 12 bytes < 8 × 2... 16
    EXPECT_FALSE(convertCursorShape({3, 1, 1, 4}, bytes)); // unknown type
    EXPECT_FALSE(convertCursorShape({1, 8, 1, 1}, bytes)); // monochrome below 2 rows
    EXPECT_FALSE(convertCursorShape({2, 4, 1, 8}, bytes)); // pitch shorter than the row
}

TEST(CursorShape, BlendsPremultipliedAndClipsAtTheEdges) {
    // A 4 × 4 picture with stride 16, every byte 200.
    std::vector<uint8_t> picture(4 * 4 * 4, 200);
    // (0,0) half-covering blue, (1,0) opaque black, (0,1) opaque colour, (1,1) transparent.
    CursorImage image{2, 2, bytesOf({100, 0, 0, 128, 0, 0, 0, 255, 10, 20, 30, 255, 0, 0, 0, 0})};
    blendCursor(picture, 4, 4, 16, image, 3, -1); // only image (0,1) lands, at (3,0)
    // The picture's fourth byte stays 200: blending writes only the first three bytes of each
    // pixel.
    EXPECT_EQ(std::vector<uint8_t>(&picture[12], &picture[16]), bytesOf({10, 20, 30, 200}));
    // Nothing spills to the left of the drawn pixel.
    EXPECT_EQ(picture[8], 200);
    blendCursor(picture, 4, 4, 16, image, 0, 2);
    const size_t row2 = 2 * 16;
    // The blend is premultiplied: colour plus destination × (255 − alpha) / 255. Since 200 × 127 /
    // 255 = 99.6, the expected 200 shows that the term is rounded, not truncated.
    EXPECT_EQ(picture[row2 + 0], 100 + 100); // 100 + 200 × 127 / 255
    EXPECT_EQ(picture[row2 + 1], 100);
    EXPECT_EQ(std::vector<uint8_t>(&picture[row2 + 4], &picture[row2 + 7]), bytesOf({0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(&picture[row2 + 16], &picture[row2 + 19]), bytesOf({10, 20, 30}));
    EXPECT_EQ(picture[row2 + 20], 200); // transparent
    const auto before = picture;
    // (4, 4) puts the image wholly outside, and (−2, 0) places its columns at x = −2 and −1, so
    // neither call changes anything.
    blendCursor(picture, 4, 4, 16, image, 4, 4); // fully outside
    blendCursor(picture, 4, 4, 16, image, -2, 0);
    EXPECT_EQ(picture, before);
}

// Reference BT.709 limited range in floating point.
void referenceYuv(double r, double g, double b, double& y, double& cb, double& cr) {
    // Takes channel values 0..255. White gives 16 + 219 = 235, and any grey gives Cb = Cr = 128.
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    y = 16 + luma * 219 / 255;
    cb = 128 + (b - luma) / 1.8556 * 224 / 255;
    cr = 128 + (r - luma) / 1.5748 * 224 / 255;
}

TEST(BgraToYuv, MatchesBt709LimitedRangeWithinOneStep) {
    const uint8_t colours[][3] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},   {128, 128, 128},
                                  {255, 255, 255}, {0, 0, 0},   {12, 200, 77}, {250, 3, 130}};
    for (const auto& c : colours) {
        std::vector<uint8_t> bgra;
        // A 4 × 2 picture of one colour with stride 16. Y has stride 4, and U and V each have
        // stride 2 and step 1, as separate planes.
        for (int i = 0; i < 4 * 2; ++i) {
            bgra.insert(bgra.end(), {c[2], c[1], c[0], 255});
        }
        std::vector<uint8_t> y(8), u(2), v(2);
        convertBgraToYuv420(bgra.data(), 16, 4, 2, {y.data(), 4, u.data(), v.data(), 2, 1});
        double ry, rcb, rcr;
        referenceYuv(c[0], c[1], c[2], ry, rcb, rcr);
        // 0.51 allows rounding to the nearest level and nothing more.
        EXPECT_NEAR(y[3], ry, 0.51) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
        EXPECT_NEAR(u[1], rcb, 0.51);
        EXPECT_NEAR(v[1], rcr, 0.51);
        EXPECT_EQ(y[0], bt709LumaLimited(c[0], c[1], c[2]));
        // The chroma helpers take sums over a 2 × 2 block, hence four times each channel.
        EXPECT_EQ(u[0], bt709CbLimited(c[0] * 4U, c[1] * 4U, c[2] * 4U));
        EXPECT_EQ(v[0], bt709CrLimited(c[0] * 4U, c[1] * 4U, c[2] * 4U));
    }
    EXPECT_EQ(bt709LumaLimited(255, 255, 255), 235);
    EXPECT_EQ(bt709LumaLimited(0, 0, 0), 16);
    // 512 and 1020 are four greys of 128 and of 255, and both give neutral chroma 128.
    EXPECT_EQ(bt709CbLimited(512, 512, 512), 128);
    EXPECT_EQ(bt709CrLimited(1020, 1020, 1020), 128);
}

TEST(BgraToYuv, Nv12InterleavesAndChromaIsTheBlockMean) {
    // One 2 × 2 block: red, green, blue, white.
    const auto bgra = bytesOf({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    std::vector<uint8_t> y(4), uv(2);
    // Step 2 with v at uv + 1 writes Cb and Cr interleaved, as NV12 lays them out.
    convertBgraToYuv420(bgra.data(), 8, 2, 2, {y.data(), 2, uv.data(), uv.data() + 1, 2, 2});
    EXPECT_EQ(uv[0], bt709CbLimited(510, 510, 510));
    EXPECT_EQ(uv[1], bt709CrLimited(510, 510, 510));
    EXPECT_EQ(y[3], 235);
}

TEST(BgraToYuv, VectorAndScalarFormsAgreeOnEveryPixelAndWidth) {
    // A fixed seed keeps the random pictures the same on every run.
    std::mt19937 random(1);
    // The widths include one multiple of 16 and several that are not. Each source row carries 8
    // padding bytes beyond its pixels, so the stride must be honoured.
    for (const uint32_t width : {2U, 14U, 16U, 70U, 1922U}) {
        const uint32_t height = 6;
        const uint32_t stride = width * 4 + 8;
        std::vector<uint8_t> bgra(size_t{stride} * height);
        for (auto& byte : bgra) {
            byte = static_cast<uint8_t>(random());
        }
        // uv holds height / 2 rows of width bytes with Cb and Cr alternating; for width 70 that is
        // 3 rows of 70 bytes.
        std::vector<uint8_t> y(size_t{width} * height), u(width / 2 * height / 2), uv(width * height / 2);
        std::vector<uint8_t> v(u.size());
        convertBgraToYuv420(bgra.data(), stride, width, height,
                            {y.data(), width, u.data(), v.data(), width / 2, 1});
        convertBgraToYuv420(bgra.data(), stride, width, height,
                            {y.data(), width, uv.data(), uv.data() + 1, width, 2});
        for (uint32_t row = 0; row < height; ++row) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &bgra[row * stride + x * 4];
                ASSERT_EQ(y[row * width + x], bt709LumaLimited(p[2], p[1], p[0]))
                    << width << " " << x << "," << row;
            }
        }
        for (uint32_t row = 0; row < height / 2; ++row) {
            for (uint32_t x = 0; x < width / 2; ++x) {
                uint32_t sums[3] = {};
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        const uint8_t* p = &bgra[(row * 2 + dy) * stride + (x * 2 + dx) * 4];
                        sums[0] += p[2];
                        sums[1] += p[1];
                        sums[2] += p[0];
                    }
                }
                const size_t i = row * (width / 2) + x;
                // Each chroma sample equals the helpers applied to the sums of its block's four
                // pixels, in planar and interleaved form alike.
                ASSERT_EQ(u[i], bt709CbLimited(sums[0], sums[1], sums[2])) << width << " " << x << "," << row;
                ASSERT_EQ(v[i], bt709CrLimited(sums[0], sums[1], sums[2])) << width << " " << x << "," << row;
                ASSERT_EQ(uv[row * width + x * 2], u[i]);
                ASSERT_EQ(uv[row * width + x * 2 + 1], v[i]);
            }
        }
    }
}

TEST(H264Encoder, KeyframesCarrySpsPpsAndBitrateChangesLive) {
    std::vector<std::pair<std::vector<uint8_t>, bool>> out;
    // 321 × 241 is truncated to 320 × 240. The callback copies each access unit along with its
    // keyframe flag.
    auto encoder = H264Encoder::create(321, 241, 60, 2'000'000, [&](std::span<const uint8_t> au, bool key) {
        out.emplace_back(std::vector<uint8_t>(au.begin(), au.end()), key);
    });
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->width(), 320U);
    EXPECT_EQ(encoder->height(), 240U);
    for (int i = 0; i < 6; ++i) {
        const auto planes = encoder->inputPicture();
        ASSERT_NE(planes.y, nullptr);
        for (uint32_t row = 0; row < 240; ++row) {
            // Luma steps up by one every 8 rows and by 30 per picture, so each picture differs
            // from the last. Cb is 128 and Cr 100 throughout.
            std::memset(planes.y + row * planes.yStride, 40 + i * 30 + int(row / 8), 320);
        }
        for (uint32_t row = 0; row < 120; ++row) {
            std::memset(planes.u + row * planes.uvStride, 128, 160);
            std::memset(planes.v + row * planes.uvStride, 100, 160);
        }
        if (i == 3) {
            encoder->setBitrate(1'000'000);
        }
        // Keyframes are requested for pictures 0 and 4. The bitrate changes between them, at
        // picture 3.
        ASSERT_TRUE(encoder->submit(i == 0 || i == 4));
    }
    EXPECT_EQ(encoder->bitrate(), 1'000'000U);
    ASSERT_EQ(out.size(), 6U); // zero latency: one access unit per picture
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].second, i == 0 || i == 4) << i;
        bool hasSps = false, hasIdr = false;
        for (const auto& unit : scanNalUnits(out[i].first)) {
            hasSps |= unit.type() == kNalSps;
            hasIdr |= unit.type() == 5;
        }
        // SPS and IDR slices appear exactly in the units flagged as keyframes.
        EXPECT_EQ(hasSps, out[i].second) << i;
        EXPECT_EQ(hasIdr, out[i].second) << i;
    }
    // The stream says BT.709 in limited range, so that a decoder converts with the right equations.
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    CAddressHandle<AVCodecContext, avcodec_free_context> context(avcodec_alloc_context3(decoder));
    ASSERT_EQ(avcodec_open2(context.get(), decoder, nullptr), 0);
    CAddressHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
    CAddressHandle<AVFrame, av_frame_free> frame(av_frame_alloc());
    // The packet only points into out[0]; it does not own those bytes.
    packet->data = out[0].first.data();
    packet->size = static_cast<int>(out[0].first.size());
    ASSERT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
    ASSERT_EQ(avcodec_receive_frame(context.get(), frame.get()), 0);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(frame->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(frame->color_trc, AVCOL_TRC_BT709);
    EXPECT_EQ(frame->chroma_location, AVCHROMA_LOC_CENTER);
    // Row 8 of picture 0 was filled with 40 + 0 + 8 / 8 = 41, and Cr was 100. The ±2 allows for
    // coding loss.
    EXPECT_NEAR(frame->data[0][8 * frame->linesize[0] + 5], 41, 2);
    EXPECT_NEAR(frame->data[2][10 * frame->linesize[2] + 5], 100, 2);

    encoder->stop();
    // After stop, submit returns false.
    EXPECT_FALSE(encoder->submit(true));
    // A 1 × 1 picture and an empty callback are both refused.
    EXPECT_FALSE(H264Encoder::create(1, 1, 60, 1'000'000, [](std::span<const uint8_t>, bool) {}));
    EXPECT_FALSE(H264Encoder::create(64, 64, 60, 1'000'000, {}));
}

} // namespace
