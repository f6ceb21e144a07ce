// xcb_connect for every X client of the plugin: libXau (used by xcb_connect for the authority file)
// keeps its file name in a static buffer, so connections made at the same time from two threads race.
// Any thread.
#pragma once

#include <xcb/xcb.h>

namespace koravent::media {

// xcb_connect under one process-wide lock.
xcb_connection_t* connectXSerialised(const char* displayName, int* screenNumber);

} // namespace koravent::media
