// Stereo 16-bit linear-interpolation resampler. State carries over between calls, so packet boundaries
// do not disturb the interpolation; the very first input frame only primes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace koravent::media::audio {

class LinearResampler {
public:
    LinearResampler(uint32_t sourceRate, uint32_t targetRate);

    // Appends the resampled frames of `frames` interleaved stereo frames to `output`.
    void process(const int16_t* stereo, size_t frames, std::vector<int16_t>& output);

private:
    uint32_t sourceRate_;
    uint32_t targetRate_;
    double step_;
    double phase_ = 0.0;
    bool primed_ = false;
    int16_t previousLeft_ = 0;
    int16_t previousRight_ = 0;
};

} // namespace koravent::media::audio
