/*
 * Loads the newest audit events into a list QML can read, and runs export and clear against
 * AuditLog, all asynchronously. Each reload stamps a generation number, and its result or failure
 * is published only if no newer reload has started since. The loading flag spans the wait, with
 * changed emitted when it starts and when it ends. Clearing always reloads afterwards, whether or
 * not the clear succeeded.
 */
#include "audit_log_model.h"

AuditLogModel::AuditLogModel(QObject* parent) : QObject(parent) {
    reload();
}

QString AuditLogModel::timeText(const QDateTime& time) {
    // An invalid time or year 1 or earlier counts as no time and gives an empty string.
    if (!time.isValid() || time.date().year() <= 1) {
        return {};
    }
    return time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

void AuditLogModel::reload() {
    // Two quick reloads take generations 1 and 2; if the first answer arrives late it sees 1 != 2
    // and is dropped.
    const int generation = ++generation_;
    loading_ = true;
    emit changed();
    AuditLog::recent(kLimit)
        .then(this,
              [this, generation](const QList<AuditEvent>& events) {
                  if (generation != generation_) {
                      return;
                  }
                  events_.clear();
                  for (const AuditEvent& event : events) {
                      events_.append(QVariantMap{{QStringLiteral("kind"), event.k},
                                                 {QStringLiteral("peer"), event.p.value_or(QString())},
                                                 {QStringLiteral("detail"), event.d.value_or(QString())},
                                                 {QStringLiteral("time"), timeText(event.t)}});
                  }
                  loading_ = false;
                  emit changed();
              })
        .onFailed(this, [this, generation] {
            if (generation != generation_) {
                return;
            }
            // A failed load shows an empty list rather than keeping the previous events.
            events_.clear();
            loading_ = false;
            emit changed();
        });
}

void AuditLogModel::exportLog() {
    AuditLog::exportToDownloads()
        .then(this, [this](const std::optional<QString>& path) { emit exported(path.value_or(QString())); })
        .onFailed(this, [this] { emit exported(QString()); });
}

void AuditLogModel::clear() {
    // Both outcomes reload, so the panel always shows what the log holds after the attempt.
    AuditLog::clear().then(this, [this] { reload(); }).onFailed(this, [this] { reload(); });
}
