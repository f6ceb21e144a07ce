#include "key_table.h"

#include <array>

namespace koravent::media {
namespace {

struct Entry {
    uint8_t code;
    KeyTarget target;
};

constexpr KeyTarget sym(uint32_t keysym, uint8_t keycode) {
    return {KeyLookup::byKeysym, keysym, keycode};
}
constexpr KeyTarget fixed(uint32_t keysym, uint8_t keycode) {
    return {KeyLookup::byKeycode, keysym, keycode};
}

// X keycodes are evdev codes + 8; keysyms from X11/keysymdef.h.
constexpr std::array<Entry, kMappedKeyCodeCount> kTable{{
    // Letters
    {0, sym('a', 38)},
    {1, sym('s', 39)},
    {2, sym('d', 40)},
    {3, sym('f', 41)},
    {4, sym('h', 43)},
    {5, sym('g', 42)},
    {6, sym('z', 52)},
    {7, sym('x', 53)},
    {8, sym('c', 54)},
    {9, sym('v', 55)},
    {11, sym('b', 56)},
    {12, sym('q', 24)},
    {13, sym('w', 25)},
    {14, sym('e', 26)},
    {15, sym('r', 27)},
    {16, sym('y', 29)},
    {17, sym('t', 28)},
    {31, sym('o', 32)},
    {32, sym('u', 30)},
    {34, sym('i', 31)},
    {35, sym('p', 33)},
    {37, sym('l', 46)},
    {38, sym('j', 44)},
    {40, sym('k', 45)},
    {45, sym('n', 57)},
    {46, sym('m', 58)},
    // Digits of the main row
    {18, sym('1', 10)},
    {19, sym('2', 11)},
    {20, sym('3', 12)},
    {21, sym('4', 13)},
    {22, sym('6', 15)},
    {23, sym('5', 14)},
    {25, sym('9', 18)},
    {26, sym('7', 16)},
    {28, sym('8', 17)},
    {29, sym('0', 19)},
    // Punctuation
    {24, sym('=', 21)},
    {27, sym('-', 20)},
    {30, sym(']', 35)},
    {33, sym('[', 34)},
    {39, sym('\'', 48)},
    {41, sym(';', 47)},
    {42, sym('\\', 51)},
    {43, sym(',', 59)},
    {44, sym('/', 61)},
    {47, sym('.', 60)},
    {50, sym('`', 49)},
    // Editing and control
    {36, fixed(0xff0d, 36)}, // Return
    {48, fixed(0xff09, 23)}, // Tab
    {49, fixed(' ', 65)},    // space
    {51, fixed(0xff08, 22)}, // BackSpace
    {53, fixed(0xff1b, 9)},  // Escape
    {57, fixed(0xffe5, 66)}, // Caps_Lock
    // Modifiers
    {54, fixed(0xffec, 134)}, // Super_R
    {55, fixed(0xffeb, 133)}, // Super_L
    {56, fixed(0xffe1, 50)},  // Shift_L
    {58, fixed(0xffe9, 64)},  // Alt_L
    {59, fixed(0xffe3, 37)},  // Control_L
    {60, fixed(0xffe2, 62)},  // Shift_R
    {61, fixed(0xffea, 108)}, // Alt_R (ISO_Level3_Shift in AltGr layouts)
    {62, fixed(0xffe4, 105)}, // Control_R
    // Function keys
    {122, fixed(0xffbe, 67)},
    {120, fixed(0xffbf, 68)},
    {99, fixed(0xffc0, 69)},
    {118, fixed(0xffc1, 70)},
    {96, fixed(0xffc2, 71)},
    {97, fixed(0xffc3, 72)},
    {98, fixed(0xffc4, 73)},
    {100, fixed(0xffc5, 74)},
    {101, fixed(0xffc6, 75)},
    {109, fixed(0xffc7, 76)},
    {103, fixed(0xffc8, 95)},
    {111, fixed(0xffc9, 96)},
    // Navigation
    {115, fixed(0xff50, 110)}, // Home
    {116, fixed(0xff55, 112)}, // Prior
    {117, fixed(0xffff, 119)}, // Delete
    {119, fixed(0xff57, 115)}, // End
    {121, fixed(0xff56, 117)}, // Next
    {123, fixed(0xff51, 113)}, // Left
    {124, fixed(0xff53, 114)}, // Right
    {125, fixed(0xff54, 116)}, // Down
    {126, fixed(0xff52, 111)}, // Up
}};

constexpr std::array<std::optional<KeyTarget>, 128> buildIndex() {
    std::array<std::optional<KeyTarget>, 128> index{};
    for (const Entry& entry : kTable) {
        index[entry.code] = entry.target;
    }
    return index;
}
constexpr auto kIndex = buildIndex();

} // namespace

std::optional<KeyTarget> mapKeyCode(uint32_t code) {
    if (code >= kIndex.size()) {
        return std::nullopt;
    }
    return kIndex[code];
}

} // namespace koravent::media
