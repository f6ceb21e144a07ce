// Monitors on the X screen, in RandR monitor order (the capturer counts them the same way), and the
// mapping of the viewer's pointer fractions onto them. Pure logic; enumeration is in randr_monitors.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace koravent::media {

struct MonitorRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // exclusive
    int32_t bottom = 0; // exclusive
    bool isPrimary = false;
};

// With an index: the monitor at index modulo the count. Without: the RandR primary, else the first
// monitor whose rectangle starts at (0, 0) (the capturer's choice), else the first. None when there are no
// monitors.
std::optional<MonitorRect> chooseMonitor(const std::vector<MonitorRect>& monitors,
                                         std::optional<uint32_t> index);

struct PixelPosition {
    int32_t x = 0;
    int32_t y = 0;
};

// The pixel at fraction (x, y) of the monitor, kept on the monitor: 1.0 is its last pixel, not the
// first one of its neighbour; NaN counts as 0.
PixelPosition pixelOnMonitor(const MonitorRect& monitor, double x, double y);

} // namespace koravent::media
