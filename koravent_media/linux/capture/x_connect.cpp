/*
 * Runs xcb_connect under one process-wide mutex, so concurrent callers connect one at a time.
 */
#include "x_connect.h"

#include <mutex>

namespace koravent::media {

xcb_connection_t* connectXSerialised(const char* displayName, int* screenNumber) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    return xcb_connect(displayName, screenNumber);
}

} // namespace koravent::media
