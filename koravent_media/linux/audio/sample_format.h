// A playback device's sample layout and the conversions between it and the wire's 16-bit stereo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace koravent::media::audio {

inline constexpr uint32_t kWireRate = 48000;
inline constexpr size_t kWireBlockSamples = 1920; // 20 ms of interleaved stereo

struct DeviceFormat {
    uint32_t channels = 2;
    uint32_t rate = kWireRate;
    uint32_t bytesPerSample = 2; // little-endian integers of this width, or 32-bit float
    bool isFloat = false;
    // Where the front left and right samples sit in a frame (the same index on a mono device).
    uint32_t leftChannel = 0;
    uint32_t rightChannel = 1;

    size_t frameBytes() const { return static_cast<size_t>(channels) * bytesPerSample; }
};

// One device sample as a 16-bit value (float clamped and scaled by 32,767; integers keep their top 16
// bits; other widths give 0).
int16_t toWireSample(const uint8_t* sample, const DeviceFormat& format);
// Writes one 16-bit value as a device sample; other widths are left as they are.
void fromWireSample(int16_t value, const DeviceFormat& format, uint8_t* sample);

// Appends `frames` device frames as stereo (left, right) to `stereo`; null data is silence.
void appendWireFrames(const uint8_t* data, size_t frames, const DeviceFormat& format,
                      std::vector<int16_t>& stereo);
// Writes `frames` stereo frames as device frames: left and right on their channels, every other
// channel zero; a mono device gets the mean of both.
void writeDeviceFrames(const int16_t* stereo, size_t frames, const DeviceFormat& format, uint8_t* out);

} // namespace koravent::media::audio
