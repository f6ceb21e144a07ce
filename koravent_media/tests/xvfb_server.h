// A private Xvfb for one test (-noreset, no TCP), started and stopped by PID, restartable on the same
// display number; and a painter that draws into its root window over xcb.
#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace video_test {

class XvfbServer {
public:
    enum class Number { AnyFree, Reserved };
    // Starts Xvfb with the given "WxHxD" screen; check isRunning(). AnyFree lets Xvfb pick the lowest free
    // display number. Reserved takes one from a high range keyed by the process id, which other tests
    // (picking low numbers) never take while this one is restarted.
    explicit XvfbServer(std::string screen, Number number = Number::AnyFree);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return pid_ > 0; }
    std::string display() const { return ":" + std::to_string(number_); }
    void stop();
    // Starts again on the same display number.
    bool restart(const std::string& screen);
    // Runs a shell command against this display; its exit code.
    int run(const std::string& command) const;

private:
    bool launch(const std::string& screen, bool useDisplayFd);
    bool isChildAlive();

    pid_t pid_ = -1;
    int number_ = -1;
};

// BGRA colour of a pixel.
using Pattern = std::function<uint32_t(uint32_t x, uint32_t y)>;

class XPainter {
public:
    explicit XPainter(const std::string& display);
    ~XPainter();
    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;

    bool isConnected() const;
    // Draws pattern (given root coordinates) into the rectangle, then waits until the server has it.
    void paint(uint32_t left, uint32_t top, uint32_t width, uint32_t height, const Pattern& pattern);
    // Root window pointer: a solid black square of size × size with its hotspot at (hotX, hotY).
    void setSquarePointer(uint16_t size, uint16_t hotX, uint16_t hotY);
    void movePointer(int16_t x, int16_t y);
    void sync();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t depth_ = 24;
};

} // namespace video_test
