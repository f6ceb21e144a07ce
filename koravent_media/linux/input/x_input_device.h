// The X display the injector acts on: its own xcb connection with XTest, pointer, buttons and wheel,
// and the keyboard. Buttons pressed here are tracked; releaseAll() lets go of every button and key.
// Not thread-safe: the input thread only.
#pragma once

#include "monitor_layout.h"
#include "wheel_accumulator.h"
#include "x_keyboard.h"
#include "xcb_handle.h"

#include <memory>
#include <set>

namespace koravent::media {

enum class PointerButton : uint8_t { left = 1, middle = 2, right = 3 };

class XInputDevice {
public:
    // None when $DISPLAY cannot be reached or lacks XTest (with isReported, one debug line says which).
    static std::unique_ptr<XInputDevice> open(bool isReported);
    XInputDevice(XcbConnection connection, xcb_screen_t* screen);
    ~XInputDevice();
    XInputDevice(const XInputDevice&) = delete;
    XInputDevice& operator=(const XInputDevice&) = delete;

    bool isBroken() const { return xcb_connection_has_error(connection_.get()) != 0; }
    std::vector<MonitorRect> monitors() const;
    MonitorRect screenRect() const;

    void moveTo(PixelPosition position);
    void button(PointerButton button, bool isDown);
    void wheel(WheelClicks clicks);
    XKeyboard& keyboard() { return keyboard_; }
    // Reads (and drops) the events X sends every client, and restores idle spare keycodes.
    void tick();
    void releaseAll();

private:
    void click(uint8_t button, int count);

    XcbConnection connection_;
    xcb_screen_t* screen_;
    XKeyboard keyboard_;
    std::set<uint8_t> pressedButtons_;
};

} // namespace koravent::media
