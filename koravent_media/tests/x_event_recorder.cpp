/*
 * Makes an X client that records input for tests. The constructor connects, creates a mapped
 * window that covers the screen and takes focus, fetches the keymap, makes a round trip, and then
 * starts run() on a thread. run() drains the events, turns key and pointer events into
 * RecordedEvent entries under mutex_, and refetches the keymap when the mapping changes. Callers
 * read copies of the events through events(), waitFor() and typedText(), and can drop them with
 * clear().
 */
#include "x_event_recorder.h"

#include <poll.h>
#include <xkbcommon/xkbcommon.h>

namespace koravent::media::test {

XEventRecorder::XEventRecorder() {
    int screenNumber = 0;
    connection_ = connectToDisplay(&screenNumber);
    // When the connection fails, isReady_ stays false and no thread starts; the destructor checks
    // joinable() for this case.
    if (!connection_) {
        return;
    }
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t* screen = screenOf(c, screenNumber);
    window_ = xcb_generate_id(c);
    // XCB takes values in ascending order of their mask bits: override-redirect (set to 1) first,
    // then the event mask.
    const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window_);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    fetchKeymap();
    // GetInputFocus is a round trip, so getting a reply means the server has handled the earlier
    // create, map and focus requests.
    XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    isReady_ = sync != nullptr;
    thread_ = std::thread([this] { run(); });
}

XEventRecorder::~XEventRecorder() {
    isRunning_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void XEventRecorder::fetchKeymap() {
    xcb_connection_t* c = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Asks for every keycode from min_keycode to max_keycode, inclusive.
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    if (!reply) {
        return;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    minKeycode_ = setup->min_keycode;
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

uint32_t XEventRecorder::keysymOf(uint8_t keycode, uint16_t state) const {
    // The keymap is a flat table of keysymsPerKeycode_ columns per keycode. Column 0 is used
    // unshifted and column 1 with Shift; for example, with minimum 8 and 4 columns, keycode 38
    // starts at index 120.
    const size_t base = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
    // Keycodes below the minimum, or whose shifted column falls outside the table, give keysym 0.
    if (keycode < minKeycode_ || base + 1 >= keymap_.size()) {
        return 0;
    }
    const uint32_t shifted = keymap_[base + 1];
    // Shift falls back to the unshifted keysym when the key has no shifted one.
    const uint32_t keysym = (state & XCB_MOD_MASK_SHIFT) != 0 && shifted != 0 ? shifted : keymap_[base];
    // The core protocol's Caps Lock rule: a lowercase keysym is read as its uppercase.
    return (state & XCB_MOD_MASK_LOCK) != 0 ? xkb_keysym_to_upper(keysym) : keysym;
}

void XEventRecorder::run() {
    xcb_connection_t* c = connection_.get();
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    while (isRunning_) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            RecordedEvent recorded;
            // Masking with 0x7f clears the high bit that marks events sent by SendEvent, so those
            // events match too.
            recorded.type = event->response_type & 0x7f;
            switch (recorded.type) {
            case XCB_MAPPING_NOTIFY:
                fetchKeymap(); // as Xlib's XRefreshKeyboardMapping does
                // This continue skips recording and moves to the next queued event.
                continue;
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                recorded.detail = key->detail;
                recorded.state = key->state;
                recorded.keysym = keysymOf(key->detail, key->state);
                recorded.codePoint = xkb_keysym_to_utf32(recorded.keysym);
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE:
            case XCB_MOTION_NOTIFY: {
                // Button and motion events share this layout for detail, root position and state.
                const auto* pointer = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
                recorded.detail = pointer->detail;
                recorded.rootX = pointer->root_x;
                recorded.rootY = pointer->root_y;
                recorded.state = pointer->state;
                break;
            }
            default:
                continue;
            }
            const std::lock_guard lock(mutex_);
            events_.push_back(recorded);
        }
        // A broken connection ends the thread; events already recorded stay readable.
        if (xcb_connection_has_error(c) != 0) {
            return;
        }
        ::poll(&descriptor, 1, 10);
    }
}

std::vector<RecordedEvent> XEventRecorder::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

void XEventRecorder::clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
}

bool XEventRecorder::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate(events())) {
            return true;
        }
        // Each check copies the whole event list under the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate(events());
}

std::u32string XEventRecorder::typedText() const {
    std::u32string text;
    for (const RecordedEvent& event : events()) {
        // Releases are skipped, so each keystroke adds its character only once.
        if (event.type == XCB_KEY_PRESS && event.codePoint != 0) {
            text.push_back(event.codePoint);
        }
    }
    return text;
}

} // namespace koravent::media::test
