// DesktopRemoteControl (QML): the invisible capture area over the fullscreen remote picture. It holds
// the keyboard focus, hides the local pointer and turns key, pointer and wheel events into the session
// controller's input operations: keys as macOS virtual key codes, printable characters and input-method
// commits as text, positions as fractions of the letterboxed remote frame. UI thread only.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class SessionController;

class DesktopRemoteControl : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The SessionController; typed as QObject so the view needs no registration of the controller.
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    // Buttons last reported as pressed (1 primary, 2 secondary, 4 middle).
    Q_PROPERTY(int buttons READ buttons NOTIFY buttonsChanged)
public:
    explicit DesktopRemoteControl(QQuickItem* parent = nullptr);

    QObject* controller() const;
    void setController(QObject* controller);
    int buttons() const { return buttons_; }

signals:
    void controllerChanged();
    void buttonsChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void sendMove(QPointF position);
    void syncButtons(int now);

    QPointer<SessionController> controller_;
    int buttons_ = 0;
};
