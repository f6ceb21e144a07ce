// A real X client for the input tests: an override-redirect window over the whole screen, holding
// the keyboard focus, that records the pointer, button and key events it receives. Keys are read as
// an ordinary client reads them: keycode, Shift and Caps Lock state through the keymap it fetched
// after the last MappingNotify.
#pragma once

#include "input/xcb_handle.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace koravent::media::test {

struct RecordedEvent {
    uint8_t type = 0;   // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY, ...
    uint8_t detail = 0; // keycode or button
    int16_t rootX = 0;
    int16_t rootY = 0;
    uint16_t state = 0;
    uint32_t keysym = 0;    // keys: as the client reads it
    char32_t codePoint = 0; // keys: the character it types, 0 for none
};

class XEventRecorder {
public:
    XEventRecorder();
    ~XEventRecorder();
    XEventRecorder(const XEventRecorder&) = delete;
    XEventRecorder& operator=(const XEventRecorder&) = delete;

    bool isReady() const { return isReady_; }
    std::vector<RecordedEvent> events() const;
    void clear();
    // Waits until predicate(events) holds; false after the time-out.
    bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
    // The text typed by the key presses recorded so far.
    std::u32string typedText() const;

private:
    void run();
    void fetchKeymap();
    uint32_t keysymOf(uint8_t keycode, uint16_t state) const;

    XcbConnection connection_;
    xcb_window_t window_ = XCB_NONE;
    bool isReady_ = false;
    uint8_t minKeycode_ = 0;
    uint8_t keysymsPerKeycode_ = 0;
    std::vector<uint32_t> keymap_;
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::atomic<bool> isRunning_{true};
    std::thread thread_;
};

} // namespace koravent::media::test
