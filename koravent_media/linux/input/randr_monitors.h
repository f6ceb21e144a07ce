// RandR monitor enumeration over xcb, in the server's monitor order (as the capturer counts them).
#pragma once

#include "monitor_layout.h"

#include <xcb/xcb.h>

#include <vector>

namespace koravent::media {

// The active RandR monitors of the screen; when RandR has none (or is missing), the whole screen as
// one monitor.
std::vector<MonitorRect> enumerateMonitors(xcb_connection_t* connection, const xcb_screen_t& screen);

} // namespace koravent::media
