// AddressBook over a real secure store (key-file mode): order, upsert, stored forms, notifications.
#include "net/address_book.h"
#include "store/store_test_support.h"

#include <QSignalSpy>

using namespace store_test;

class AddressBookTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;
    int dirs_ = 0;

    // Each call opens a store in a new directory (data/book-1, data/book-2 and so on) under the
    // shared private home.
    std::shared_ptr<SecureStore> freshStore() {
        return std::make_shared<SecureStore>(home_->path(QStringLiteral("data/book-%1").arg(++dirs_)));
    }

private slots:
    void initTestCase() {
        useKeyFileStores();
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
    }

    void upsertKeepsOneEntryAtTheEnd() {
        auto store = freshStore();
        AddressBook book(store);
        QSignalSpy changed(&book, &AddressBook::devicesChanged);
        await(book.upsert({"Ofis", "10.0.0.5:47810", std::nullopt}));
        await(book.upsert({"Ev", "10.0.0.6:47810", QStringLiteral("AA:BB:CC:DD:EE:FF")}));
        await(book.upsert({"Ofis 2", "10.0.0.5:47810", QStringLiteral("01:02:03:04:05:06")}));
        QCOMPARE(changed.count(), 3);
        const QList<SavedDevice> expected = {
            {"Ev", "10.0.0.6:47810", QStringLiteral("AA:BB:CC:DD:EE:FF")},
            {"Ofis 2", "10.0.0.5:47810", QStringLiteral("01:02:03:04:05:06")}};
        QCOMPARE(book.devices(), expected);
        // Stored as a JSON array of objects in list order, with mac present only when set.
        QCOMPARE(await(store->read(AddressBook::kKey)),
                 std::optional<QString>(
                     "[{\"name\":\"Ev\",\"address\":\"10.0.0.6:47810\",\"mac\":\"AA:BB:CC:DD:EE:FF\"},"
                     "{\"name\":\"Ofis 2\",\"address\":\"10.0.0.5:47810\","
                     "\"mac\":\"01:02:03:04:05:06\"}]"));

        AddressBook reloaded(store); // as after a restart
        await(reloaded.load());
        QCOMPARE(reloaded.devices(), expected);
    }

    void storedForms_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("notified");
        // A usable array replaces the list and notifies even when items are skipped; here the
        // number and the item without an address are dropped. Empty text, invalid JSON, a
        // non-array, or an item whose name has the wrong type leave the previous single entry in
        // place and emit no signal.
        QTest::newRow("mixed array")
            << "[5,{\"name\":\"x\"},{\"name\":\"A\",\"address\":\"h:1\",\"mac\":null}]" << 1 << true;
        QTest::newRow("empty array") << "[]" << 0 << true;
        QTest::newRow("empty text") << "" << 1 << false;
        QTest::newRow("not JSON") << "[{" << 1 << false;
        QTest::newRow("object") << "{\"a\":1}" << 1 << false;
        QTest::newRow("name of wrong type") << "[{\"name\":5,\"address\":\"h:1\"}]" << 1 << false;
    }
    void storedForms() {
        QFETCH(QString, stored);
        QFETCH(int, count);
        QFETCH(bool, notified);
        auto store = freshStore();
        AddressBook book(store);
        // Seeds one entry so that a rejected load can be told from an empty one by the count
        // staying at 1.
        await(book.upsert({"Önceki", "prev:1", std::nullopt}));
        await(store->write(AddressBook::kKey, stored));
        QSignalSpy changed(&book, &AddressBook::devicesChanged);
        await(book.load());
        QCOMPARE(changed.count(), notified ? 1 : 0);
        QCOMPARE(book.devices().size(), count);
        // Only the mixed-array row checks which item survived, with its null mac read back as no
        // mac.
        if (stored.startsWith("[5")) {
            QCOMPARE(book.devices().first(), (SavedDevice{"A", "h:1", std::nullopt}));
        }
    }

    void emptyMacIsNotStored() {
        auto store = freshStore();
        AddressBook book(store);
        // An empty mac string is left out of the JSON entirely and reads back as no mac.
        await(book.upsert({"A", "h:1", QString("")}));
        QCOMPARE(await(store->read(AddressBook::kKey)),
                 std::optional<QString>("[{\"name\":\"A\",\"address\":\"h:1\"}]"));
        AddressBook reloaded(store);
        await(reloaded.load());
        QCOMPARE(reloaded.devices().first().mac, std::optional<QString>());
    }

    void removeRewritesEvenWhenAbsent() {
        auto store = freshStore();
        AddressBook book(store);
        await(book.upsert({"A", "h:1", std::nullopt}));
        await(book.upsert({"B", "h:2", std::nullopt}));
        const QByteArray before = readFile(store->filePath());
        QSignalSpy changed(&book, &AddressBook::devicesChanged);
        // Removing an address that is not listed still emits devicesChanged once and rewrites the
        // file.
        await(book.remove("absent:9"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(readFile(store->filePath()) != before);
        // Removal matches by address, not by name.
        await(book.remove("h:1"));
        QCOMPARE(book.devices(), (QList<SavedDevice>{{"B", "h:2", std::nullopt}}));
        QCOMPARE(await(store->read(AddressBook::kKey)),
                 std::optional<QString>("[{\"name\":\"B\",\"address\":\"h:2\"}]"));
    }

    void loadOfAbsentKeyKeepsListWithoutNotifying() {
        AddressBook book(freshStore());
        QSignalSpy changed(&book, &AddressBook::devicesChanged);
        // With the key never written, load() keeps the empty list and emits nothing.
        await(book.load());
        QCOMPARE(changed.count(), 0);
        QVERIFY(book.devices().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AddressBookTest)
#include "address_book_test.moc"
