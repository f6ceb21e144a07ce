/*
 * Measures the sent rate over fixed windows. It lowers the encoder target by a quarter when the
 * viewer receives under 75% of that rate, and otherwise raises it by a tenth of the ceiling (at
 * least 100 kbps), always kept between floor and ceiling.
 */
#include "bitrate_estimator.h"

#include "video_limits.h"

#include <algorithm>

namespace koravent::media {

bool BitrateEstimator::closeWindow(uint64_t nowMs, uint64_t bytesSent) {
    if (windowStartMs_ == 0) {
        windowStartMs_ = nowMs;
        windowBytes_ = bytesSent;
        return false;
    }
    if (nowMs - windowStartMs_ < kWindowMs) {
        return false;
    }
    const auto elapsedMs = static_cast<uint32_t>(nowMs - windowStartMs_);
    // bytes × 8 / ms is kbit/s: 500000 bytes over 2000 ms give 2000.
    const uint64_t sent = elapsedMs == 0 ? 0 : (bytesSent - windowBytes_) * 8 / elapsedMs;
    lastSentKbps_ = static_cast<uint32_t>(std::min<uint64_t>(sent, UINT32_MAX));
    windowStartMs_ = nowMs;
    windowBytes_ = bytesSent;
    return true;
}

std::optional<BitrateEstimator::Change> BitrateEstimator::decide(int32_t receivedKbps, uint32_t capsBitrate) {
    if (receivedKbps < 0) {
        return std::nullopt;
    }
    const uint32_t ceiling = effectiveBitrate(capsBitrate) / 1000;
    if (currentKbps_ == 0) {
        currentKbps_ = ceiling;
    }
    const uint32_t cap = std::max(ceiling, kFloorKbps);
    // Clamps the current target into floor..cap. With cap 8000, base 4000 and sent 4000, a
    // received 2900 gives 3000 and a received 3500 gives 4800.
    const uint32_t base = std::min(std::max(currentKbps_ == 0 ? cap : currentKbps_, kFloorKbps), cap);
    uint32_t next = base;
    // Below 300 kbps sent, the received rate is ignored, so only the clamp can change the target.
    if (lastSentKbps_ >= kActiveSentKbps) {
        // 64-bit products: a hostile receiver rate must not wrap the comparison.
        if (static_cast<int64_t>(receivedKbps) * 100 < static_cast<int64_t>(lastSentKbps_) * 75) {
            next = std::max(base * 3 / 4, kFloorKbps);
        } else {
            next = std::min(base + std::max(cap / 10, 100U), cap);
        }
    }
    if (next == currentKbps_) {
        return std::nullopt;
    }
    currentKbps_ = next;
    return Change{lastSentKbps_, receivedKbps, next, ceiling};
}

} // namespace koravent::media
