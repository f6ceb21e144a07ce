// AuditLogModel: the audit log panel's view of AuditLog — the newest 40 events, newest first. Loads on
// creation and after clear(); exportLog() copies the log to Downloads and reports nothing.
#pragma once

#include "audit/audit_log.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

class AuditLogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Each {kind, peer, detail, time}: peer and detail "" when absent; time "dd.MM HH:mm" in local
    // time, "" when the event has no readable time (year 1 or less).
    Q_PROPERTY(QVariantList events READ events NOTIFY changed)
public:
    static constexpr int kLimit = 40;

    explicit AuditLogModel(QObject* parent = nullptr);

    bool loading() const { return loading_; }
    QVariantList events() const { return events_; }

    static QString timeText(const QDateTime& time);

    Q_INVOKABLE void reload();
    Q_INVOKABLE void exportLog();
    Q_INVOKABLE void clear();

signals:
    void changed();
    // The export finished (its path, "" when there was nothing to copy or the copy failed); for tests.
    void exported(const QString& path);

private:
    bool loading_ = false;
    int generation_ = 0; // only the newest load may publish
    QVariantList events_;
};
