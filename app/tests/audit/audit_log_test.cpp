// AuditLog on real files in a private Documents/Downloads tree: record format, the window counted in
// lines, tolerant reading, clear and export.
#include "audit/audit_log.h"
#include "store/store_test_support.h"

#include <QStandardPaths>

using namespace store_test;

// init() clears the log before every test, and initTestCase checks that logPath lies under the
// PrivateHome's home directory, so the tests never write to the user's real log.
class AuditLogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;

    // Writes raw bytes to the log path without AuditLog, so tests can plant hand-made or malformed
    // content; a failing QVERIFY here returns only from this helper.
    static void writeLog(const QByteArray& content) {
        QDir().mkpath(QFileInfo(AuditLog::logPath()).absolutePath());
        QFile f(AuditLog::logPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    void initTestCase() {
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
        QVERIFY(AuditLog::logPath().startsWith(home_->path("home")));
        QVERIFY(AuditLog::logPath().endsWith("/koravent_audit.jsonl"));
    }
    // Clearing with no log present is fine, as clearRemovesTheFile shows, so the first test also
    // starts from no file.
    void init() { await(AuditLog::clear()); }

    // Members p and d appear only when set, always in the order t, k, p, d; non-ASCII detail text
    // is written as raw UTF-8, not escaped.
    void recordFormat_data() {
        QTest::addColumn<std::optional<QString>>("peer");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("all members") << std::optional<QString>("4396197047")
                                     << std::optional<QString>("deneme 2/5")
                                     << QByteArray(
                                            "{\"t\":\"2024-01-02T03:04:05.678Z\",\"k\":\"auth_failed\","
                                            "\"p\":\"4396197047\",\"d\":\"deneme 2/5\"}\n");
        QTest::newRow("no peer, no detail")
            << std::optional<QString>() << std::optional<QString>()
            << QByteArray("{\"t\":\"2024-01-02T03:04:05.678Z\",\"k\":\"auth_failed\"}\n");
        QTest::newRow("detail only")
            << std::optional<QString>() << std::optional<QString>("kalıcı kilit — ~60 sn kaldı")
            << QByteArray("{\"t\":\"2024-01-02T03:04:05.678Z\",\"k\":\"auth_failed\",\"d\":\"") +
                   QString("kalıcı kilit — ~60 sn kaldı").toUtf8() + "\"}\n";
    }
    void recordFormat() {
        QFETCH(std::optional<QString>, peer);
        QFETCH(std::optional<QString>, detail);
        QFETCH(QByteArray, line);
        // Milliseconds are written, giving the ".678Z" suffix in every expected line.
        const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        QCOMPARE(AuditLog::formatRecord(t, "auth_failed", peer, detail), line);
        // A local time is written in UTC.
        QCOMPARE(AuditLog::formatRecord(t.toLocalTime(), "auth_failed", peer, detail), line);
    }

    void recordAppendsAndRecentReadsNewestFirst() {
        await(AuditLog::record("peer_connected", QString("1000000001")));
        await(AuditLog::record("auth_granted", QString("1000000001"), QString("tam")));
        await(AuditLog::record("session_end", std::nullopt, QString("12s")));
        const QStringList lines = QString::fromUtf8(readFile(AuditLog::logPath())).split('\n');
        QCOMPARE(lines.size(), 4); // three lines, each ended by "\n"
        QVERIFY(lines[0].startsWith("{\"t\":\"") && lines[0].contains("Z\",\"k\":\"peer_connected\""));
        const QList<AuditEvent> events = await(AuditLog::recent());
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].k, "session_end");
        QCOMPARE(events[0].p, std::optional<QString>());
        QCOMPARE(events[0].d, std::optional<QString>("12s"));
        QCOMPARE(events[1].d, std::optional<QString>("tam"));
        QCOMPARE(events[2].k, "peer_connected");
        QCOMPARE(events[2].p, std::optional<QString>("1000000001"));
        // Times are stored in UTC but read back as local time.
        QCOMPARE(events[0].t.timeSpec(), Qt::LocalTime);
        QVERIFY(qAbs(events[0].t.secsTo(QDateTime::currentDateTime())) < 60);
    }

    // All 60 records start before any is awaited; 60 parsed events mean no two lines were mixed,
    // and 1000000059 newest means they were appended in the order they were issued.
    void overlappingRecordsNeverInterleave() {
        QList<QFuture<void>> pending;
        for (int i = 0; i < 60; ++i) {
            pending << AuditLog::record("auth_failed", QString::number(1000000000 + i),
                                        QString("deneme 1/5"));
        }
        for (auto& f : pending) {
            await(f);
        }
        const QList<AuditEvent> events = await(AuditLog::recent());
        QCOMPARE(events.size(), 60);
        QCOMPARE(events.first().p, std::optional<QString>("1000000059"));
    }

    // The limit counts raw lines from the end, not valid events. "broken line counts": the window
    // of 2 holds b and "not json", so only b comes back. "two blank lines at the end": the window
    // covers the two empty lines, leaving a outside and nothing returned.
    void windowIsCountedInLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("newestKind");
        QByteArray many;
        for (int i = 0; i < 500; ++i) {
            many += "{\"t\":\"2024-01-02T03:04:05.678Z\",\"k\":\"k" + QByteArray::number(i) + "\"}\n";
        }
        QTest::newRow("500 lines, default") << many << 300 << 300 << "k499";
        QTest::newRow("500 lines, 40") << many << 40 << 40 << "k499";
        QTest::newRow("two blank lines at the end, 2") << QByteArray("{\"k\":\"a\"}\n\n\n") << 2 << 0 << "";
        QTest::newRow("broken line counts")
            << QByteArray("{\"k\":\"a\"}\n{\"k\":\"b\"}\nnot json\n") << 2 << 1 << "b";
        QTest::newRow("array line skipped") << QByteArray("{\"k\":\"a\"}\n[1]\n") << 5 << 1 << "a";
        QTest::newRow("no final line break") << QByteArray("{\"k\":\"a\"}\n{\"k\":\"b\"}") << 1 << 1 << "b";
        QTest::newRow("CRLF") << QByteArray("{\"k\":\"a\"}\r\n{\"k\":\"b\"}\r\n") << 2 << 2 << "b";
    }
    void windowIsCountedInLines() {
        QFETCH(QByteArray, content);
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(QString, newestKind);
        writeLog(content);
        const QList<AuditEvent> events = await(AuditLog::recent(limit));
        QCOMPARE(events.size(), count);
        if (count > 0) {
            QCOMPARE(events.first().k, newestKind);
        }
        // 500 lines with a window of 300 keep k200 to k499, so the oldest returned is k200.
        if (count == 300) {
            QCOMPARE(events.last().k, "k200");
        }
    }

    void tolerantFields() {
        writeLog("{}\n{\"t\":\"2024-06-01T10:00:00Z\",\"k\":\"x\",\"d\":42,\"p\":null}\n"
                 "{\"t\":\"2024-06-01T12:00:00.123456+02:00\",\"k\":7}\n{\"t\":\"garbage\",\"k\":\"y\"}\n");
        const QList<AuditEvent> events = await(AuditLog::recent());
        // Newest first, so index 0 is the "garbage" line and index 3 the leading {}; every line is
        // an object, so none is dropped despite its odd fields.
        QCOMPARE(events.size(), 4);
        QVERIFY(!events[0].t.isValid()); // unparsable time: none
        QCOMPARE(events[1].k, "7");
        // 12:00:00.123456 at +02:00 is 10:00 UTC, kept to the millisecond, .123.
        QCOMPARE(events[1].t.toUTC(), QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0, 123), Qt::UTC));
        // A number detail reads as its text, and a null peer as absent.
        QCOMPARE(events[2].d, std::optional<QString>("42"));
        QCOMPARE(events[2].p, std::optional<QString>());
        QCOMPARE(events[2].t, QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC).toLocalTime());
        QCOMPARE(events[2].t.timeSpec(), Qt::LocalTime);
        QCOMPARE(events[3].k, "?"); // the empty object
        QVERIFY(!events[3].t.isValid());
        QCOMPARE(events[3].p, std::optional<QString>());
        QCOMPARE(events[3].d, std::optional<QString>());
    }

    // A missing file reads as an empty list, not as a failure.
    void missingFileReadsEmpty() { QCOMPARE(await(AuditLog::recent()).size(), 0); }

    // Clear deletes the file rather than truncating it, and the next record creates it again.
    void clearRemovesTheFile() {
        await(AuditLog::record("auth_denied", QString("1"), QString("attended")));
        QVERIFY(QFile::exists(AuditLog::logPath()));
        await(AuditLog::clear());
        QVERIFY(!QFile::exists(AuditLog::logPath()));
        await(AuditLog::clear()); // no log: still fine
        await(AuditLog::record("access_blocked", QString("1")));
        QCOMPARE(await(AuditLog::recent()).size(), 1);
    }

    void exportName() {
        const QDateTime local(QDate(2024, 1, 2), QTime(3, 4, 5, 678));
        // The name uses the local time with dashes between the time parts and keeps the
        // milliseconds.
        QCOMPARE(AuditLog::exportFileName(local), "koravent_audit_2024-01-02T03-04-05-678.jsonl");
    }

    void exportCopiesToDownloads() {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Without a log, export gives nullopt and leaves no file in Downloads.
        QCOMPARE(await(AuditLog::exportToDownloads()), std::optional<QString>()); // no log
        QVERIFY(QDir(downloads).entryList({"koravent_audit_*"}, QDir::Files).isEmpty());

        await(AuditLog::record("auth_locked", QString("1")));
        const auto path = await(AuditLog::exportToDownloads());
        QVERIFY(path.has_value());
        // The copy lands directly in Downloads and matches the log byte for byte.
        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(downloads).absoluteFilePath());
        QVERIFY(QFileInfo(*path).fileName().contains(
            QRegularExpression("^koravent_audit_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.jsonl$")));
        QCOMPARE(readFile(*path), readFile(AuditLog::logPath()));
    }
};

QTEST_GUILESS_MAIN(AuditLogTest)
#include "audit_log_test.moc"
