// The viewer's key codes (macOS virtual key codes) and what each one presses on an X host.
// Letters, digits and punctuation name a keysym that is looked up in the host's keymap, so that a
// shortcut such as Ctrl+Z hits the key labelled Z in any layout; modifiers, navigation, editing and
// function keys name a fixed evdev keycode (AltGr layouts have no Alt_R keysym, for instance).
#pragma once

#include <cstdint>
#include <optional>

namespace koravent::media {

enum class KeyLookup : uint8_t { byKeysym, byKeycode };

struct KeyTarget {
    KeyLookup lookup;
    uint32_t keysym;      // the key's keysym in a US layout (the one looked up when byKeysym)
    uint8_t evdevKeycode; // the X keycode of the key's US position (used when byKeycode)
};

inline constexpr int kMappedKeyCodeCount = 82;

std::optional<KeyTarget> mapKeyCode(uint32_t code);

} // namespace koravent::media
