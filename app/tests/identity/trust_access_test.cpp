// TrustStore, TrustedDevicesStore (with the first-format migration), AccessPolicyStore and
// KoraventPerms over a real secure store (key-file mode).
#include "identity/access_policy.h"
#include "identity/permissions.h"
#include "identity/trust_store.h"
#include "identity/trusted_devices.h"
#include "store/store_test_support.h"

using namespace store_test;

// Registers the type so accessListLoad_data can use std::optional<QString> as a data column and
// tell an absent key from an empty string.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// kV2 is the current key for trusted devices; kV1 is the first-format key that list() migrates
// from.
const char* kV2 = TrustedDevicesStore::kKey;
const char* kV1 = TrustedDevicesStore::kLegacyKey;

} // namespace

class TrustAccessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;
    int dirs_ = 0;

    // Each call opens a store in a new directory (data/trust-1, data/trust-2 and so on), so tests
    // never share stored values.
    std::shared_ptr<SecureStore> freshStore() {
        return std::make_shared<SecureStore>(home_->path(QStringLiteral("data/trust-%1").arg(++dirs_)));
    }

private slots:
    void initTestCase() {
        useKeyFileStores();
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
    }

    // Pins are kept per device id, as base64 of the key under koravent.trust.<id>. A changed key
    // is reported but not stored, and only repin replaces the pin.
    void tofuPins() {
        auto store = freshStore();
        TrustStore trust(store);
        const QByteArray first(32, '\x11'), other(32, '\x22');
        QCOMPARE(await(trust.verifyAndPin("4396197047", first)), TofuResult::firstPin);
        QCOMPARE(await(store->read("koravent.trust.4396197047")), std::optional<QString>(first.toBase64()));
        QCOMPARE(await(trust.verifyAndPin("4396197047", first)), TofuResult::matches);
        QCOMPARE(await(trust.verifyAndPin("4396197047", other)), TofuResult::changed);
        // After the changed result, the stored pin is still the first key.
        QCOMPARE(await(store->read("koravent.trust.4396197047")), std::optional<QString>(first.toBase64()));
        await(trust.repin("4396197047", other));
        QCOMPARE(await(trust.verifyAndPin("4396197047", other)), TofuResult::matches);
        QCOMPARE(await(trust.verifyAndPin("1000000000", other)), TofuResult::firstPin);
    }

    // Each row is a current-format value that list() must treat as empty: invalid JSON, a
    // non-object top level, a member or field of the wrong type, or JSON followed by extra text.
    void unreadableTrustedDevicesReadEmpty_data() {
        QTest::addColumn<QString>("v2");
        QTest::newRow("not JSON") << "{oops";
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("member not an object") << "{\"1\":5}";
        QTest::newRow("label a number") << "{\"1\":{\"label\":3,\"perms\":1}}";
        QTest::newRow("perms a string") << "{\"1\":{\"label\":null,\"perms\":\"7\"}}";
        QTest::newRow("trailing text") << "{\"1\":{}} x";
    }
    void unreadableTrustedDevicesReadEmpty() {
        QFETCH(QString, v2);
        auto store = freshStore();
        await(store->write(kV2, v2));
        // A readable first-format value sits beside the broken one. The unchanged file bytes below
        // show that it is not migrated while the current key exists, and that the broken value is
        // not rewritten.
        await(store->write(kV1, QStringLiteral("{\"9\":\"kept\"}")));
        const QByteArray before = readFile(store->filePath());
        TrustedDevicesStore devices(store);
        QCOMPARE(await(devices.list()).size(), 0);
        QCOMPARE(await(devices.permsFor("1")), std::optional<int>());
        QCOMPARE(readFile(store->filePath()), before); // nothing written
    }

    // A missing or null perms field defaults to 127, and a whole-valued double such as 3.0 is read
    // as 3. Entries keep the order of the stored object rather than being sorted.
    void trustedDevicesDecode_data() {
        QTest::addColumn<QString>("v2");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<int>>("perms");
        QTest::newRow("perms missing") << "{\"5\":{\"label\":null}}" << QStringList{"5"} << QList<int>{127};
        QTest::newRow("perms null") << "{\"5\":{\"label\":null,\"perms\":null}}" << QStringList{"5"}
                                    << QList<int>{127};
        QTest::newRow("perms 3.0") << "{\"5\":{\"perms\":3.0}}" << QStringList{"5"} << QList<int>{3};
        QTest::newRow("stored order kept") << "{\"9\":{\"perms\":1},\"1\":{\"perms\":2},\"5\":{\"perms\":4}}"
                                           << QStringList{"9", "1", "5"} << QList<int>{1, 2, 4};
    }
    void trustedDevicesDecode() {
        QFETCH(QString, v2);
        QFETCH(QStringList, ids);
        QFETCH(QList<int>, perms);
        auto store = freshStore();
        await(store->write(kV2, v2));
        const QList<TrustedDevice> list = await(TrustedDevicesStore(store).list());
        QCOMPARE(list.size(), ids.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].deviceId, ids[i]);
            QCOMPARE(list[i].perms, perms[i]);
        }
    }

    void firstFormatIsMigrated() {
        auto store = freshStore();
        // The first format maps each id to a label or null, with no permissions.
        await(store->write(kV1, QStringLiteral("{\"4396197047\":\"Ofis\",\"1000000001\":null}")));
        TrustedDevicesStore devices(store);
        const QList<TrustedDevice> list = await(devices.list());
        // Migrated entries get perms 127 and keep their stored order.
        QCOMPARE(list, (QList<TrustedDevice>{{"4396197047", QStringLiteral("Ofis"), 127},
                                             {"1000000001", std::nullopt, 127}}));
        // Migration writes the current format in the same order and then removes the first-format
        // key.
        QCOMPARE(await(store->read(kV2)),
                 std::optional<QString>("{\"4396197047\":{\"label\":\"Ofis\",\"perms\":127},"
                                        "\"1000000001\":{\"label\":null,\"perms\":127}}"));
        QCOMPARE(await(store->read(kV1)), std::optional<QString>());

        // Trusting a migrated device again replaces it in place, dropping its label.
        await(devices.trust("4396197047", 3));
        // The re-trusted device keeps its first position, its label becomes null and its perms
        // become 3.
        QCOMPARE(await(devices.list()),
                 (QList<TrustedDevice>{{"4396197047", std::nullopt, 3}, {"1000000001", std::nullopt, 127}}));
    }

    // Each row is a first-format value that cannot be migrated, including an id mapped to a number
    // instead of a label or null.
    void failedMigrationLeavesFirstFormat_data() {
        QTest::addColumn<QString>("v1");
        QTest::newRow("not JSON") << "nope";
        QTest::newRow("array") << "[\"a\"]";
        QTest::newRow("label a number") << "{\"1\":5}";
    }
    // A failed migration returns an empty list, keeps the first-format text and writes no
    // current-format key.
    void failedMigrationLeavesFirstFormat() {
        QFETCH(QString, v1);
        auto store = freshStore();
        await(store->write(kV1, v1));
        QCOMPARE(await(TrustedDevicesStore(store).list()).size(), 0);
        QCOMPARE(await(store->read(kV1)), std::optional<QString>(v1));
        QCOMPARE(await(store->read(kV2)), std::optional<QString>());
    }

    void trustRevokeAndPermsFor() {
        auto store = freshStore();
        TrustedDevicesStore devices(store);
        QCOMPARE(await(devices.permsFor("1")), std::optional<int>());
        await(devices.trust("1", 1));
        await(devices.trust("2", 127));
        // Trusting an existing id again updates its perms to 9 without moving it behind "2".
        await(devices.trust("1", 9));
        QCOMPARE(await(devices.permsFor("1")), std::optional<int>(9));
        QCOMPARE(await(devices.list()),
                 (QList<TrustedDevice>{{"1", std::nullopt, 9}, {"2", std::nullopt, 127}}));
        await(devices.revoke("1"));
        QCOMPARE(await(devices.permsFor("1")), std::optional<int>());
        const QByteArray before = readFile(store->filePath());
        await(devices.revoke("absent")); // still saves
        QVERIFY(readFile(store->filePath()) != before);
        // Only device "2" remains, stored with a null label.
        QCOMPARE(await(store->read(kV2)), std::optional<QString>("{\"2\":{\"label\":null,\"perms\":127}}"));
    }

    // The rows set the rule. An empty allowlist admits everyone, while a non-empty one admits only
    // its members. A blocked id is refused even when it is also allowed. Ids match as exact
    // strings, with no removal of blanks.
    void isAllowed_data() {
        QTest::addColumn<QStringList>("allow");
        QTest::addColumn<QStringList>("block");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("both empty") << QStringList{} << QStringList{} << "1" << true;
        QTest::newRow("on allow list") << QStringList{"1"} << QStringList{} << "1" << true;
        QTest::newRow("not on allow list") << QStringList{"1"} << QStringList{} << "2" << false;
        QTest::newRow("blocked") << QStringList{} << QStringList{"1"} << "1" << false;
        QTest::newRow("blocked, other") << QStringList{} << QStringList{"1"} << "2" << true;
        QTest::newRow("on both lists") << QStringList{"1"} << QStringList{"1"} << "1" << false;
        QTest::newRow("exact strings") << QStringList{"123 456"} << QStringList{} << "123456" << false;
    }
    void isAllowed() {
        QFETCH(QStringList, allow);
        QFETCH(QStringList, block);
        QFETCH(QString, id);
        QFETCH(bool, allowed);
        auto store = freshStore();
        AccessPolicyStore policy(store);
        for (const QString& a : allow) {
            await(policy.allow(a));
        }
        for (const QString& b : block) {
            await(policy.block(b));
        }
        QCOMPARE(await(policy.isAllowed(id)), allowed);
    }

    // Anything but a JSON array reads as an empty list. Numeric items become their decimal text,
    // so the trailing 12 turns into "12" again and is kept only once. Stored order is preserved.
    void accessListLoad_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("absent") << std::optional<QString>() << QStringList{};
        QTest::newRow("empty") << std::optional<QString>("") << QStringList{};
        QTest::newRow("not JSON") << std::optional<QString>("[1,") << QStringList{};
        QTest::newRow("object") << std::optional<QString>("{\"a\":1}") << QStringList{};
        QTest::newRow("numbers become text")
            << std::optional<QString>("[4396197047,\"12\",12]") << QStringList{"4396197047", "12"};
        QTest::newRow("order kept") << std::optional<QString>("[\"b\",\"a\",\"c\"]")
                                    << QStringList{"b", "a", "c"};
    }
    void accessListLoad() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, list);
        auto store = freshStore();
        // The absent row writes nothing, so blocklist() reads a key that was never stored.
        if (stored) {
            await(store->write(AccessPolicyStore::kBlockKey, *stored));
        }
        QCOMPARE(await(AccessPolicyStore(store).blocklist()), list);
    }

    void accessListChanges() {
        auto store = freshStore();
        AccessPolicyStore policy(store);
        await(policy.allow("b"));
        await(policy.allow("a"));
        // Snapshot taken once both ids are stored; the three calls below must leave these bytes
        // untouched.
        const QByteArray before = readFile(store->filePath());
        await(policy.allow("b"));    // already there: not saved
        await(policy.disallow("z")); // not there: not saved
        await(policy.unblock("b"));  // the lists are independent
        QCOMPARE(readFile(store->filePath()), before);
        // Ids are stored as a JSON array in insertion order.
        QCOMPARE(await(store->read(AccessPolicyStore::kAllowKey)), std::optional<QString>("[\"b\",\"a\"]"));
        // Blocking b leaves it on the allowlist.
        await(policy.block("b"));
        QCOMPARE(await(policy.allowlist()), (QStringList{"b", "a"}));
        QCOMPARE(await(policy.blocklist()), QStringList{"b"});
        await(policy.disallow("b"));
        QCOMPARE(await(policy.allowlist()), QStringList{"a"});
        await(policy.unblock("b"));
        // Removing the last blocked id stores an empty array rather than deleting the key.
        QCOMPARE(await(store->read(AccessPolicyStore::kBlockKey)), std::optional<QString>("[]"));
    }

    // Bits map to names in order: 1 görüntü, 2 kontrol, 4 dosya, 8 pano, then ses, komut and tünel
    // for 16, 32 and 64, as row 126 shows. Exactly 127 gives tam and 0 gives yok. 128 has no named
    // bit, so it gives an empty string. 255 lists all seven names because it is not exactly 127,
    // and its unknown bit is ignored.
    void describe_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "yok";
        QTest::newRow("127") << 127 << "tam";
        QTest::newRow("3") << 3 << "görüntü+kontrol";
        QTest::newRow("11") << 11 << "görüntü+kontrol+pano";
        QTest::newRow("65") << 65 << "görüntü+tünel";
        QTest::newRow("128") << 128 << "";
        QTest::newRow("126") << 126 << "kontrol+dosya+pano+ses+komut+tünel";
        QTest::newRow("255") << 255 << "görüntü+kontrol+dosya+pano+ses+komut+tünel";
    }
    void describe() {
        QFETCH(int, bits);
        QFETCH(QString, text);
        QCOMPARE(KoraventPerms::describe(bits), text);
    }
};

QTEST_GUILESS_MAIN(TrustAccessTest)
#include "trust_access_test.moc"
