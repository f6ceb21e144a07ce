// The OS-neutral audio rules: the linear resampler, the sample conversions to and from the wire's
// 16-bit stereo, the channel placement and the play queue's bound.
#include "audio/linear_resampler.h"
#include "audio/play_queue.h"
#include "audio/sample_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace koravent::media::audio {
namespace {

// Input is interleaved stereo, so the frame count is half the sample count; {1, 2, 3, 4} is two
// frames.
std::vector<int16_t> resample(LinearResampler& resampler, const std::vector<int16_t>& stereo) {
    std::vector<int16_t> out;
    resampler.process(stereo.data(), stereo.size() / 2, out);
    return out;
}

// One table row: the source and target rates, interleaved stereo input and the exact interleaved
// output expected.
struct ResampleCase {
    const char* name;
    uint32_t source;
    uint32_t target;
    std::vector<int16_t> input;
    std::vector<int16_t> expected;
};

TEST(AudioLogic, ResamplerTable) {
    // In the doubling row the left channel runs 0, 100, 200 in and 0, 50, 100, 150 out. In the
    // extremes row, the midpoints (-32768 + 32767) / 2 and (32767 - 32768) / 2 are both -0.5,
    // which truncates to 0. In the truncation row, 1.5 and -1.5 become 1 and -1, not 1 and -2.
    const std::vector<ResampleCase> cases = {
        {"same rate passes through, first frame included", 48000, 48000, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"first frame only primes", 24000, 48000, {100, -100}, {}},
        {"doubling interpolates halfway",
         24000,
         48000,
         {0, 0, 100, -100, 200, -200},
         {0, 0, 50, -50, 100, -100, 150, -150}},
        {"halving keeps every other frame",
         96000,
         48000,
         {0, 0, 10, 10, 20, 20, 30, 30, 40, 40},
         {0, 0, 20, 20}},
        {"truncation toward zero", 48000, 96000, {0, 0, 3, -3}, {0, 0, 1, -1}},
        {"extremes stay in range", 24000, 48000, {-32768, 32767, 32767, -32768}, {-32768, 32767, 0, 0}},
        {"zero rate is read as 48 kHz", 0, 48000, {5, 6}, {5, 6}},
    };
    // A fresh resampler for each row, so no state carries between cases.
    for (const auto& c : cases) {
        LinearResampler resampler(c.source, c.target);
        EXPECT_EQ(resample(resampler, c.input), c.expected) << c.name;
    }
}

TEST(AudioLogic, ResamplerStateCarriesAcrossCalls) {
    // 44.1 -> 48 kHz in one call and in many small ones gives the same frames.
    std::vector<int16_t> input;
    for (int i = 0; i < 4410; ++i) {
        const auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
        input.push_back(v);
        input.push_back(static_cast<int16_t>(-v));
    }
    LinearResampler whole(44100, 48000);
    const auto expected = resample(whole, input);
    LinearResampler pieces(44100, 48000);
    std::vector<int16_t> out;
    // Chunks of 37 frames don't divide 4410, so the last call gets 4410 − 119 × 37 = 7 frames, and
    // state must carry across uneven boundaries.
    for (size_t at = 0; at < input.size(); at += 2 * 37) {
        const size_t frames = std::min<size_t>(37, (input.size() - at) / 2);
        pieces.process(input.data() + at, frames, out);
    }
    EXPECT_EQ(out, expected);
    // 100 ms at 48 kHz is 4800 frames; the tolerance of 2 allows a frame or so at either end.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 4800.0, 2.0) << "100 ms stays 100 ms";
}

// Builds a format with left on channel 0 and right on channel 1, or both on channel 0 for mono.
DeviceFormat formatOf(uint32_t bytes, bool isFloat, uint32_t channels = 1) {
    DeviceFormat f;
    f.bytesPerSample = bytes;
    f.isFloat = isFloat;
    f.channels = channels;
    f.leftChannel = 0;
    f.rightChannel = channels > 1 ? 1 : 0;
    return f;
}

struct ToWireCase {
    const char* name;
    DeviceFormat format;
    std::vector<uint8_t> bytes;
    int16_t expected;
};

// The float's native byte layout, as a device buffer would hold it.
std::vector<uint8_t> floatBytes(float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

TEST(AudioLogic, ToWireSampleTable) {
    // The 24-bit row drops the low byte FF of FF 34 12, and the 32-bit row keeps the upper half
    // FFFE, which is -2. Clamping -3.0 gives -32767, not -32768.
    const std::vector<ToWireCase> cases = {
        {"float 0.5", formatOf(4, true), floatBytes(0.5F), 16383},
        {"float -0.5", formatOf(4, true), floatBytes(-0.5F), -16383},
        {"float above 1 clamps", formatOf(4, true), floatBytes(3.0F), 32767},
        {"float below -1 clamps", formatOf(4, true), floatBytes(-3.0F), -32767},
        {"float NaN is silence", formatOf(4, true), floatBytes(std::nanf("")), 0},
        {"16-bit unchanged", formatOf(2, false), {0x34, 0x12}, 0x1234},
        {"16-bit negative", formatOf(2, false), {0x00, 0x80}, -32768},
        {"24-bit top two bytes", formatOf(3, false), {0xFF, 0x34, 0x12}, 0x1234},
        {"32-bit upper half", formatOf(4, false), {0xFF, 0xFF, 0xFE, 0xFF}, -2},
        {"8-bit gives 0", formatOf(1, false), {0x7F}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWireSample(c.bytes.data(), c.format), c.expected) << c.name;
    }
}

struct FromWireCase {
    const char* name;
    DeviceFormat format;
    int16_t value;
    std::vector<uint8_t> expected;
};

TEST(AudioLogic, FromWireSampleTable) {
    // -16384 becomes exactly -0.5, which is -16384 / 32768. The 24-bit row writes a zero low byte
    // before the 16-bit value.
    const std::vector<FromWireCase> cases = {
        {"float", formatOf(4, true), -16384, floatBytes(-0.5F)},
        {"16-bit", formatOf(2, false), 0x1234, {0x34, 0x12}},
        {"24-bit: 0, low, high", formatOf(3, false), 0x1234, {0x00, 0x34, 0x12}},
        {"32-bit shifted by 16", formatOf(4, false), -2, {0x00, 0x00, 0xFE, 0xFF}},
        {"8-bit left alone", formatOf(1, false), 0x1234, {0xAA}},
    };
    for (const auto& c : cases) {
        // Pre-filled with 0xAA so any byte the conversion leaves alone stays visible, as the 8-bit
        // row expects.
        std::vector<uint8_t> out(c.expected.size(), 0xAA);
        fromWireSample(c.value, c.format, out.data());
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(AudioLogic, CaptureChannelPlacement) {
    // Mono: both channels carry the one sample.
    const std::vector<int16_t> mono = {100, -200};
    std::vector<int16_t> stereo;
    // Two frames of one 16-bit channel become two stereo frames.
    appendWireFrames(reinterpret_cast<const uint8_t*>(mono.data()), 2, formatOf(2, false, 1), stereo);
    EXPECT_EQ(stereo, (std::vector<int16_t>{100, 100, -200, -200}));

    // Six channels with front left and right at 0 and 3 (as PulseAudio's AIFF order has them).
    DeviceFormat six = formatOf(2, false, 6);
    six.leftChannel = 0;
    // Right is read from channel 3, so the frame {1, 2, 3, 4, 5, 6} yields the pair {1, 4}.
    six.rightChannel = 3;
    const std::vector<int16_t> frame = {1, 2, 3, 4, 5, 6};
    stereo.clear();
    appendWireFrames(reinterpret_cast<const uint8_t*>(frame.data()), 1, six, stereo);
    EXPECT_EQ(stereo, (std::vector<int16_t>{1, 4}));

    stereo.clear();
    // A null source stands for a gap: three frames become six zero samples.
    appendWireFrames(nullptr, 3, six, stereo);
    EXPECT_EQ(stereo, std::vector<int16_t>(6, 0)) << "a hole is silence";
}

TEST(AudioLogic, PlaybackChannelPlacement) {
    DeviceFormat six = formatOf(2, false, 6);
    six.leftChannel = 0;
    six.rightChannel = 1;
    const std::vector<int16_t> stereo = {1000, -1000, 7, 8};
    // Filled with 99 so untouched samples would show. The four extra channels come out as 0, so
    // every device channel is written.
    std::vector<int16_t> out(12, 99);
    writeDeviceFrames(stereo.data(), 2, six, reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out, (std::vector<int16_t>{1000, -1000, 0, 0, 0, 0, 7, 8, 0, 0, 0, 0}));

    std::vector<int16_t> mono(2, 99);
    writeDeviceFrames(stereo.data(), 2, formatOf(2, false, 1), reinterpret_cast<uint8_t*>(mono.data()));
    // The mean of 1000 and -1000 is 0, and the mean of 7 and 8 is 7.5, truncated to 7.
    EXPECT_EQ(mono, (std::vector<int16_t>{0, 7})) << "a mono device plays the mean of both";
}

TEST(AudioLogic, PlayQueueDropsTheOldestBeyondItsBound) {
    // With a bound of 4 frames, appending 3 + 3 drops the two oldest (1,1 and 2,2), leaving frames
    // 3 to 6.
    PlayQueue queue(4);
    const std::vector<int16_t> a = {1, 1, 2, 2, 3, 3};
    queue.append(a.data(), 3);
    EXPECT_EQ(queue.frames(), 3U);
    const std::vector<int16_t> b = {4, 4, 5, 5, 6, 6};
    queue.append(b.data(), 3);
    ASSERT_EQ(queue.frames(), 4U);
    EXPECT_EQ(queue.droppedFrames(), 2U);
    EXPECT_EQ(std::vector<int16_t>(queue.data(), queue.data() + 8),
              (std::vector<int16_t>{3, 3, 4, 4, 5, 5, 6, 6}));
    // dropFront(3) leaves frame 6 alone; the later request for 5 with only one frame left empties
    // the queue.
    queue.dropFront(3);
    EXPECT_EQ(queue.frames(), 1U);
    EXPECT_EQ(queue.data()[0], 6);
    queue.dropFront(5);
    EXPECT_EQ(queue.frames(), 0U);
}

} // namespace
} // namespace koravent::media::audio
