#include "randr_monitors.h"

#include "xcb_handle.h"

#include <xcb/randr.h>

namespace koravent::media {

std::vector<MonitorRect> enumerateMonitors(xcb_connection_t* connection, const xcb_screen_t& screen) {
    std::vector<MonitorRect> monitors;
    // A request to a missing extension would close the connection.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    XcbReply<xcb_randr_get_monitors_reply_t> reply;
    if (randr != nullptr && randr->present != 0) {
        reply.reset(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, screen.root, 1), nullptr));
    }
    if (randr != nullptr && randr->present != 0 && reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t& info = *it.data;
            if (info.width == 0 || info.height == 0) {
                continue;
            }
            monitors.push_back(
                {info.x, info.y, info.x + info.width, info.y + info.height, info.primary != 0});
        }
    }
    if (monitors.empty()) {
        monitors.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels, true});
    }
    return monitors;
}

} // namespace koravent::media
