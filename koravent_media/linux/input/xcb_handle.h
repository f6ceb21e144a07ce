// xcb owners: replies and errors are malloc'd by libxcb and freed with free(); a connection is closed
// with xcb_disconnect.
#pragma once

#include "c_handle.h"
#include "capture/x_connect.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace koravent::media {

template <typename T> using XcbReply = CHandle<T, std::free>;
using XcbConnection = CHandle<xcb_connection_t, xcb_disconnect>;

// A connection to $DISPLAY, or null when none can be made (an errored connection is closed here).
inline XcbConnection connectToDisplay(int* screenNumber = nullptr) {
    int screen = 0;
    XcbConnection connection(connectXSerialised(nullptr, &screen)); // capture connects at the same time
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
