/*
 * Turns local input into what the remote side is sent. Qt key events become fixed key codes, and
 * typed text is filtered to printable characters. Pointer positions in a view that letterboxes the
 * remote frame become 0..1 fractions of that frame. Button-mask changes become per-button
 * press/release reports, and wheel deltas are rescaled. The functions are stateless; the only
 * shared data are two lookup tables built on first use. A key lookup checks modifiers first, then
 * rejects keypad digits and operators, then maps shifted symbols to their base key before the
 * table lookup.
 */
#include "ui/remote_input.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace koravent::remote_input {

namespace {

// X11 key codes and keysyms of the right-hand modifiers.
constexpr quint32 kScanShiftRight = 62;
constexpr quint32 kScanControlRight = 105;
constexpr quint32 kScanAltRight = 108;
constexpr quint32 kScanMetaRight = 134;
constexpr quint32 kSymShiftRight = 0xffe2;
constexpr quint32 kSymControlRight = 0xffe4;
constexpr quint32 kSymMetaRight = 0xffe8;
constexpr quint32 kSymAltRight = 0xffea;
constexpr quint32 kSymSuperRight = 0xffec;

// A function-local static, built once on first call. Return and Enter share one code, as do Tab
// and Backtab. Keys absent from the table have no code.
const QHash<int, quint32>& fixedCodes() {
    static const QHash<int, quint32> codes{
        // Letters
        {Qt::Key_A, 0},
        {Qt::Key_B, 11},
        {Qt::Key_C, 8},
        {Qt::Key_D, 2},
        {Qt::Key_E, 14},
        {Qt::Key_F, 3},
        {Qt::Key_G, 5},
        {Qt::Key_H, 4},
        {Qt::Key_I, 34},
        {Qt::Key_J, 38},
        {Qt::Key_K, 40},
        {Qt::Key_L, 37},
        {Qt::Key_M, 46},
        {Qt::Key_N, 45},
        {Qt::Key_O, 31},
        {Qt::Key_P, 35},
        {Qt::Key_Q, 12},
        {Qt::Key_R, 15},
        {Qt::Key_S, 1},
        {Qt::Key_T, 17},
        {Qt::Key_U, 32},
        {Qt::Key_V, 9},
        {Qt::Key_W, 13},
        {Qt::Key_X, 7},
        {Qt::Key_Y, 16},
        {Qt::Key_Z, 6},
        // Digits of the main row
        {Qt::Key_0, 29},
        {Qt::Key_1, 18},
        {Qt::Key_2, 19},
        {Qt::Key_3, 20},
        {Qt::Key_4, 21},
        {Qt::Key_5, 23},
        {Qt::Key_6, 22},
        {Qt::Key_7, 26},
        {Qt::Key_8, 28},
        {Qt::Key_9, 25},
        // Enter, Tab, Space, editing (Backtab is Shift+Tab as the toolkit names it)
        {Qt::Key_Return, 36},
        {Qt::Key_Enter, 36},
        {Qt::Key_Tab, 48},
        {Qt::Key_Backtab, 48},
        {Qt::Key_Space, 49},
        {Qt::Key_Backspace, 51},
        {Qt::Key_Escape, 53},
        {Qt::Key_Delete, 117},
        // Arrows and navigation
        {Qt::Key_Left, 123},
        {Qt::Key_Right, 124},
        {Qt::Key_Down, 125},
        {Qt::Key_Up, 126},
        {Qt::Key_Home, 115},
        {Qt::Key_End, 119},
        {Qt::Key_PageUp, 116},
        {Qt::Key_PageDown, 121},
        {Qt::Key_CapsLock, 57},
        // Function keys
        {Qt::Key_F1, 122},
        {Qt::Key_F2, 120},
        {Qt::Key_F3, 99},
        {Qt::Key_F4, 118},
        {Qt::Key_F5, 96},
        {Qt::Key_F6, 97},
        {Qt::Key_F7, 98},
        {Qt::Key_F8, 100},
        {Qt::Key_F9, 101},
        {Qt::Key_F10, 109},
        {Qt::Key_F11, 103},
        {Qt::Key_F12, 111},
        // Punctuation
        {Qt::Key_Minus, 27},
        {Qt::Key_Equal, 24},
        {Qt::Key_BracketLeft, 33},
        {Qt::Key_BracketRight, 30},
        {Qt::Key_Backslash, 42},
        {Qt::Key_Semicolon, 41},
        {Qt::Key_Apostrophe, 39},
        {Qt::Key_Comma, 43},
        {Qt::Key_Period, 47},
        {Qt::Key_Slash, 44},
        {Qt::Key_QuoteLeft, 50},
    };
    return codes;
}

// The toolkit names a shifted symbol by the symbol; the key itself is the unshifted one (US layout).
const QHash<int, int>& unshifted() {
    // Maps by US layout only. For example, Key_Exclam becomes Key_1, which the code table then
    // resolves, so the code names the physical key and no Shift is added.
    static const QHash<int, int> keys{
        {Qt::Key_Exclam, Qt::Key_1},
        {Qt::Key_At, Qt::Key_2},
        {Qt::Key_NumberSign, Qt::Key_3},
        {Qt::Key_Dollar, Qt::Key_4},
        {Qt::Key_Percent, Qt::Key_5},
        {Qt::Key_AsciiCircum, Qt::Key_6},
        {Qt::Key_Ampersand, Qt::Key_7},
        {Qt::Key_Asterisk, Qt::Key_8},
        {Qt::Key_ParenLeft, Qt::Key_9},
        {Qt::Key_ParenRight, Qt::Key_0},
        {Qt::Key_Underscore, Qt::Key_Minus},
        {Qt::Key_Plus, Qt::Key_Equal},
        {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
        {Qt::Key_BraceRight, Qt::Key_BracketRight},
        {Qt::Key_Bar, Qt::Key_Backslash},
        {Qt::Key_Colon, Qt::Key_Semicolon},
        {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
        {Qt::Key_Less, Qt::Key_Comma},
        {Qt::Key_Greater, Qt::Key_Period},
        {Qt::Key_Question, Qt::Key_Slash},
        {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
    };
    return keys;
}

// The native virtual key decides whenever it is nonzero, matched against any of rightSyms; the
// scan code decides only when it is 0.
bool isRightHand(const LocalKey& key, quint32 rightScan, std::initializer_list<quint32> rightSyms) {
    if (key.nativeVirtualKey != 0) {
        return std::find(rightSyms.begin(), rightSyms.end(), key.nativeVirtualKey) != rightSyms.end();
    }
    return key.nativeScanCode == rightScan;
}

// Each modifier gets a left or right code. AltGr always takes the code that right Alt gets, and
// Super_L and Super_R carry their side in the Qt key itself. Non-modifiers return nullopt, so
// macKeyCode carries on with the other checks.
std::optional<quint32> modifierCode(const LocalKey& key) {
    switch (key.qtKey) {
    case Qt::Key_Control:
        return isRightHand(key, kScanControlRight, {kSymControlRight}) ? 62 : 59;
    case Qt::Key_Shift:
        return isRightHand(key, kScanShiftRight, {kSymShiftRight}) ? 60 : 56;
    case Qt::Key_Alt:
        return isRightHand(key, kScanAltRight, {kSymAltRight}) ? 61 : 58;
    case Qt::Key_AltGr:
        return 61;
    case Qt::Key_Meta:
        return isRightHand(key, kScanMetaRight, {kSymMetaRight, kSymSuperRight}) ? 54 : 55;
    case Qt::Key_Super_L:
        return 55;
    case Qt::Key_Super_R:
        return 54;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<quint32> macKeyCode(const LocalKey& key) {
    if (auto code = modifierCode(key)) {
        return code;
    }
    // On the numeric pad only Enter has a code; its digits and operators have none.
    if (key.modifiers.testFlag(Qt::KeypadModifier) && key.qtKey != Qt::Key_Enter) {
        // Keypad Enter is let through, and it finds the table entry it shares with Return.
        const bool digitOrOperator =
            (key.qtKey >= Qt::Key_0 && key.qtKey <= Qt::Key_9) || key.qtKey == Qt::Key_Plus ||
            key.qtKey == Qt::Key_Minus || key.qtKey == Qt::Key_Asterisk || key.qtKey == Qt::Key_Slash ||
            key.qtKey == Qt::Key_Period || key.qtKey == Qt::Key_Comma || key.qtKey == Qt::Key_Equal;
        if (digitOrOperator) {
            return std::nullopt;
        }
    }
    // Keys missing from unshifted look themselves up unchanged, because value() falls back to its
    // second argument.
    const int logical = unshifted().value(key.qtKey, key.qtKey);
    const auto found = fixedCodes().constFind(logical);
    if (found == fixedCodes().constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool modifierHeld(Qt::KeyboardModifiers modifiers) {
    // Shift is left out, so Shift+a still yields the text A, while Control, Alt or Meta
    // combinations go out as keys.
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

std::optional<QString> printableText(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (text.isEmpty() || modifierHeld(modifiers)) {
        return std::nullopt;
    }
    // Only the first code point is checked. toUcs4 joins a surrogate pair, so a first character
    // outside the BMP is seen whole. The rest of the text is returned as it is.
    const char32_t first = text.toUcs4().value(0);
    // Delete arrives as the text U+007F; it and the C1 controls are keys, not characters.
    if (first < 32 || (first >= 0x7f && first <= 0x9f)) {
        // For example, Return's carriage return and Tab's tab character fall below 32 and are
        // rejected here.
        return std::nullopt;
    }
    return text;
}

QPointF remoteFraction(QPointF position, QSizeF areaSize, QSizeF frameSize) {
    const double areaW = areaSize.width();
    const double areaH = areaSize.height();
    const double frameW = frameSize.width();
    const double frameH = frameSize.height();
    double x = 0;
    double y = 0;
    // If any size is zero or unknown, the frame ratio cannot be used. The code then falls back to
    // fractions of the area, giving 0 along an axis whose area size is 0.
    if (frameW > 0 && frameH > 0 && areaW > 0 && areaH > 0) {
        const double ratio = frameW / frameH;
        double shownW = areaW;
        double shownH = areaH;
        double left = 0;
        double top = 0;
        // Example: an area of 800x600 and a frame of 1920x1080 give a ratio of 1.78, which is
        // above 1.33. The frame is then shown 450 high with 75-pixel bars above and below. A press
        // at (400, 300) maps to (0.5, 0.5), and one at y = 50 lands in a bar and clamps to 0.
        if (ratio > areaW / areaH) {
            shownH = areaW / ratio;
            top = (areaH - shownH) / 2;
        } else {
            shownW = ratio * areaH;
            left = (areaW - shownW) / 2;
        }
        x = (position.x() - left) / shownW;
        y = (position.y() - top) / shownH;
    } else {
        x = areaW > 0 ? position.x() / areaW : 0;
        y = areaH > 0 ? position.y() / areaH : 0;
    }
    // A NaN position (bad input) clamps to 0 rather than travelling.
    const auto clamp01 = [](double v) {
        // Positions in the bars or beyond the area pin to 0 or 1.
        return v >= 0 ? std::min(v, 1.0) : 0.0;
    };
    return {clamp01(x), clamp01(y)};
}

std::vector<ButtonReport> buttonReports(int before, int now) {
    // Bit 1 is button 0, bit 2 is button 1 and bit 4 is button 2; higher bits are ignored.
    static constexpr std::array<int, 3> kBits{1, 2, 4};
    // Example: before 1 and now 4 give changed 5, which reports button 0 released and then button
    // 2 pressed. Equal masks give an empty vector.
    const int changed = before ^ now;
    std::vector<ButtonReport> reports;
    for (int button = 0; button < static_cast<int>(kBits.size()); ++button) {
        const int bit = kBits[static_cast<size_t>(button)];
        if ((changed & bit) != 0) {
            reports.push_back({button, (now & bit) != 0});
        }
    }
    return reports;
}

// A delta of 120 gives 3.0 and one of 10 gives 0.25, so fine-grained input keeps its fraction.
QPointF remoteScroll(QPointF scrollDelta) {
    // The toolkit's positive delta points away from the user; the remote's scroll amounts are the
    // negated downward amounts divided by 40, which gives the same sign as the toolkit's.
    return {scrollDelta.x() / 40.0, scrollDelta.y() / 40.0};
}

} // namespace koravent::remote_input
