// SessionLabels (QML singleton): the Turkish texts of the session states and quality profiles, shared by
// the status chip, the home window's session header and the toolbar's quality menu.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SessionLabels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int maxReconnects READ maxReconnects CONSTANT)
public:
    // The chip's tone; the view picks the colour of each (QML enum values start upper case).
    enum class Tone { Good, Faint, Warning };
    Q_ENUM(Tone)

    explicit SessionLabels(QObject* parent = nullptr) : QObject(parent) {}

    static int maxReconnects();

    // By SessionState index; "" outside the table.
    Q_INVOKABLE static QString stateLabel(int state);
    // By QualityProfile index; "" outside the table.
    Q_INVOKABLE static QString qualityLabel(int profile);
    // The status chip's text and tone for a session state.
    Q_INVOKABLE static QString statusText(int state, int reconnectAttempt, bool hosting);
    Q_INVOKABLE static Tone statusTone(int state, bool hosting);
};
