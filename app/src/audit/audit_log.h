// AuditLog: the host's append-only record of connections, admissions, refusals and session ends. One
// compact JSON object per line ("t" UTC ISO 8601 with milliseconds and "Z", "k" kind, "p" peer, "d"
// detail; "p"/"d" left out when absent) in Documents/koravent_audit.jsonl. Recording and clearing
// swallow every error. File work runs in call order on one worker thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

struct AuditEvent {
    QDateTime t; // local time; invalid when the record had no readable time
    QString k;
    std::optional<QString> p;
    std::optional<QString> d;
};

class AuditLog {
public:
    static constexpr const char* kFileName = "koravent_audit.jsonl";
    static constexpr int kDefaultLimit = 300;

    // Callers need not wait; the line is on disk (flushed) when the future finishes.
    static QFuture<void> record(const QString& kind, const std::optional<QString>& peer,
                                const std::optional<QString>& detail = std::nullopt);
    // The newest events first, from the last `limit` lines (blank or broken lines count but are skipped).
    static QFuture<QList<AuditEvent>> recent(int limit = kDefaultLimit);
    static QFuture<void> clear();
    // Copies the log to Downloads (else Documents) as koravent_audit_<local time>.jsonl; the full path, or
    // nullopt when there is no log or the copy fails.
    static QFuture<std::optional<QString>> exportToDownloads();

    // The log file's path (empty when no Documents folder is known).
    static QString logPath();
    // Pure parts, for tests.
    static QByteArray formatRecord(const QDateTime& utcNow, const QString& kind,
                                   const std::optional<QString>& peer, const std::optional<QString>& detail);
    static QList<AuditEvent> parseRecent(const QByteArray& content, int limit);
    static QString exportFileName(const QDateTime& localNow);
};
