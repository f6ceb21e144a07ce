/*
 * Converts audio samples between a device's layout and the wire's interleaved 16-bit stereo, one
 * sample at a time and in whole-frame batches. The per-sample functions handle 32-bit float and
 * 2-, 3- or 4-byte little-endian integers; the batch functions find each frame's left and right
 * samples by channel index and call them.
 */
#include "sample_format.h"

#include <algorithm>
#include <cstring>

namespace koravent::media::audio {

int16_t toWireSample(const uint8_t* sample, const DeviceFormat& format) {
    if (format.isFloat && format.bytesPerSample == 4) {
        float value = 0;
        std::memcpy(&value, sample, sizeof value);
        if (!(value == value)) { // NaN from a misbehaving client is silence, not undefined behaviour
            return 0;
        }
        // Example: 0.5 scales to 16383.5, which the cast truncates to 16383; -2.0 clamps to -1.0
        // and gives -32767, so a float never yields -32768.
        return static_cast<int16_t>(std::clamp(value, -1.0F, 1.0F) * 32767.0F);
    }
    switch (format.bytesPerSample) {
    case 2:
    case 3:
    case 4: {
        // The two most significant bytes of a little-endian sample.
        const size_t top = format.bytesPerSample - 2;
        // Example for the 3-byte sample 56 34 12: top is 1, so bytes 34 and 12 give 0x1234; going
        // through uint16_t keeps the high bit as the sign.
        return static_cast<int16_t>(static_cast<uint16_t>(sample[top] | (sample[top + 1] << 8)));
    }
    default:
        return 0;
    }
}

void fromWireSample(int16_t value, const DeviceFormat& format, uint8_t* sample) {
    const auto bits = static_cast<uint16_t>(value);
    if (format.isFloat && format.bytesPerSample == 4) {
        // Scaled by 1/32768, so -32768 becomes exactly -1.0 and 32767 just under 1.0, unlike the
        // 32767 used when reading floats.
        const float scaled = static_cast<float>(value) * (1.0F / 32768.0F);
        std::memcpy(sample, &scaled, sizeof scaled);
        return;
    }
    switch (format.bytesPerSample) {
    case 2:
    case 3:
    case 4: {
        const size_t top = format.bytesPerSample - 2;
        // The bytes below the top two are zeroed, so a 3-byte sample of 0x1234 is written as 00 34
        // 12.
        std::memset(sample, 0, top);
        sample[top] = static_cast<uint8_t>(bits & 0xFF);
        sample[top + 1] = static_cast<uint8_t>(bits >> 8);
        return;
    }
    default:
        return;
    }
}

void appendWireFrames(const uint8_t* data, size_t frames, const DeviceFormat& format,
                      std::vector<int16_t>& stereo) {
    if (data == nullptr) {
        stereo.insert(stereo.end(), frames * 2, 0);
        return;
    }
    const size_t frameBytes = format.frameBytes();
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = data + i * frameBytes;
        stereo.push_back(toWireSample(frame + format.leftChannel * format.bytesPerSample, format));
        stereo.push_back(toWireSample(frame + format.rightChannel * format.bytesPerSample, format));
    }
}

void writeDeviceFrames(const int16_t* stereo, size_t frames, const DeviceFormat& format, uint8_t* out) {
    const size_t frameBytes = format.frameBytes();
    // Clearing the whole block first is what leaves every channel other than left and right at
    // zero.
    std::memset(out, 0, frames * frameBytes);
    const bool mono = format.leftChannel == format.rightChannel;
    for (size_t i = 0; i < frames; ++i) {
        uint8_t* frame = out + i * frameBytes;
        const int16_t left = stereo[2 * i];
        const int16_t right = stereo[2 * i + 1];
        if (mono) {
            // The sum is taken in int, so 30000 + 30000 cannot overflow; the division truncates
            // toward zero, so -3 and 0 give -1.
            fromWireSample(static_cast<int16_t>((left + right) / 2), format,
                           frame + format.leftChannel * format.bytesPerSample);
        } else {
            fromWireSample(left, format, frame + format.leftChannel * format.bytesPerSample);
            fromWireSample(right, format, frame + format.rightChannel * format.bytesPerSample);
        }
    }
}

} // namespace koravent::media::audio
