/*
 * Converts interleaved stereo 16-bit audio from one rate to another by linear interpolation
 * between the previous input frame and the current one. A fractional phase advances by
 * sourceRate/targetRate for each output frame. The phase and the last frame persist between
 * process() calls.
 */
#include "linear_resampler.h"

namespace koravent::media::audio {

namespace {

int16_t interpolate(int16_t from, int16_t to, double phase) {
    // Truncation toward zero; the result lies between two 16-bit values, so it always fits.
    return static_cast<int16_t>(from + (to - from) * phase);
}

} // namespace

LinearResampler::LinearResampler(uint32_t sourceRate, uint32_t targetRate)
    : sourceRate_(sourceRate == 0 ? 48000 : sourceRate), targetRate_(targetRate == 0 ? 48000 : targetRate),
      step_(static_cast<double>(sourceRate_) / targetRate_) {}

void LinearResampler::process(const int16_t* stereo, size_t frames, std::vector<int16_t>& output) {
    // Equal rates copy the input straight through and leave the phase state untouched.
    if (sourceRate_ == targetRate_) {
        output.insert(output.end(), stereo, stereo + frames * 2);
        return;
    }
    for (size_t i = 0; i < frames; ++i) {
        const int16_t left = stereo[2 * i];
        const int16_t right = stereo[2 * i + 1];
        // The first frame only records itself; output starts with the second frame.
        if (!primed_) {
            primed_ = true;
            phase_ = 0.0;
        } else {
            // Worked example, 44100 to 48000 (step 0.91875): phases 0 and 0.91875 emit two frames,
            // 1.8375 stops, and 0.8375 carries over. The next frame emits at 0.8375 only, carrying
            // over 0.75625.
            while (phase_ < 1.0) {
                output.push_back(interpolate(previousLeft_, left, phase_));
                output.push_back(interpolate(previousRight_, right, phase_));
                phase_ += step_;
            }
            phase_ -= 1.0;
        }
        previousLeft_ = left;
        previousRight_ = right;
    }
}

} // namespace koravent::media::audio
