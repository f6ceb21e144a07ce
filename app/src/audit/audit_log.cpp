/*
 * Keeps an append-only JSON-lines log in the Documents folder, and reads, clears and exports it.
 * Every file operation is queued on one single-thread pool, so appends, reads, clears and exports
 * run one at a time in the order they were called. A read or export therefore sees every record
 * queued before it. Records are formatted on the caller's thread, so each carries the time of the
 * call rather than the time of the write. The pure format and parse functions are what the queued
 * tasks call.
 */
#include "audit/audit_log.h"

#include "store/ordered_json.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One thread: records are appended in call order.
QThreadPool& filePool() {
    // The size is set by a static initialiser that runs once, before the pool is first returned.
    // With at most one thread, the queue order is also the order of work.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

// Closes the descriptor when it leaves scope, so every return path of appendLine releases it; -1
// means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

QString documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The string form of a JSON value as a reader shows it (a number becomes its decimal text).
std::optional<QString> textOf(const QJsonValue& v) {
    // Null and undefined give nullopt, which callers turn into an absent field or the "?" kind.
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers within the bound print as integers, so 42.0 reads "42". Other values get
        // up to 17 significant digits, so 2.5 reads "2.5".
        return std::floor(d) == d && std::abs(d) < 9007199254740992.0
                   ? QString::number(static_cast<qint64>(d))
                   : QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Arrays and objects come back as their compact JSON text.
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// One whole line in one append, flushed to disk.
void appendLine(const QString& path, const QByteArray& line) {
    // An empty path means no Documents folder is known; that, or a folder that cannot be made,
    // drops the line without a word.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        return;
    }
    // O_APPEND puts the line at the end of the file in a single write. The file is created
    // owner-only (0600) the first time.
    Fd fd{::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};
    // fsync runs only after a full write; a short or failed write is dropped, and Fd closes the
    // file either way.
    if (fd.fd >= 0 && ::write(fd.fd, line.constData(), static_cast<size_t>(line.size())) == line.size()) {
        ::fsync(fd.fd);
    }
}

} // namespace

QString AuditLog::logPath() {
    const QString documents = documentsFolder();
    return documents.isEmpty() ? QString() : documents + QLatin1Char('/') + QString::fromLatin1(kFileName);
}

QByteArray AuditLog::formatRecord(const QDateTime& utcNow, const QString& kind,
                                  const std::optional<QString>& peer, const std::optional<QString>& detail) {
    // Keys go out in the order t, k, p, d. The time is converted to UTC first, so a local time
    // passed in is still stored as UTC.
    OrderedJsonObject record{{QStringLiteral("t"), utcNow.toUTC().toString(Qt::ISODateWithMs)},
                             {QStringLiteral("k"), kind}};
    if (peer) {
        record.append({QStringLiteral("p"), *peer});
    }
    if (detail) {
        record.append({QStringLiteral("d"), *detail});
    }
    // The trailing newline keeps each record on exactly one line for parseRecent.
    return ordered_json::toJson(record).toUtf8() + '\n';
}

QFuture<void> AuditLog::record(const QString& kind, const std::optional<QString>& peer,
                               const std::optional<QString>& detail) {
    // The time is taken here, on the caller's thread; only the formatted bytes travel to the pool.
    const QByteArray line = formatRecord(QDateTime::currentDateTimeUtc(), kind, peer, detail);
    // logPath() is looked up inside the task, when the write actually happens.
    return QtConcurrent::run(&filePool(), [line] { appendLine(logPath(), line); });
}

QList<AuditEvent> AuditLog::parseRecent(const QByteArray& content, int limit) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    // Any of CRLF, CR or LF ends a line. For "a\nb\n" the split gives a, b and an empty string.
    QStringList lines = QString::fromUtf8(content).split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast(); // the terminator of the last line starts no new line
    }
    const qsizetype first = std::max<qsizetype>(0, lines.size() - std::max(limit, 0));
    QList<AuditEvent> events;
    for (qsizetype i = lines.size() - 1; i >= first; --i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (!doc.isObject()) {
            continue;
        }
        const QJsonObject o = doc.object();
        AuditEvent event;
        // A missing or unreadable time leaves event.t an invalid QDateTime; a valid one is shown
        // in local time.
        const QDateTime t =
            QDateTime::fromString(textOf(o.value(QLatin1String("t"))).value_or(QString()), Qt::ISODateWithMs);
        if (t.isValid()) {
            event.t = t.toLocalTime();
        }
        // A record without a readable kind still appears, with kind "?". A numeric peer or detail
        // becomes its text through textOf.
        event.k = textOf(o.value(QLatin1String("k"))).value_or(QStringLiteral("?"));
        event.p = textOf(o.value(QLatin1String("p")));
        event.d = textOf(o.value(QLatin1String("d")));
        events.append(event);
    }
    return events;
}

QFuture<QList<AuditEvent>> AuditLog::recent(int limit) {
    return QtConcurrent::run(&filePool(), [limit] {
        QFile file(logPath());
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            return QList<AuditEvent>();
        }
        return parseRecent(file.readAll(), limit);
    });
}

QFuture<void> AuditLog::clear() {
    return QtConcurrent::run(&filePool(), [] {
        const QString path = logPath();
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
    });
}

QString AuditLog::exportFileName(const QDateTime& localNow) {
    QString stamp = localNow.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // Colons and dots are replaced, so a time of 14:03:07.250 becomes 14-03-07-250 in the name.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("koravent_audit_") + stamp + QStringLiteral(".jsonl");
}

QFuture<std::optional<QString>> AuditLog::exportToDownloads() {
    // The name is fixed on the caller's thread at call time, even if the copy runs later behind
    // earlier tasks.
    const QString name = exportFileName(QDateTime::currentDateTime());
    return QtConcurrent::run(&filePool(), [name]() -> std::optional<QString> {
        const QString source = logPath();
        if (source.isEmpty() || !QFile::exists(source)) {
            return std::nullopt;
        }
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Without a Downloads location, the copy goes to Documents, beside the log itself.
        if (folder.isEmpty()) {
            folder = documentsFolder();
        }
        if (!QDir().mkpath(folder)) {
            return std::nullopt;
        }
        const QString target = folder + QLatin1Char('/') + name;
        // QFile::copy does not overwrite, so an existing file of the same name is removed first.
        QFile::remove(target);
        if (!QFile::copy(source, target)) {
            return std::nullopt;
        }
        return target;
    });
}
