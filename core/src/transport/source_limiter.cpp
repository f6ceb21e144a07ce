/*
 * Keeps a token bucket per source address. A new source starts with burst tokens, each allowed
 * handshake spends one, and tokens refill at perSecond up to burst. With burst 20 and 10 per
 * second, 20 back-to-back handshakes pass, then about one per 100 ms.
 */
#include "transport/source_limiter.h"

#include <algorithm>
#include <iterator>

namespace koravent::core::transport {

namespace {
constexpr std::size_t kMaxTrackedSources = 4096;
}

bool SourceLimiter::allow(const asio::ip::address& source, Clock::time_point now) {
    auto refill = [&](Bucket& bucket) {
        const std::chrono::duration<double> elapsed = now - bucket.last;
        bucket.tokens = std::min(burst_, bucket.tokens + elapsed.count() * perSecond_);
        bucket.last = now;
    };
    // At 4096 tracked sources, buckets that have refilled to full are dropped, since a new bucket
    // would start full anyway.
    if (buckets_.size() >= kMaxTrackedSources) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            refill(it->second);
            it = it->second.tokens >= burst_ ? buckets_.erase(it) : std::next(it);
        }
    }
    auto [it, isNew] = buckets_.try_emplace(source, Bucket{burst_, now});
    if (!isNew) {
        refill(it->second);
    }
    if (it->second.tokens < 1.0) {
        return false;
    }
    it->second.tokens -= 1.0;
    return true;
}

} // namespace koravent::core::transport
