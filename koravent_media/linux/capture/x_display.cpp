#include "x_display.h"

#include "x_connect.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace koravent::media {

namespace {

template <typename T> using Reply = CHandle<T, free>;

const xcb_query_extension_reply_t* extension(xcb_connection_t* connection, xcb_extension_t* id) {
    const auto* data = xcb_get_extension_data(connection, id);
    return data != nullptr && data->present != 0 ? data : nullptr;
}

} // namespace

XDisplay::~XDisplay() = default;

std::unique_ptr<XDisplay> XDisplay::connect(std::string& failedStep, uint32_t& errorCode) {
    std::unique_ptr<XDisplay> display(new XDisplay());
    int screenNumber = 0;
    display->connection_.reset(connectXSerialised(nullptr, &screenNumber));
    const int error = xcb_connection_has_error(display->connection_.get());
    if (error != 0) {
        failedStep = "xcb_connect";
        errorCode = static_cast<uint32_t>(error);
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(display->connection_.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        failedStep = "xcb_setup_roots";
        errorCode = 0;
        return nullptr;
    }
    display->root_ = screens.data->root;
    const auto* setup = xcb_get_setup(display->connection_.get());
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screens.data->root_depth) {
            display->hasBgrxPixels_ = formats.data->bits_per_pixel == 32 && screens.data->root_depth >= 24 &&
                                      setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        }
    }
    display->screenWidth_ = screens.data->width_in_pixels;
    display->screenHeight_ = screens.data->height_in_pixels;
    if (!display->setUp()) {
        failedStep = "xcb_query_extension";
        errorCode = static_cast<uint32_t>(xcb_connection_has_error(display->connection_.get()));
        return nullptr;
    }
    return display;
}

bool XDisplay::setUp() {
    xcb_connection_t* c = connection_.get();
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    if (extension(c, &xcb_shm_id) != nullptr) {
        const Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        hasShm_ = version != nullptr;
    }
    if (const auto* randr = extension(c, &xcb_randr_id)) {
        const Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        hasRandrMonitors_ = version != nullptr && (version->major_version > 1 || version->minor_version >= 5);
        randrEventBase_ = randr->first_event;
        xcb_randr_select_input(c, root_,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    if (const auto* damage = extension(c, &xcb_damage_id)) {
        const Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        hasDamage_ = version != nullptr;
        damageEventBase_ = damage->first_event;
    }
    if (const auto* xfixes = extension(c, &xcb_xfixes_id)) {
        const Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        hasXfixes_ = version != nullptr;
        xfixesEventBase_ = xfixes->first_event;
    }
    return xcb_connection_has_error(c) == 0;
}

int XDisplay::connectionError() const {
    return xcb_connection_has_error(connection_.get());
}

std::vector<XMonitor> XDisplay::monitors() const {
    std::vector<XMonitor> list;
    xcb_connection_t* c = connection_.get();
    if (hasRandrMonitors_) {
        const Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
        if (reply != nullptr) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const auto& info = *it.data;
                if (info.width > 0 && info.height > 0) {
                    list.push_back({info.x, info.y, info.width, info.height, info.primary != 0});
                }
            }
        }
    }
    if (list.empty() && connectionError() == 0) {
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
        if (geometry != nullptr) {
            list.push_back({0, 0, geometry->width, geometry->height, true});
        }
    }
    return list;
}

uint32_t XDisplay::primaryIndex(const std::vector<XMonitor>& monitors) {
    for (uint32_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].isPrimary) {
            return i;
        }
    }
    for (uint32_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].x == 0 && monitors[i].y == 0) {
            return i;
        }
    }
    return 0;
}

std::optional<XPointer> XDisplay::pointer(uint32_t knownSerial) const {
    if (!hasXfixes_) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_.get();
    const Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (reply == nullptr) {
        return std::nullopt;
    }
    XPointer pointer{reply->x, reply->y, reply->xhot, reply->yhot, reply->cursor_serial, {}};
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    if (reply->cursor_serial != knownSerial && length >= int{reply->width} * reply->height) {
        // Premultiplied ARGB words: on this little-endian machine their bytes are B, G, R, A.
        const auto* words = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        const CursorShapeInfo info{static_cast<uint32_t>(CursorShapeType::Color), reply->width, reply->height,
                                   uint32_t{reply->width} * 4};
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(words),
                                             static_cast<size_t>(length) * 4);
        if (auto image = convertCursorShape(info, bytes)) {
            pointer.image = std::move(*image);
        }
    }
    return pointer;
}

} // namespace koravent::media
