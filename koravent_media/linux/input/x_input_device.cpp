#include "x_input_device.h"

#include "../debug_output.h"
#include "randr_monitors.h"

#include <xcb/xtest.h>

#include <cstdlib>

namespace koravent::media {

std::unique_ptr<XInputDevice> XInputDevice::open(bool isReported) {
    int screenNumber = 0;
    XcbConnection connection = connectToDisplay(&screenNumber);
    if (!connection) {
        if (isReported) {
            debugLine("input: X display %s cannot be opened",
                      std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
        }
        return nullptr;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xcb_test_id);
    xcb_screen_t* screen = screenOf(connection.get(), screenNumber);
    if (xtest == nullptr || xtest->present == 0 || screen == nullptr) {
        if (isReported) {
            debugLine("input: the X server offers no XTest extension; input is ignored");
        }
        return nullptr;
    }
    return std::make_unique<XInputDevice>(std::move(connection), screen);
}

XInputDevice::XInputDevice(XcbConnection connection, xcb_screen_t* screen)
    : connection_(std::move(connection)), screen_(screen), keyboard_(connection_.get(), screen->root) {}

XInputDevice::~XInputDevice() {
    if (!isBroken()) {
        releaseAll();
    }
}

std::vector<MonitorRect> XInputDevice::monitors() const {
    return enumerateMonitors(connection_.get(), *screen_);
}

MonitorRect XInputDevice::screenRect() const {
    return {0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true};
}

void XInputDevice::moveTo(PixelPosition position) {
    xcb_test_fake_input(connection_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                        static_cast<int16_t>(position.x), static_cast<int16_t>(position.y), 0);
    xcb_flush(connection_.get());
}

void XInputDevice::button(PointerButton button, bool isDown) {
    const auto number = static_cast<uint8_t>(button);
    if (!isDown && !pressedButtons_.contains(number)) {
        return; // a release of a button not pressed here would act on the host user's button
    }
    xcb_test_fake_input(connection_.get(), isDown ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (isDown) {
        pressedButtons_.insert(number);
    } else {
        pressedButtons_.erase(number);
    }
    xcb_flush(connection_.get());
}

void XInputDevice::click(uint8_t button, int count) {
    for (int i = 0; i < count; ++i) {
        xcb_test_fake_input(connection_.get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_.get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    }
}

void XInputDevice::wheel(WheelClicks clicks) {
    // X wheel buttons: 4 up, 5 down, 6 left, 7 right.
    click(clicks.vertical > 0 ? 4 : 5, std::abs(clicks.vertical));
    click(clicks.horizontal > 0 ? 7 : 6, std::abs(clicks.horizontal));
    xcb_flush(connection_.get());
}

void XInputDevice::tick() {
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
        // Nothing is selected; MappingNotify and errors arrive anyway and must not pile up.
    }
    keyboard_.restoreIdleSpares(XKeyboard::Clock::now());
}

void XInputDevice::releaseAll() {
    for (const uint8_t number : pressedButtons_) {
        xcb_test_fake_input(connection_.get(), XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    }
    pressedButtons_.clear();
    keyboard_.releaseAll();
    // Wait until the server has taken everything, so a stop is complete when it returns.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

} // namespace koravent::media
