// RAII for xcb: replies and errors are malloc'd by libxcb and freed with free(); the connection is
// closed with xcb_disconnect.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace koravent::media {

struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// A connection to $DISPLAY, or null when none can be made (an errored connection is closed here).
inline XcbConnection connectToDisplay(int* screenNumber = nullptr) {
    int screen = 0;
    XcbConnection connection(xcb_connect(nullptr, &screen));
    if (connection && xcb_connection_has_error(connection.get()) != 0) {
        connection.reset();
    }
    if (screenNumber != nullptr) {
        *screenNumber = screen;
    }
    return connection;
}

// The root screen of the connection's default screen number.
inline xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    return it.rem > 0 ? it.data : nullptr;
}

} // namespace koravent::media
