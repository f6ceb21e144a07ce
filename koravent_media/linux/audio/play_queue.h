// The player's queue of stereo 16-bit frames at the device rate, bounded so that latency cannot grow
// without limit when audio arrives faster than the device plays it: the oldest frames are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace koravent::media::audio {

class PlayQueue {
public:
    explicit PlayQueue(size_t maxFrames);

    void append(const int16_t* stereo, size_t frames);
    size_t frames() const { return samples_.size() / 2; }
    const int16_t* data() const { return samples_.data(); }
    void dropFront(size_t frames);
    size_t droppedFrames() const { return dropped_; }
    size_t maxFrames() const { return maxFrames_; }

private:
    size_t maxFrames_;
    size_t dropped_ = 0;
    std::vector<int16_t> samples_;
};

} // namespace koravent::media::audio
