// One xcb connection to the X server with the extensions capture needs (MIT-SHM, RandR, DAMAGE,
// XFixes), the RandR monitor list and the pointer. xcb only: a lost server is an error state of the
// connection, never the end of the process. Used by the capture thread only.
#pragma once

#include "c_handle.h"
#include "cursor_shape.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace koravent::media {

struct XMonitor {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool isPrimary = false;
    bool operator==(const XMonitor&) const = default;
};

struct XPointer {
    int32_t x = 0; // root position of the hotspot
    int32_t y = 0;
    uint32_t hotX = 0;
    uint32_t hotY = 0;
    uint32_t serial = 0;
    CursorImage image; // premultiplied BGRA
};

class XDisplay {
public:
    // None when no connection can be made; failedStep and errorCode say what failed.
    static std::unique_ptr<XDisplay> connect(std::string& failedStep, uint32_t& errorCode);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    // 0 while the connection is usable, else xcb's error code.
    int connectionError() const;
    bool hasShm() const { return hasShm_; }
    uint8_t damageEventBase() const { return damageEventBase_; }
    uint8_t randrEventBase() const { return randrEventBase_; }
    uint8_t xfixesEventBase() const { return xfixesEventBase_; }
    bool hasDamage() const { return hasDamage_; }
    // Root pictures come as 32-bit B, G, R, X pixels (depth 24 or 32 in 32 bits per pixel).
    bool hasBgrxPixels() const { return hasBgrxPixels_; }

    // RandR monitors in the server's order (the whole screen when RandR has no monitors).
    std::vector<XMonitor> monitors() const;
    // The primary, else the monitor at (0, 0), else 0.
    static uint32_t primaryIndex(const std::vector<XMonitor>& monitors);
    // The pointer with its image (XFixes); none without XFixes or on an error.
    std::optional<XPointer> pointer(uint32_t knownSerial) const;

private:
    XDisplay() = default;
    bool setUp();

    CHandle<xcb_connection_t, xcb_disconnect> connection_;
    xcb_window_t root_ = 0;
    uint32_t screenWidth_ = 0;
    uint32_t screenHeight_ = 0;
    bool hasShm_ = false;
    bool hasBgrxPixels_ = false;
    bool hasRandrMonitors_ = false;
    bool hasDamage_ = false;
    bool hasXfixes_ = false;
    uint8_t damageEventBase_ = 0;
    uint8_t randrEventBase_ = 0;
    uint8_t xfixesEventBase_ = 0;
};

} // namespace koravent::media
