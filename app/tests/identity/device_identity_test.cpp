// DeviceIdentity over a real secure store (key-file mode) and the real core library.
#include "ffi/koravent_core.h"
#include "identity/device_identity.h"
#include "store/store_test_support.h"

using namespace store_test;

namespace {

// A fixed 64-byte secret (128 hex digits) is seeded into the store so the derived device id and
// fingerprint can be checked against constant expectations.
const QByteArray kRfc8032Secret =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
                        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;
    // Held in std::optional so the core is built once in initTestCase, after key-file mode and the
    // home directory are set up, and is then shared by every test.
    std::optional<KoraventCore> core_;
    int dirs_ = 0;

    // Each call returns a new directory (data/identity-1, data/identity-2 and so on) under the
    // private home, so no test sees a secret written by another.
    QString freshDir() { return home_->path(QStringLiteral("data/identity-%1").arg(++dirs_)); }

private slots:
    void initTestCase() {
        // Must run before any SecureStore is built; storeFailurePropagates relies on the
        // secure_store.dat.key file that this mode keeps beside the data.
        useKeyFileStores();
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
        core_.emplace(
            KoraventCore::openFrom(QStringLiteral(KORAVENT_TEST_CORE_LIB), "libkoravent_ffi_absent.so"));
    }

    void firstStartStoresSecretAndIdStaysAcrossRestarts() {
        const QString dir = freshDir();
        DeviceIdentity first;
        QString stored;
        {
            // The scope ends this store before the second instance opens the same directory, so
            // only what reached the files survives.
            auto store = std::make_shared<SecureStore>(dir);
            first = await(DeviceIdentity::loadOrCreate(store, *core_, this));
            stored = await(store->read(DeviceIdentity::kSecretKey)).value_or(QString());
        }
        // A 64-byte secret encodes to ceil(64 / 3) * 4 = 88 base64 characters, padding included.
        QCOMPARE(stored.size(), 88);
        QCOMPARE(QByteArray::fromBase64(stored.toLatin1()).size(), 64);
        QCOMPARE(first.deviceId().size(), 10);
        QVERIFY(!first.fingerprint().isEmpty());

        // A second store instance over the same files, as after a restart of the app.
        auto restarted = std::make_shared<SecureStore>(dir);
        const DeviceIdentity second = await(DeviceIdentity::loadOrCreate(restarted, *core_, this));
        QCOMPARE(second.deviceId(), first.deviceId());
        QCOMPARE(second.fingerprint(), first.fingerprint());
        // Loading an existing identity leaves the stored text exactly as it was.
        QCOMPARE(await(restarted->read(DeviceIdentity::kSecretKey)), std::optional<QString>(stored));
        const auto secret = await(DeviceIdentity::loadSecret(restarted));
        QVERIFY(secret.has_value());
        // Ties loadSecret to loadOrCreate: the secret loadSecret returns yields the same id
        // through the core.
        QCOMPARE(core_->deviceIdFromSecret(*secret), first.deviceId());
    }

    void storedSecretIsDerivedThroughTheCore() {
        auto store = std::make_shared<SecureStore>(freshDir());
        // Written as padded base64 before loadOrCreate, so the identity is derived from this
        // secret instead of a new one.
        await(store->write(DeviceIdentity::kSecretKey, QString::fromLatin1(kRfc8032Secret.toBase64())));
        const DeviceIdentity identity = await(DeviceIdentity::loadOrCreate(store, *core_, this));
        QCOMPARE(identity.deviceId(), QStringLiteral("4396197047"));
        QCOMPARE(identity.fingerprint(),
                 QStringLiteral("21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9"));
        QCOMPARE(await(DeviceIdentity::loadSecret(store)), std::optional<QByteArray>(kRfc8032Secret));
    }

    // Every row is a stored value that loadSecret rejects. 63 bytes encode to 84 characters and 65
    // bytes to 88, so only a decoded length of 64 passes. Chopping the two padding characters off
    // the 88-character form shows that unpadded text is refused too.
    void unusableStoredSecretIsReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not base64") << QStringLiteral("this is not base64!");
        QTest::newRow("63 bytes") << QString::fromLatin1(kRfc8032Secret.left(63).toBase64());
        QTest::newRow("65 bytes") << QString::fromLatin1((kRfc8032Secret + 'x').toBase64());
        QTest::newRow("missing padding") << QString::fromLatin1(kRfc8032Secret.toBase64()).chopped(2);
        QTest::newRow("empty") << QString();
    }
    void unusableStoredSecretIsReplaced() {
        QFETCH(QString, stored);
        auto store = std::make_shared<SecureStore>(freshDir());
        await(store->write(DeviceIdentity::kSecretKey, stored));
        // loadSecret only reads: it reports the unusable value as empty and, as the next check
        // shows, leaves it stored.
        QCOMPARE(await(DeviceIdentity::loadSecret(store)), std::optional<QByteArray>()); // never writes
        QCOMPARE(await(store->read(DeviceIdentity::kSecretKey)), std::optional<QString>(stored));

        // Unlike loadSecret, loadOrCreate overwrites the unusable value with a new 88-character
        // secret.
        const DeviceIdentity identity = await(DeviceIdentity::loadOrCreate(store, *core_, this));
        const QString replaced = await(store->read(DeviceIdentity::kSecretKey)).value_or(QString());
        QVERIFY(replaced != stored);
        QCOMPARE(replaced.size(), 88);
        const auto secret = await(DeviceIdentity::loadSecret(store));
        QVERIFY(secret.has_value());
        QCOMPARE(core_->deviceIdFromSecret(*secret), identity.deviceId());
    }

    void loadSecretOfEmptyStoreIsNull() {
        auto store = std::make_shared<SecureStore>(freshDir());
        QCOMPARE(await(DeviceIdentity::loadSecret(store)), std::optional<QByteArray>());
        QCOMPARE(await(store->read(DeviceIdentity::kSecretKey)), std::optional<QString>());
    }

    // An identity is created first so the data file exists. Deleting only its key file then makes
    // both entry points throw SecureStoreError rather than return an identity or a secret.
    void storeFailurePropagates() {
        const QString dir = freshDir();
        {
            auto store = std::make_shared<SecureStore>(dir);
            await(DeviceIdentity::loadOrCreate(store, *core_, this));
        }
        QVERIFY(QFile::remove(dir + "/secure_store.dat.key"));
        auto store = std::make_shared<SecureStore>(dir);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(DeviceIdentity::loadOrCreate(store, *core_, this)));
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(DeviceIdentity::loadSecret(store)));
    }
};

QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "device_identity_test.moc"
