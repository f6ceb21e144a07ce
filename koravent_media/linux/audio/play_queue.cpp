/*
 * Keeps interleaved stereo samples in one vector. Frames are appended at the back and erased from
 * the front when played or when the bound is exceeded. Frames lost to overflow are counted.
 */
#include "play_queue.h"

#include <algorithm>

namespace koravent::media::audio {

PlayQueue::PlayQueue(size_t maxFrames) : maxFrames_(maxFrames) {
    samples_.reserve(15360);
}

void PlayQueue::append(const int16_t* stereo, size_t frames) {
    samples_.insert(samples_.end(), stereo, stereo + frames * 2);
    // Worked example: with a limit of 7680 frames and 8000 queued, the 320 oldest frames are
    // erased and added to dropped_.
    if (this->frames() > maxFrames_) {
        const size_t excess = this->frames() - maxFrames_;
        dropFront(excess);
        dropped_ += excess;
    }
}

void PlayQueue::dropFront(size_t frames) {
    // Clamped to the samples held, so dropping more frames than are queued just empties the queue.
    const size_t samples = std::min(frames * 2, samples_.size());
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples));
}

} // namespace koravent::media::audio
