#include "x_keyboard.h"

#include "../debug_output.h"
#include "xcb_handle.h"

#include "xcb_xkb.h"
#include <xcb/xtest.h>

#include <array>
#include <thread>

namespace koravent::media {
namespace {

constexpr uint8_t kLowestSpareKeycode = 9; // 8 is the reserved evdev code, ignored by some clients
constexpr uint8_t kMappingWidth = 2;       // spare keycodes carry their keysym at levels 1 and 2

} // namespace

XKeyboard::XKeyboard(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (xkb != nullptr && xkb->present != 0) {
        XcbReply<xcb_xkb_use_extension_reply_t> reply(
            xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
        hasXkb_ = reply && reply->supported != 0;
    }
}

int XKeyboard::activeGroup() const {
    if (!hasXkb_) {
        return 0;
    }
    XcbReply<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(
        connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return state ? state->group : 0;
}

uint32_t XKeyboard::Keymap::at(uint8_t keycode, int column) const {
    if (keycode < minKeycode || column >= width || keycode - minKeycode >= count()) {
        return 0;
    }
    return syms[static_cast<size_t>(keycode - minKeycode) * width + static_cast<size_t>(column)];
}

bool XKeyboard::Keymap::isEmpty(uint8_t keycode) const {
    for (int column = 0; column < width; ++column) {
        if (at(keycode, column) != 0) {
            return false;
        }
    }
    return keycode >= minKeycode && keycode - minKeycode < count();
}

void XKeyboard::Keymap::set(uint8_t keycode, uint32_t keysym) {
    if (keycode < minKeycode || keycode - minKeycode >= count()) {
        return;
    }
    const size_t base = static_cast<size_t>(keycode - minKeycode) * width;
    for (int column = 0; column < width; ++column) {
        syms[base + static_cast<size_t>(column)] = column < kMappingWidth ? keysym : 0;
    }
}

uint32_t XKeyboard::keysymForCodePoint(char32_t codePoint) {
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0) || codePoint > 0x10ffff ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return 0;
    }
    // Latin-1 keysyms equal their code points; everything else has the Unicode keysym range.
    return codePoint <= 0xff ? static_cast<uint32_t>(codePoint)
                             : 0x01000000u | static_cast<uint32_t>(codePoint);
}

bool XKeyboard::fetchKeymap(Keymap& keymap) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
    if (!reply || reply->keysyms_per_keycode == 0) {
        return false;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    keymap.minKeycode = setup->min_keycode;
    keymap.width = reply->keysyms_per_keycode;
    keymap.syms.assign(syms, syms + length);
    return true;
}

uint8_t XKeyboard::findBaseKeycode(const Keymap& keymap, uint32_t keysym, uint8_t preferred,
                                   int column) const {
    if (keymap.at(preferred, column) == keysym && !spares_.contains(preferred)) {
        return preferred;
    }
    for (int index = 0; index < keymap.count(); ++index) {
        const auto keycode = static_cast<uint8_t>(keymap.minKeycode + index);
        if (keymap.at(keycode, column) == keysym && !spares_.contains(keycode)) {
            return keycode;
        }
    }
    return 0;
}

void XKeyboard::setMapping(uint8_t keycode, uint8_t width, uint32_t keysym) {
    std::array<xcb_keysym_t, kMappingWidth> syms{};
    if (width > 0) {
        syms.fill(keysym);
    }
    xcb_change_keyboard_mapping(connection_, 1, keycode, kMappingWidth, syms.data());
}

uint8_t XKeyboard::bindSpare(Keymap& keymap, uint32_t keysym) {
    const Clock::time_point now = Clock::now();
    for (auto& [keycode, spare] : spares_) {
        if (spare.keysym == keysym && keymap.at(keycode, 0) == keysym) {
            spare.lastUsed = now;
            return keycode;
        }
    }
    for (int index = 0; index < keymap.count(); ++index) {
        const auto keycode = static_cast<uint8_t>(keymap.minKeycode + index);
        if (keycode >= kLowestSpareKeycode && keymap.isEmpty(keycode) && !spares_.contains(keycode)) {
            spares_[keycode] = Spare{keysym, false, now};
            setMapping(keycode, kMappingWidth, keysym);
            keymap.set(keycode, keysym);
            return keycode;
        }
    }
    // All spare keycodes are bound: take the one idle longest.
    auto oldest = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (!it->second.isHeld &&
            (oldest == spares_.end() || it->second.lastUsed < oldest->second.lastUsed)) {
            oldest = it;
        }
    }
    if (oldest == spares_.end()) {
        return 0;
    }
    if (now - oldest->second.lastUsed < kSpareIdle) {
        // It was just typed: give clients a moment to read the mapping it was typed with.
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    oldest->second = Spare{keysym, false, Clock::now()};
    setMapping(oldest->first, kMappingWidth, keysym);
    keymap.set(oldest->first, keysym);
    return oldest->first;
}

void XKeyboard::fake(uint8_t type, uint8_t keycode) {
    xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XKeyboard::key(uint32_t wireCode, const KeyTarget& target, bool isDown) {
    const auto pressed = pressed_.find(wireCode);
    if (!isDown) {
        // Only keys pressed here are released: the viewer also sends releases for keys it sent as text.
        if (pressed == pressed_.end()) {
            return;
        }
        fake(XCB_KEY_RELEASE, pressed->second);
        if (const auto spare = spares_.find(pressed->second); spare != spares_.end()) {
            spare->second.isHeld = false;
            spare->second.lastUsed = Clock::now();
        }
        pressed_.erase(pressed);
        xcb_flush(connection_);
        return;
    }
    uint8_t keycode = pressed != pressed_.end() ? pressed->second : 0; // a repeat presses the same key
    if (keycode == 0 && target.lookup == KeyLookup::byKeysym) {
        Keymap keymap;
        if (fetchKeymap(keymap)) {
            // Groups 1 and 2 start the core map at columns 0 and 2; where groups 3 and 4 start depends
            // on each key's widths, so there the keysym goes on a spare keycode (it reads the same in
            // every group).
            const int group = activeGroup();
            if (group <= 1) {
                keycode = findBaseKeycode(keymap, target.keysym, target.evdevKeycode, group * 2);
            }
            if (keycode == 0) {
                keycode = bindSpare(keymap, target.keysym);
                if (keycode != 0) {
                    spares_[keycode].isHeld = true;
                }
            }
        }
    }
    if (keycode == 0) {
        keycode = target.evdevKeycode;
    }
    fake(XCB_KEY_PRESS, keycode);
    pressed_[wireCode] = keycode;
    xcb_flush(connection_);
}

bool XKeyboard::isCapsLockOn() const {
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return pointer && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
}

void XKeyboard::typeText(std::u32string_view text, const std::atomic<bool>& isRunning) {
    Keymap keymap;
    if (!fetchKeymap(keymap)) {
        return;
    }
    constexpr uint32_t kCapsLockKeysym = 0xffe5;
    const uint8_t capsLock = isCapsLockOn() ? findBaseKeycode(keymap, kCapsLockKeysym, 66) : 0;
    if (capsLock != 0) {
        fake(XCB_KEY_PRESS, capsLock);
        fake(XCB_KEY_RELEASE, capsLock);
    }
    for (const char32_t codePoint : text) {
        if (!isRunning) {
            break;
        }
        const uint32_t keysym = keysymForCodePoint(codePoint);
        if (keysym == 0) {
            continue;
        }
        uint8_t keycode = bindSpare(keymap, keysym);
        if (keycode == 0) {
            keycode = findBaseKeycode(keymap, keysym, 0);
        }
        if (keycode == 0) {
            debugLine("text: no free keycode for U+%04X", static_cast<unsigned>(codePoint));
            continue;
        }
        fake(XCB_KEY_PRESS, keycode);
        fake(XCB_KEY_RELEASE, keycode);
    }
    if (capsLock != 0) {
        fake(XCB_KEY_PRESS, capsLock);
        fake(XCB_KEY_RELEASE, capsLock);
    }
    xcb_flush(connection_);
}

void XKeyboard::restoreIdleSpares(Clock::time_point now) {
    bool isAnyIdle = false;
    for (const auto& [keycode, spare] : spares_) {
        isAnyIdle = isAnyIdle || (!spare.isHeld && now - spare.lastUsed >= kSpareIdle);
    }
    if (!isAnyIdle) {
        return;
    }
    Keymap keymap;
    const bool hasKeymap = fetchKeymap(keymap);
    for (auto it = spares_.begin(); it != spares_.end();) {
        if (it->second.isHeld || now - it->second.lastUsed < kSpareIdle) {
            ++it;
            continue;
        }
        // A new keymap (setxkbmap) may have given the keycode a meaning of its own: leave that alone.
        if (hasKeymap && keymap.at(it->first, 0) == it->second.keysym) {
            setMapping(it->first, 0, 0);
        }
        it = spares_.erase(it);
    }
    xcb_flush(connection_);
}

void XKeyboard::releaseAll() {
    for (const auto& [wireCode, keycode] : pressed_) {
        fake(XCB_KEY_RELEASE, keycode);
    }
    pressed_.clear();
    for (auto& [keycode, spare] : spares_) {
        spare.isHeld = false;
    }
    restoreIdleSpares(Clock::now() + kSpareIdle);
    xcb_flush(connection_);
}

} // namespace koravent::media
