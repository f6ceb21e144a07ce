/*
 * Implements the capture item that forwards local keyboard, input-method, pointer and wheel events
 * to the attached SessionController. Each handler checks for a controller and sends nothing remote
 * without one, yet pointer and input-method events are still accepted so they stop at this item.
 * The conversions come from the remote_input helpers: printable text, key codes, frame fractions,
 * scroll amounts and button transitions. The pressed-button mask in buttons_ is the only state
 * shared between handlers; syncButtons compares against it and then updates it.
 */
#include "ui/desktop_remote_control.h"

#include "session/session.h"
#include "ui/remote_input.h"

#include <QCursor>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace ri = koravent::remote_input;

// Accepting input-method events, all buttons and hover lets plain moves without a press reach the
// remote side; tab never moves focus here.
DesktopRemoteControl::DesktopRemoteControl(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemIsFocusScope, false);
    setFlag(ItemAcceptsInputMethod, true);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(false);
    // The remote pointer is part of the picture.
    setCursor(Qt::BlankCursor);
}

QObject* DesktopRemoteControl::controller() const {
    return controller_.data();
}

// qobject_cast yields null for anything that is not a SessionController, so such a value clears
// the controller; setting the same one emits nothing. The QPointer turns null if the controller is
// destroyed.
void DesktopRemoteControl::setController(QObject* controller) {
    auto* session = qobject_cast<SessionController*>(controller);
    if (session == controller_.data()) {
        return;
    }
    controller_ = session;
    emit controllerChanged();
}

void DesktopRemoteControl::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Focus as soon as the area is shown.
    if ((change == ItemSceneChange && value.window != nullptr) ||
        (change == ItemVisibleHasChanged && value.boolValue)) {
        // Both checks are needed: a scene change can arrive while the item is hidden, and a
        // visibility change can arrive before the item has a window.
        if (isVisible() && window() != nullptr) {
            forceActiveFocus(Qt::OtherFocusReason);
        }
    }
}

void DesktopRemoteControl::keyPressEvent(QKeyEvent* event) {
    if (controller_ != nullptr) {
        // Printable characters are tried first and sent as text, so a shifted letter arrives as
        // its character; only keys without printable text fall through to a key code. Keys with
        // neither are ignored and propagate to parents.
        if (const auto text = ri::printableText(event->text(), event->modifiers())) {
            controller_->sendTextInput(*text);
            event->accept();
            return;
        }
        const auto code = ri::macKeyCode(
            {event->key(), event->modifiers(), event->nativeScanCode(), event->nativeVirtualKey()});
        if (code) {
            controller_->sendKey(*code, true);
            event->accept();
            return;
        }
    }
    event->ignore();
}

void DesktopRemoteControl::keyReleaseEvent(QKeyEvent* event) {
    // The toolkit reports a held key's repeats as release and press pairs; only the real release goes.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const auto code = ri::macKeyCode(
        {event->key(), event->modifiers(), event->nativeScanCode(), event->nativeVirtualKey()});
    // Key-up goes out for any key that maps to a code; without a controller or a code the event
    // propagates.
    if (controller_ != nullptr && code) {
        controller_->sendKey(*code, false);
        event->accept();
        return;
    }
    event->ignore();
}

void DesktopRemoteControl::inputMethodEvent(QInputMethodEvent* event) {
    // Dead keys and input methods hand over finished text; the pre-edit stays local.
    if (controller_ != nullptr && !event->commitString().isEmpty()) {
        controller_->sendTextInput(event->commitString());
    }
    event->accept();
}

QVariant DesktopRemoteControl::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Reporting the item as input-method enabled is what makes the platform deliver
    // inputMethodEvent; the hints turn off prediction and auto-capitalisation so text is not
    // altered before it is sent.
    if (query == Qt::ImEnabled) {
        return true;
    }
    if (query == Qt::ImHints) {
        return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    return QQuickItem::inputMethodQuery(query);
}

void DesktopRemoteControl::mousePressEvent(QMouseEvent* event) {
    // After typing in the chat a click gives the keys back to the remote machine.
    forceActiveFocus(Qt::MouseFocusReason);
    // The move goes before the buttons so a press is reported at the click point.
    sendMove(event->position());
    syncButtons(static_cast<int>(event->buttons()));
    event->accept();
}

void DesktopRemoteControl::mouseMoveEvent(QMouseEvent* event) {
    sendMove(event->position());
    syncButtons(static_cast<int>(event->buttons()));
    event->accept();
}

void DesktopRemoteControl::mouseReleaseEvent(QMouseEvent* event) {
    // A release sends no move, only the button transition.
    syncButtons(static_cast<int>(event->buttons()));
    event->accept();
}

void DesktopRemoteControl::hoverMoveEvent(QHoverEvent* event) {
    sendMove(event->position());
    event->accept();
}

void DesktopRemoteControl::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas are used when the device gives them, angle deltas otherwise; a zero delta sends
    // nothing.
    const QPointF delta = pixels.isNull() ? QPointF(event->angleDelta()) : QPointF(pixels);
    if (controller_ != nullptr && !delta.isNull()) {
        const QPointF scroll = ri::remoteScroll(delta);
        controller_->sendScroll(scroll.x(), scroll.y());
    }
    event->accept();
}

void DesktopRemoteControl::sendMove(QPointF position) {
    if (controller_ == nullptr) {
        return;
    }
    // The fraction depends on both this item's size and the remote video size, so it is recomputed
    // on every move.
    const QPointF fraction = ri::remoteFraction(position, size(), controller_->remoteVideoSize());
    controller_->sendMouseMove(fraction.x(), fraction.y());
}

void DesktopRemoteControl::syncButtons(int now) {
    if (controller_ != nullptr) {
        // buttonReports compares the previous mask with the new one, e.g. 1 to 3 reports the
        // secondary button down. The mask is updated even without a controller, and buttonsChanged
        // fires only when it actually changes.
        for (const auto& report : ri::buttonReports(buttons_, now)) {
            controller_->sendMouseButton(report.button, report.down);
        }
    }
    if (now != buttons_) {
        buttons_ = now;
        emit buttonsChanged();
    }
}
