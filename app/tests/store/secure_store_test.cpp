// SecureStore against its real key sources. KORAVENT_STORE_TEST_MODE picks one:
//   "secret-service": run under scripts/testenv/with-secret-service.sh (gnome-keyring, private bus);
//   "key-file": no Secret Service reachable, so the store keeps its key in a mode-0600 file.
#include "store/secure_store.h"
#include "store/store_test_support.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace store_test;

// The backend is chosen per run by the environment, and all tests share one PrivateHome. Slots run
// in declaration order, which matters for the last test, since it stops the Secret Service.
class SecureStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> home_;
    // Set once in initTestCase from KORAVENT_STORE_TEST_MODE; true only for "secret-service".
    bool secretService_ = false;
    // Counter behind freshDir, so each call gives a new directory: the first call returns
    // data/store-1, the next data/store-2.
    int storeCount_ = 0;

    QString freshDir() { return home_->path(QStringLiteral("data/store-%1").arg(++storeCount_)); }

    // Creates a store (its first use writes the file) and expects the key-file notice where it applies.
    std::shared_ptr<SecureStore> createStore(const QString& dir) {
        // QTest::ignoreMessage fails the test if the expected message never arrives. In key-file
        // mode the notice must therefore appear during this call, and in Secret Service mode no
        // such notice is expected.
        if (!secretService_) {
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^koravent: no Secret Service answered .*key is "
                                                    "kept in the file .*secure_store\\.dat\\.key$"));
        }
        auto store = std::make_shared<SecureStore>(dir);
        // The probe read's result is discarded; it only forces the store's first use, so the
        // notice is emitted inside the ignore window.
        await(store->read(QStringLiteral("probe")));
        return store;
    }

    // The store key as found outside the store: secret-tool or the key file.
    QByteArray fetchKeyIndependently(const SecureStore& store) {
        // Both sources hold the key as base64 text. A failed or timed-out secret-tool lookup
        // returns empty, which then fails the 32-byte check in the caller.
        QByteArray text;
        if (secretService_) {
            QProcess tool;
            // The keyring entry is found by the attributes application=koravent and store=<data
            // file path>, so each store file has its own entry.
            tool.start("secret-tool", {"lookup", "application", "koravent", "store", store.filePath()});
            if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
                return {};
            }
            text = tool.readAllStandardOutput();
        } else {
            text = readFile(store.keyFilePath());
        }
        return QByteArray::fromBase64(text.trimmed());
    }

private slots:
    // Fails early unless the mode is one of the two. Secret Service mode needs the keyring PID,
    // which the last test uses to stop the keyring. Key-file mode needs a session bus address that
    // cannot connect, so the store falls back to the file.
    void initTestCase() {
        const QByteArray mode = qgetenv("KORAVENT_STORE_TEST_MODE");
        QVERIFY2(mode == "secret-service" || mode == "key-file", "KORAVENT_STORE_TEST_MODE is not set");
        secretService_ = mode == "secret-service";
        if (secretService_) {
            QVERIFY2(!qgetenv("KORAVENT_TEST_KEYRING_PID").isEmpty(),
                     "no Secret Service: run this under scripts/testenv/with-secret-service.sh");
        } else {
            QVERIFY2(qgetenv("DBUS_SESSION_BUS_ADDRESS").startsWith("unix:path=/nonexistent"),
                     "key-file mode needs DBUS_SESSION_BUS_ADDRESS pointing nowhere");
        }
        // Created after the environment checks; later tests expect paths such as data/koravent
        // under this home.
        home_ = std::make_unique<PrivateHome>();
        QVERIFY(home_->isValid());
    }

    // The file's envelope names its key source. A key file exists only in key-file mode, and there
    // its permission bits must be exactly 0600.
    void fileRecordsKeySourceAndDecryptsWithFetchedKey() {
        auto store = createStore(freshDir());
        await(store->write("koravent.allowlist.v1", QStringLiteral("[\"1234567890\"]")));
        await(store->write("unattended_pw", QStringLiteral("şifre 1")));
        QCOMPARE(fileEnvelope(store->filePath()).value("keySource").toString(),
                 secretService_ ? QStringLiteral("secret-service") : QStringLiteral("key-file"));
        QCOMPARE(QFileInfo::exists(store->keyFilePath()), !secretService_);
        if (!secretService_) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(store->keyFilePath()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
        }
        // Nothing readable in the clear.
        QVERIFY(!readFile(store->filePath()).contains("1234567890"));

        // The key must be 32 bytes, and decrypting with a key fetched from outside the store must
        // recover both values. Flipping the top bit of the first byte, or using a random 32-byte
        // key from libsodium's randombytes_buf, must fail.
        const QByteArray key = fetchKeyIndependently(*store);
        QCOMPARE(key.size(), 32);
        const auto plain = decryptIndependently(store->filePath(), key);
        QVERIFY(plain.has_value());
        QCOMPARE(plain->value("koravent.allowlist.v1").toString(), QStringLiteral("[\"1234567890\"]"));
        QCOMPARE(plain->value("unattended_pw").toString(), QStringLiteral("şifre 1"));

        QByteArray wrong = key;
        wrong[0] = static_cast<char>(wrong[0] ^ 0x80);
        QVERIFY(!decryptIndependently(store->filePath(), wrong).has_value());
        QByteArray random(32, '\0');
        randombytes_buf(random.data(), 32);
        QVERIFY(!decryptIndependently(store->filePath(), random).has_value());
    }

    // forCurrentUser returns the same shared instance on each call. Its file sits under the home's
    // data/koravent, and the write must leave that directory with mode 0700.
    void currentUserStoreLivesInDataHome() {
        auto store = SecureStore::forCurrentUser();
        QCOMPARE(store.get(), SecureStore::forCurrentUser().get());
        QCOMPARE(store->filePath(), home_->path("data/koravent/secure_store.dat"));
        if (!secretService_) {
            // The pattern is anchored only at the start, so it matches the full key-file notice
            // whatever path follows.
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^koravent: no Secret Service answered"));
        }
        await(store->write("address_book", QStringLiteral("[]")));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(home_->path("data/koravent")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    // A key never written, a key written as nullopt and a removed key all read back as nullopt.
    // The empty string is a stored value, and removing an absent key must not throw.
    void readWriteDelete_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("never written reads null") << "none" << QVariant();
        QTest::newRow("written value reads back") << "write" << QVariant(QStringLiteral("v"));
        QTest::newRow("empty string is a value") << "writeEmpty" << QVariant(QString(""));
        QTest::newRow("writing null deletes") << "writeNull" << QVariant();
        QTest::newRow("delete removes") << "delete" << QVariant();
        QTest::newRow("delete of absent key is fine") << "deleteAbsent" << QVariant();
    }
    void readWriteDelete() {
        QFETCH(QString, action);
        QFETCH(QVariant, expected);
        auto store = createStore(freshDir());
        const QString key = QStringLiteral("unattended_pw");
        // Only the actions that need the key present first write it; "none" and "deleteAbsent"
        // start from an empty store.
        if (action != "none" && action != "deleteAbsent") {
            await(store->write(key, action == "writeEmpty" ? QString("") : QStringLiteral("v")));
        }
        if (action == "writeNull") {
            await(store->write(key, std::nullopt));
        } else if (action == "delete" || action == "deleteAbsent") {
            await(store->remove(key));
        }
        const std::optional<QString> got = await(store->read(key));
        // An invalid expected QVariant stands for nullopt, so presence is compared before the
        // value.
        QCOMPARE(got.has_value(), expected.isValid());
        if (got) {
            QCOMPARE(*got, expected.toString());
        }
    }

    void valuesSurviveARestart() {
        const QString dir = freshDir();
        {
            auto first = createStore(dir);
            await(first->write("address_book", QStringLiteral("[]")));
        }
        SecureStore second(dir);
        QCOMPARE(await(second.read("address_book")), std::optional<QString>(QStringLiteral("[]")));
    }

    void tamperedFileIsMovedAsideAndStoreStartsEmpty() {
        const QString dir = freshDir();
        QString path;
        {
            auto store = createStore(dir);
            await(store->write("totp_secret", QStringLiteral("ABC")));
            path = store->filePath();
        }
        // After tampering the file no longer authenticates. Reopening must log the failure, move
        // the file aside unchanged (byte-identical to tampered), start empty, and then accept new
        // writes that persist.
        tamperBox(path);
        const QByteArray tampered = readFile(path);
        SecureStore reopened(dir);
        // Set up after construction but before the read, because the failure is reported on first
        // use rather than in the constructor.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^koravent: secure store file .* \\(failed "
                                                "authentication with its key\\); kept as .*corrupt-.*"));
        QCOMPARE(await(reopened.read("totp_secret")), std::optional<QString>());
        const QStringList aside = asideFiles(path);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(path).absoluteDir().filePath(aside.first())), tampered);
        await(reopened.write("totp_secret", QStringLiteral("DEF")));
        SecureStore again(dir);
        QCOMPARE(await(again.read("totp_secret")), std::optional<QString>(QStringLiteral("DEF")));
    }

    void garbageFileIsMovedAside() {
        const QString dir = freshDir();
        QDir().mkpath(dir);
        QFile f(dir + "/secure_store.dat");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a store file");
        f.close();
        QTest::ignoreMessage(
            QtDebugMsg,
            QRegularExpression("^koravent: secure store file .* \\(is not a store file\\); kept as .*"));
        // The garbage file exists before the store is created, so the store's first use moves it
        // aside and starts empty.
        auto store = createStore(dir);
        QCOMPARE(await(store->read("x")), std::optional<QString>());
        QCOMPARE(asideFiles(store->filePath()).size(), 1);
    }

    void recreatedFileKeepsTheKeyOfItsFolder() {
        const QString dir = freshDir();
        auto store = createStore(dir);
        const QByteArray key = fetchKeyIndependently(*store);
        // Only the data file is removed, and the key stays in the keyring or the .key file. The
        // recreated store must reuse that key rather than generate a new one.
        QVERIFY(QFile::remove(store->filePath()));
        SecureStore recreated(dir); // no file: created again, with the key already kept for it
        await(recreated.write("x", QStringLiteral("y")));
        QCOMPARE(fetchKeyIndependently(recreated), key);
        QVERIFY(decryptIndependently(recreated.filePath(), key).has_value());
    }

    // Two instances over the same directory each queue 50 increments, interleaved. A final count
    // of 100 shows that every read-modify-write saw the previous result.
    void overlappingEditsLoseNothing() {
        const QString dir = freshDir();
        auto a = createStore(dir);
        SecureStore b(dir); // a second instance over the same files, as another process would be
        auto increment = [](SecureStoreEdit& e) {
            // value_or("0") makes an absent counter start at 0, and save = true makes the edit
            // persist its new value.
            e.value = QString::number(e.value.value_or("0").toInt() + 1);
            e.save = true;
        };
        QList<QFuture<void>> pending;
        for (int i = 0; i < 50; ++i) {
            pending << a->edit("counter", increment) << b.edit("counter", increment);
        }
        for (auto& f : pending) {
            await(f);
        }
        QCOMPARE(await(a->read("counter")), std::optional<QString>("100"));
    }

    void killDuringWriteLeavesOldOrNewContent() {
        const QString dir = freshDir();
        auto store = createStore(dir);
        const QByteArray key = fetchKeyIndependently(*store);
        // In each of four rounds the helper writes repeatedly and first signals after a write. It
        // is then killed with SIGKILL after a random 5–59 ms, and the file must still decrypt to a
        // whole value.
        for (int round = 0; round < 4; ++round) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(KORAVENT_TEST_STORE_WRITER), {dir});
            QVERIFY2(writer.waitForStarted(5000), "the writer helper did not start");
            QVERIFY2(writer.waitForReadyRead(10000), "the writer helper never reported a write");
            QTest::qWait(QRandomGenerator::global()->bounded(5, 60));
            const qint64 pid = writer.processId();
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
            QVERIFY(writer.waitForFinished(5000));
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            const auto plain = decryptIndependently(store->filePath(), key);
            QVERIFY2(plain.has_value(), "the store file does not decrypt after the kill");
            // Each write stores "<n>:" followed by n's digits repeated; a torn write would not match.
            const QString value = plain->value("blob").toString();
            const qsizetype colon = value.indexOf(':');
            QVERIFY(colon > 0);
            const QString n = value.left(colon);
            // The suffix must be n repeated 20000 / len(n) times: n = "7" gives 20000 copies, and
            // n = "12" gives 10000.
            QCOMPARE(value.mid(colon + 1), n.repeated(int(20000 / n.size())));
            // A kill mid-write must never make the file look corrupt, so nothing may have been
            // moved aside.
            QVERIFY(asideFiles(store->filePath()).isEmpty());
        }
        SecureStore after(dir);
        QVERIFY(await(after.read("blob")).has_value());
        // Opening and reading with a new instance must leave no *.tmp-* files behind from the
        // killed writers.
        QVERIFY(QDir(dir).entryList({"*.tmp-*"}, QDir::Files).isEmpty()); // stale temporaries cleared
    }

    void missingKeySourceLaterIsAnErrorNotANewStore() {
        const QString dir = freshDir();
        QString path;
        {
            auto store = createStore(dir);
            await(store->write("koravent.identity.secret.v1", QStringLiteral("kept")));
            path = store->filePath();
        }
        const QByteArray before = readFile(path);
        // In Secret Service mode the keyring is stopped with SIGTERM, and the test waits until
        // kill(pid, 0) fails, meaning the process is gone. In key-file mode the key file is
        // deleted.
        if (secretService_) {
            // The Secret Service goes away after creation (last test of this mode).
            const pid_t pid = static_cast<pid_t>(qEnvironmentVariableIntValue("KORAVENT_TEST_KEYRING_PID"));
            QCOMPARE(::kill(pid, SIGTERM), 0);
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        } else {
            QVERIFY(QFile::remove(dir + "/secure_store.dat.key"));
        }
        SecureStore reopened(dir);
        // With the key source gone, reads and writes must throw SecureStoreError. The data file
        // must stay byte-for-byte intact, nothing may be moved aside, and no new key file may be
        // created.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(reopened.read("koravent.identity.secret.v1")));
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(reopened.write("x", QStringLiteral("y"))));
        QCOMPARE(readFile(path), before);
        QVERIFY(asideFiles(path).isEmpty());
        QCOMPARE(QFileInfo::exists(dir + "/secure_store.dat.key"), false);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(SecureStoreTest)
#include "secure_store_test.moc"
