// Takes the pictures of one monitor: MIT-SHM GetImage into a shared segment, plain GetImage where the
// server refuses shared memory; XDAMAGE says when the screen changed. The picture is BGRX with rows of
// width × 4 bytes and stays valid until the next grab. Used by the capture thread only.
#pragma once

#include "x_display.h"

#include <xcb/damage.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace koravent::media {

class XMonitorGrabber {
public:
    enum class Wait { Timeout, Changed, AccessLost, ConnectionLost };

    // None on failure; failedStep and errorCode (the X error or xcb code) say why.
    static std::unique_ptr<XMonitorGrabber> create(XDisplay& display, const XMonitor& monitor,
                                                   std::string& failedStep, uint32_t& errorCode);
    ~XMonitorGrabber();
    XMonitorGrabber(const XMonitorGrabber&) = delete;
    XMonitorGrabber& operator=(const XMonitorGrabber&) = delete;

    // Waits up to timeout for the monitor's picture to change; a new grabber reports one change at once.
    // Changes closer than the minimum interval are gathered into one.
    Wait waitForChange(std::chrono::milliseconds timeout);
    // The next wait reports a change, so that a new pipeline starts from a fresh picture.
    void requestPicture() { isDamaged_ = true; }
    // Reads the monitor's current picture; false on an error (errorCode set).
    bool grab(uint32_t& errorCode);

    const XMonitor& monitor() const { return monitor_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return width_ * 4; }
    std::span<uint8_t> pixels() { return pixels_; }
    bool usesSharedMemory() const { return shmAddress_ != nullptr; }

private:
    XMonitorGrabber(XDisplay& display, const XMonitor& monitor);
    bool attachSharedMemory();
    void detachSharedMemory();
    Wait drainEvents();
    bool isOnMonitor(const xcb_rectangle_t& area) const;

    XDisplay& display_;
    XMonitor monitor_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_shm_seg_t segment_ = 0;
    int shmId_ = -1;
    uint8_t* shmAddress_ = nullptr;
    std::vector<uint8_t> ownPixels_; // GetImage fallback
    std::span<uint8_t> pixels_;
    bool isDamaged_ = true;
    std::chrono::steady_clock::time_point lastChange_{};
};

} // namespace koravent::media
