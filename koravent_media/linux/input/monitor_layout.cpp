#include "monitor_layout.h"

#include <algorithm>
#include <cmath>

namespace koravent::media {
namespace {

int32_t along(int32_t start, int32_t end, double fraction) {
    if (end <= start) {
        return start;
    }
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const double position = std::floor(start + (end - start) * clamped);
    return std::min(static_cast<int32_t>(position), end - 1);
}

} // namespace

std::optional<MonitorRect> chooseMonitor(const std::vector<MonitorRect>& monitors,
                                         std::optional<uint32_t> index) {
    if (monitors.empty()) {
        return std::nullopt;
    }
    if (index) {
        return monitors[*index % monitors.size()];
    }
    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const MonitorRect& m) { return m.isPrimary; });
    if (primary != monitors.end()) {
        return *primary;
    }
    // The first at (0, 0), as the capturer picks it, so the pointer lands on the captured monitor.
    const auto atOrigin = std::find_if(monitors.begin(), monitors.end(),
                                       [](const MonitorRect& m) { return m.left == 0 && m.top == 0; });
    return atOrigin != monitors.end() ? *atOrigin : monitors.front();
}

PixelPosition pixelOnMonitor(const MonitorRect& monitor, double x, double y) {
    return {along(monitor.left, monitor.right, x), along(monitor.top, monitor.bottom, y)};
}

} // namespace koravent::media
