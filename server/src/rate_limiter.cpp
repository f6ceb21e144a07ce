/*
 * Each bucket refills lazily from the time since its last use, at rate tokens per second up to
 * burst. RateLimiter keeps one bucket per source and creates it full on first use. When the map is
 * at maxSources, it first drops buckets that have refilled completely.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace koravent::rendezvous {

bool TokenBucket::take(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // A now earlier than last_ adds nothing. With rate 0.5, burst 3 and 0.2 tokens, 2 s later
    // there are 1.2 tokens, and a take leaves 0.2.
    tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_);
    last_ = now;
    if (tokens_ < 1.0) {
        return false;
    }
    tokens_ -= 1.0;
    return true;
}

bool TokenBucket::isFull(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    return tokens_ + elapsed * rate_ >= burst_;
}

bool TokenBucket::hasToken(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    return std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_) >= 1.0;
}

bool RateLimiter::hasToken(const std::string& source, Clock::time_point now) const {
    auto it = buckets_.find(source);
    // A source without a bucket would get a full one, so only burst decides the answer.
    return it == buckets_.end() ? burst_ >= 1.0 : it->second.hasToken(now);
}

bool RateLimiter::allow(const std::string& source, Clock::time_point now) {
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxSources_) {
            prune(now);
            if (buckets_.size() >= maxSources_) {
                return false; // too many sources at once: refuse rather than grow without bound
            }
        }
        it = buckets_.emplace(source, TokenBucket(rate_, burst_, now)).first;
    }
    return it->second.take(now);
}

void RateLimiter::prune(Clock::time_point now) {
    // A full bucket holds no history worth keeping.
    std::erase_if(buckets_, [now](const auto& entry) { return entry.second.isFull(now); });
}

} // namespace koravent::rendezvous
