// The pure rules of remote input capture: local keys to macOS virtual key codes (what travels on the
// wire whatever the two machines run), pointer positions to fractions of the letterboxed remote picture,
// and pressed-button changes to button reports.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <optional>
#include <vector>

namespace koravent::remote_input {

// The key as the local layout reports it, plus what tells left from right modifiers.
struct LocalKey {
    int qtKey = 0;
    Qt::KeyboardModifiers modifiers;
    quint32 nativeScanCode = 0;   // X11 key code (evdev + 8) where the platform gives one
    quint32 nativeVirtualKey = 0; // X11 keysym where the platform gives one
};

// The 83-entry map; nothing for keys without a code (numeric-pad digits and operators, Insert,
// Print Screen, F13 and above...).
std::optional<quint32> macKeyCode(const LocalKey& key);

// Control, Alt or Meta held; Shift does not count, so shifted characters still go as text.
bool modifierHeld(Qt::KeyboardModifiers modifiers);

// The text a press sends as text, or nothing when the key must go as a code: empty text, control
// characters (below 32, DEL and the C1 range) and presses with a modifier held.
std::optional<QString> printableText(const QString& text, Qt::KeyboardModifiers modifiers);

// Pointer position in the area to a fraction of the remote frame (each 0…1). The picture keeps its
// aspect ratio and is centred; the black bars map to the nearest edge. Without a known frame size the
// whole area is the frame.
QPointF remoteFraction(QPointF position, QSizeF areaSize, QSizeF frameSize);

// Bit set of pressed buttons: 1 primary, 2 secondary, 4 middle; other bits are carried, never reported.
struct ButtonReport {
    int button = 0; // 0 primary, 1 secondary, 2 middle
    bool down = false;
    bool operator==(const ButtonReport&) const = default;
};
std::vector<ButtonReport> buttonReports(int before, int now);

// A wheel step in the local toolkit's angle units (positive = away from the user, 120 per notch) or
// pixels, as the remote scroll amounts (down is negative, a notch is 3).
QPointF remoteScroll(QPointF scrollDelta);

} // namespace koravent::remote_input
