#include "wheel_accumulator.h"

#include <algorithm>
#include <cmath>

namespace koravent::media {
namespace {

// Adds delta wheel units to remainder and takes out the whole clicks.
int takeClicks(double& remainder, double deltaUnits) {
    if (!std::isfinite(deltaUnits)) {
        return 0;
    }
    remainder += deltaUnits;
    // The remainder rule works in wheel units (a click is 120 of them), truncated towards zero.
    const double clicks = std::trunc(remainder / WheelAccumulator::kUnitsPerNotch);
    if (clicks == 0.0) {
        return 0;
    }
    remainder -= clicks * WheelAccumulator::kUnitsPerNotch;
    const double limit = WheelAccumulator::kMaxClicksPerEvent;
    return static_cast<int>(std::clamp(clicks, -limit, limit));
}

} // namespace

WheelClicks WheelAccumulator::add(double x, double y) {
    constexpr double kUnitsPerLine = kUnitsPerNotch / kLinesPerNotch;
    WheelClicks clicks;
    clicks.vertical = takeClicks(verticalUnits_, y * kUnitsPerLine);
    clicks.horizontal = takeClicks(horizontalUnits_, -x * kUnitsPerLine);
    return clicks;
}

} // namespace koravent::media
