// Keys and text on an X display through XTest. Wire keys look their keysym up in the current keymap
// (level 1 of the active XKB group); a keysym the keymap lacks at level 1, and every code point of a text, is
// put on a spare keycode (one with no keysyms) at both levels, so Shift held by the viewer does not change
// it. The spare mapping is restored once the keycode has been idle for kSpareIdle (typed keys are interpreted
// by clients against the keymap they fetch after the mapping change, so an immediate restore could
// race them), and always on releaseAll(). Keys pressed here are tracked; releaseAll() releases them.
// Clients upper-case keysyms while Caps Lock is on, so a text is typed with Caps Lock switched off
// for its duration.
// Not thread-safe: the input thread only.
#pragma once

#include "key_table.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace koravent::media {

class XKeyboard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSpareIdle{500};

    XKeyboard(xcb_connection_t* connection, xcb_window_t root);

    void key(uint32_t wireCode, const KeyTarget& target, bool isDown);
    // Types each code point (press and release), in order, without other input in between; gives up
    // early when isRunning turns false, so a long text never holds up stopping.
    void typeText(std::u32string_view text, const std::atomic<bool>& isRunning);
    // Restores spare keycodes idle for kSpareIdle.
    void restoreIdleSpares(Clock::time_point now);
    // Releases every key pressed here and restores every spare keycode.
    void releaseAll();

    static uint32_t keysymForCodePoint(char32_t codePoint);

private:
    struct Keymap {
        uint8_t minKeycode = 0;
        uint8_t width = 0;
        std::vector<uint32_t> syms;
        uint32_t at(uint8_t keycode, int column) const;
        bool isEmpty(uint8_t keycode) const;
        // Records a mapping change made by us, so one snapshot serves a whole text.
        void set(uint8_t keycode, uint32_t keysym);
        int count() const { return width == 0 ? 0 : static_cast<int>(syms.size() / width); }
    };
    struct Spare {
        uint32_t keysym = 0;
        bool isHeld = false;
        Clock::time_point lastUsed;
    };

    bool fetchKeymap(Keymap& keymap) const;
    // A keycode showing keysym at level 1 in the core map's column, or 0.
    uint8_t findBaseKeycode(const Keymap& keymap, uint32_t keysym, uint8_t preferred, int column = 0) const;
    // The XKB group in effect (0 without XKB).
    int activeGroup() const;
    // A spare keycode bound to keysym, or 0 when none is free.
    uint8_t bindSpare(Keymap& keymap, uint32_t keysym);
    void setMapping(uint8_t keycode, uint8_t width, uint32_t keysym);
    void fake(uint8_t type, uint8_t keycode);
    bool isCapsLockOn() const;

    xcb_connection_t* connection_;
    xcb_window_t root_;
    bool hasXkb_ = false;
    std::map<uint32_t, uint8_t> pressed_; // wire code -> keycode pressed for it
    std::map<uint8_t, Spare> spares_;     // keycodes we have mapped
    uint8_t spareWidth_ = 2;
};

} // namespace koravent::media
