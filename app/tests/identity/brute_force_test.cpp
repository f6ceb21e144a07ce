// BruteForceStore over a real secure store (key-file mode): the lock schedule, corrupt records and
// overlapping failures.
#include "identity/brute_force_store.h"
#include "store/store_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace store_test;

namespace {

// A fixed "now" in milliseconds. Every call takes its time explicitly, so no test depends on the
// clock.
constexpr qint64 T = 1'700'000'000'000;
// The single store key whose value is one JSON object holding one entry per device.
const char* kKey = BruteForceStore::kKey;

} // namespace

class BruteForceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;
    // Numbers the directories, so each freshStore call gets an empty store that no other test
    // shares.
    int dirs_ = 0;

    std::shared_ptr<SecureStore> freshStore() {
        return std::make_shared<SecureStore>(home_->path(QStringLiteral("data/lock-%1").arg(++dirs_)));
    }
    // Reads the whole record and returns one device's entry. A missing key, invalid JSON or a
    // missing entry all give an empty object.
    static QJsonObject entry(const std::shared_ptr<SecureStore>& store, const QString& key) {
        const auto text = await(store->read(kKey));
        return QJsonDocument::fromJson(text.value_or("").toUtf8()).object().value(key).toObject();
    }

private slots:
    void initTestCase() {
        useKeyFileStores();
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
    }

    void schedule_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("lockMs");
        // No lock for 1 to 4 failures. Five failures lock for 60 s, and each further failure
        // doubles the lock, up to 10 failures at 1,920,000 ms. Doubling again would give
        // 3,840,000, so from 11 failures on the lock is capped at 3,600,000.
        const QList<QPair<int, qint64>> rows = {
            {1, 0},       {4, 0},          {5, 60'000},     {6, 120'000},    {7, 240'000},   {8, 480'000},
            {9, 960'000}, {10, 1'920'000}, {11, 3'600'000}, {12, 3'600'000}, {20, 3'600'000}};
        for (const auto& [n, ms] : rows) {
            QTest::addRow("%d failures", n) << n << ms;
        }
    }
    void schedule() {
        QFETCH(int, failures);
        QFETCH(qint64, lockMs);
        QCOMPARE(BruteForceStore::lockLengthMs(failures), lockMs);
        auto store = freshStore();
        BruteForceStore lockout(store);
        // Earlier failures are dated before T, so the final failure at T is the one that sets the
        // lock to T + lockMs.
        for (int i = 1; i < failures; ++i) {
            await(lockout.recordFailure("dev", T - 1'000'000 + i));
        }
        await(lockout.recordFailure("dev", T));
        const QJsonObject e = entry(store, "dev");
        QCOMPARE(e.value("fails").toInteger(), failures);
        if (lockMs == 0) {
            QVERIFY(!e.contains("until"));
            QCOMPARE(await(lockout.lockedUntil("dev", T)), std::optional<qint64>());
        } else {
            QCOMPARE(e.value("until").toInteger(), T + lockMs);
            // The lock end is exclusive: the device is locked at T + lockMs − 1 and free at T +
            // lockMs.
            QCOMPARE(await(lockout.lockedUntil("dev", T + lockMs - 1)), std::optional<qint64>(T + lockMs));
            QCOMPARE(await(lockout.lockedUntil("dev", T + lockMs)), std::optional<qint64>());
        }
    }

    void expiredLockKeepsCountAndClearForgets() {
        auto store = freshStore();
        BruteForceStore lockout(store);
        for (int i = 0; i < 5; ++i) {
            await(lockout.recordFailure("dev", T));
        }
        // The 60 s lock from five failures has expired by T + 60,000. The count of 5 is still
        // stored.
        QCOMPARE(await(lockout.lockedUntil("dev", T + 60'000)), std::optional<qint64>());
        await(lockout.recordFailure("dev", T + 100'000)); // the sixth locks again at once
        QCOMPARE(await(lockout.lockedUntil("dev", T + 100'001)),
                 std::optional<qint64>(T + 100'000 + 120'000));
        // clear removes the whole entry, not only the lock.
        await(lockout.clear("dev"));
        QCOMPARE(await(lockout.lockedUntil("dev", T + 100'001)), std::optional<qint64>());
        QVERIFY(entry(store, "dev").isEmpty());
    }

    void storedForms_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qint64>("failsAfter");
        QTest::addColumn<qint64>("untilAfter"); // 0: none
        // A fails value of 4.0 is read as 4, so one more failure makes 5 and locks for 60 s. Null,
        // a non-object record, invalid JSON or a non-object entry start again from 1 with no lock.
        QTest::newRow("fails 4.0") << "{\"dev\":{\"fails\":4.0}}" << qint64(5) << T + 60'000;
        QTest::newRow("fails null") << "{\"dev\":{\"fails\":null}}" << qint64(1) << qint64(0);
        QTest::newRow("array") << "[1,2,3]" << qint64(1) << qint64(0);
        QTest::newRow("not JSON") << "{{" << qint64(1) << qint64(0);
        QTest::newRow("entry not an object") << "{\"dev\":7}" << qint64(1) << qint64(0);
        // A stored until is kept as it is when the new count stays below five.
        QTest::newRow("old until kept below five")
            << "{\"dev\":{\"fails\":1,\"until\":5}}" << qint64(2) << qint64(5);
    }
    void storedForms() {
        QFETCH(QString, stored);
        QFETCH(qint64, failsAfter);
        QFETCH(qint64, untilAfter);
        auto store = freshStore();
        await(store->write(kKey, stored));
        await(BruteForceStore(store).recordFailure("dev", T));
        const QJsonObject e = entry(store, "dev");
        QCOMPARE(e.value("fails").toInteger(), failsAfter);
        QCOMPARE(e.value("until").toInteger(0), untilAfter);
    }

    void otherMembersAndEntriesAreKept() {
        auto store = freshStore();
        // A rewrite must keep unknown members of the entry and every other device's entry.
        await(store->write(kKey, "{\"dev\":{\"fails\":0,\"note\":\"x\"},\"other\":{\"fails\":2}}"));
        await(BruteForceStore(store).recordFailure("dev", T));
        QCOMPARE(entry(store, "dev").value("note").toString(), QStringLiteral("x"));
        QCOMPARE(entry(store, "other").value("fails").toInteger(), 2);
    }

    void clearOfUnknownKeyDoesNotWrite() {
        auto store = freshStore();
        BruteForceStore lockout(store);
        await(lockout.recordFailure("dev", T));
        // Compares raw file bytes. Clearing a key that has no entry must leave the file untouched.
        const QByteArray before = readFile(store->filePath());
        await(lockout.clear("someone else"));
        QCOMPARE(readFile(store->filePath()), before);
    }

    void hundredOverlappingFailuresAreAllCounted() {
        auto store = freshStore();
        BruteForceStore lockout(store);
        QList<QFuture<void>> pending;
        // All 100 futures are started before any is awaited. A count of 100 shows that no
        // overlapping update was lost, and the lock runs from the last time, T + 99, plus the
        // 3,600,000 ms cap.
        for (int i = 0; i < 100; ++i) {
            pending << lockout.recordFailure("dev", T + i);
        }
        for (auto& f : pending) {
            await(f);
        }
        QCOMPARE(entry(store, "dev").value("fails").toInteger(), 100);
        QCOMPARE(entry(store, "dev").value("until").toInteger(), T + 99 + 3'600'000);
    }
};

QTEST_GUILESS_MAIN(BruteForceTest)
#include "brute_force_test.moc"
