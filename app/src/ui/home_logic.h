// HomeLogic (QML singleton): the home window's rules that do not depend on drawing — the section table
// with its sidebar and header texts, the header during a session, the kind badge of a saved address,
// the device icon from a name and a few display formats. The views only lay these out.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class HomeLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // One map per section, in sidebar order: key, group, label, tooltip, icon, title, subtitle.
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    // The this-device dot while the core is loaded, and the red of failures and the end button.
    Q_PROPERTY(QColor onlineColor READ onlineColor CONSTANT)
    Q_PROPERTY(QColor dangerColor READ dangerColor CONSTANT)
public:
    explicit HomeLogic(QObject* parent = nullptr) : QObject(parent) {}

    static QVariantList sections();
    static QColor onlineColor() { return QColor::fromRgba(0xFF10B981); }
    static QColor dangerColor() { return QColor::fromRgba(0xFFEF4444); }

    // A session is in progress while its state (SessionState index) is neither idle nor closed.
    Q_INVOKABLE static bool sessionInProgress(int sessionState);
    // Header texts: the section's own without a session, else the session's.
    Q_INVOKABLE static QString headerTitle(const QString& section, int sessionState, bool hosting);
    Q_INVOKABLE static QString headerSubtitle(const QString& section, int sessionState, bool hosting,
                                              const QString& peerLabel);
    // The session panel while a host waits for its viewer (rather than the spinner).
    Q_INVOKABLE static bool waitingForViewer(int sessionState, bool hosting);
    // Label of a SessionState index; "" outside the table.
    Q_INVOKABLE static QString stateLabel(int sessionState);

    // "LAN", "Kod" or "ID" for a saved address.
    Q_INVOKABLE static QString addressKind(const QString& address);
    // Material icon name for a device name: laptop, Windows desktop, server or a generic computer.
    Q_INVOKABLE static QString osIcon(const QString& name);

    // First 8 characters, a space, characters 9 to 16; "" for 15 characters or fewer.
    Q_INVOKABLE static QString shortFingerprint(const QString& fingerprint);
    // The trimmed text, "—" when empty.
    Q_INVOKABLE static QString trimmedOrDash(const QString& text);
    Q_INVOKABLE static bool hasText(const QString& text) { return !text.trimmed().isEmpty(); }
    // The colour with its alpha replaced (not multiplied) by the fraction.
    Q_INVOKABLE static QColor withAlpha(const QColor& color, double alpha);
};
