// KoraventCore: library search, lazy binding, string ownership and the identity wrappers.
#include "ffi/koravent_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

namespace {

// kRealCore and kScriptedCore are paths fixed at build time; the scripted library exports counters
// and setters that scripted() looks up. kMissingBare is a bare name no search is expected to find,
// so a test that opens an explicit path cannot succeed through the bare-name fallback instead.
const QString kRealCore = QStringLiteral(KORAVENT_TEST_CORE_LIB);
const QString kScriptedCore = QStringLiteral(KORAVENT_TEST_SCRIPTED_CORE_LIB);
const QString kBare = QStringLiteral("libkoravent_ffi.so");
const QString kMissingBare = QStringLiteral("libkoravent_ffi_not_installed_anywhere.so");

// RTLD_NOLOAD only yields a handle when the scripted library is already mapped in this process by
// an earlier openFrom, so no second copy with separate counters is loaded; a null result, from
// either dlopen or dlsym, is checked by each caller with QVERIFY.
template <typename Fn> Fn scripted(const char* name) {
    void* lib = dlopen(QFile::encodeName(kScriptedCore).constData(), RTLD_NOW | RTLD_NOLOAD);
    return lib == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(lib, name));
}

QByteArray fromHex(const char* hex) { return QByteArray::fromHex(hex); }

} // namespace

class CoreBindingTest : public QObject {
    Q_OBJECT

private:
    // Every layout lives under sandbox_, and layoutCount_ gives each data row its own folder, so
    // files copied for one row cannot be found through the relative candidates of a later row.
    QTemporaryDir sandbox_;
    QString originalCwd_;
    int layoutCount_ = 0;

    // A fresh folder layout: <sandbox>/<name>/work is the current directory.
    QString enterLayout(const QString& name) {
        const QString root = sandbox_.filePath(name);
        QDir().mkpath(root + "/work");
        QDir::setCurrent(root + "/work");
        return root;
    }
    // Copies a built library to path, creating parent folders first; on failure the message names
    // the destination and QFile's error string.
    static void put(const QString& path, const QString& source) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(source);
        QVERIFY2(file.copy(path), qPrintable(path + ": " + file.errorString()));
    }
    // Writes a file that exists under the library's name but cannot be loaded as one, so a row can
    // check that loading falls through unloadable candidates as well as missing ones.
    static void putText(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a shared library\n");
    }

private slots:
    void initTestCase() {
        QVERIFY(sandbox_.isValid());
        originalCwd_ = QDir::currentPath();
    }
    void cleanup() { QDir::setCurrent(originalCwd_); }

    // The expected order is the explicit path, then target/debug and target/release in the current
    // directory, then both in its parent, and the bare name last. A null or empty path drops the
    // first entry, leaving five candidates that start with target/debug.
    void candidateOrder() {
        QCOMPARE(KoraventCore::libraryCandidates("/opt/k/libkoravent_ffi.so", kBare),
                 QStringList({"/opt/k/libkoravent_ffi.so", "target/debug/libkoravent_ffi.so",
                              "target/release/libkoravent_ffi.so", "../target/debug/libkoravent_ffi.so",
                              "../target/release/libkoravent_ffi.so", "libkoravent_ffi.so"}));
        QCOMPARE(KoraventCore::libraryCandidates(QString(), kBare).size(), 5);
        QCOMPARE(KoraventCore::libraryCandidates(QString(""), kBare).first(), QString("target/debug/libkoravent_ffi.so"));
    }

    // envKind picks the explicit path: "missing" is a never-created file under nowhere, "text" an
    // unloadable file, "real" a copy of the real core. textFiles and libraries are relative to the
    // work folder, and "ENV" as expected means the explicit path itself. In the third row
    // target/debug holds text, so target/release, next in order, wins over ../target/debug.
    void fallsThroughMissingAndUnloadableCandidates_data() {
        QTest::addColumn<QString>("envKind"); // missing | text | real
        QTest::addColumn<QStringList>("textFiles");
        QTest::addColumn<QStringList>("libraries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing env path, only ../target/release")
            << "missing" << QStringList{} << QStringList{"../target/release"} << "../target/release/libkoravent_ffi.so";
        QTest::newRow("env is not a library")
            << "text" << QStringList{} << QStringList{"../target/release"} << "../target/release/libkoravent_ffi.so";
        QTest::newRow("target/debug is not a library")
            << "missing" << QStringList{"target/debug"} << QStringList{"target/release", "../target/debug"}
            << "target/release/libkoravent_ffi.so";
        QTest::newRow("first existing wins")
            << "missing" << QStringList{} << QStringList{"target/debug", "target/release"}
            << "target/debug/libkoravent_ffi.so";
        QTest::newRow("env wins") << "real" << QStringList{} << QStringList{"target/debug"} << "ENV";
    }
    void fallsThroughMissingAndUnloadableCandidates() {
        QFETCH(QString, envKind);
        QFETCH(QStringList, textFiles);
        QFETCH(QStringList, libraries);
        QFETCH(QString, expected);
        const QString root = enterLayout(QStringLiteral("layout-%1").arg(++layoutCount_));
        QString env = root + "/nowhere/libkoravent_ffi.so";
        if (envKind == "text") {
            env = root + "/env/libkoravent_ffi.so";
            putText(env);
        } else if (envKind == "real") {
            env = root + "/env/libkoravent_ffi.so";
            put(env, kRealCore);
        }
        for (const QString& dir : textFiles) {
            putText(dir + "/libkoravent_ffi.so");
        }
        for (const QString& dir : libraries) {
            put(dir + "/libkoravent_ffi.so", kRealCore);
        }
        // The optional lets construction sit inside the try while the checks run after it; QFAIL
        // returns from the function, so core is never read while empty.
        std::optional<KoraventCore> core;
        try {
            core.emplace(KoraventCore::openFrom(env, kBare));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        // loadedFrom() is expected to be the candidate string exactly as listed, relative where it
        // was relative; version() shows the loaded library actually answers calls.
        QCOMPARE(core->loadedFrom(), expected == "ENV" ? env : expected);
        QVERIFY(!core->version().isEmpty());
    }

    // With an empty explicit path and an uninstalled bare name every candidate fails. Only the
    // start and end of the message are checked, because the middle holds a build command; what()
    // must be the UTF-8 form of toString().
    void noCandidateThrowsWithTheBuildHint() {
        enterLayout("empty");
        try {
            KoraventCore::openFrom(QString(), kMissingBare);
            QFAIL("expected KoraventCoreException");
        } catch (const KoraventCoreException& e) {
            QVERIFY(e.message().startsWith("koravent-core kütüphanesi bulunamadı (" + kMissingBare + "). Önce `"));
            QVERIFY(e.message().endsWith("` çalıştırın ya da KORAVENT_CORE_LIB ayarlayın."));
            QVERIFY(e.toString().startsWith("KoraventCoreException: koravent-core"));
            QCOMPARE(QString::fromUtf8(e.what()), e.toString());
        }
    }

    // Lengths on each side of the expected 64, plus zero.
    void wrongSecretLengthThrowsBeforeAnyNativeCall_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("63") << 63;
        QTest::newRow("65") << 65;
        QTest::newRow("0") << 0;
    }
    // The scripted call counter is read before and after both wrappers; an unchanged count shows
    // that the length check throws before anything reaches the native library.
    void wrongSecretLengthThrowsBeforeAnyNativeCall() {
        QFETCH(int, length);
        KoraventCore core = KoraventCore::openFrom(kScriptedCore, kMissingBare);
        auto calls = scripted<int (*)()>("scripted_call_count");
        QVERIFY(calls != nullptr);
        const int before = calls();
        for (int which = 0; which < 2; ++which) {
            try {
                const QByteArray secret(length, '\x01');
                which == 0 ? core.deviceIdFromSecret(secret) : core.fingerprintFromSecret(secret);
                QFAIL("expected KoraventCoreException");
            } catch (const KoraventCoreException& e) {
                QCOMPARE(e.toString(),
                         QString("KoraventCoreException: Geçersiz secret uzunluğu: %1 (beklenen 64).").arg(length));
            }
        }
        QCOMPARE(calls(), before);
    }

    // The valid rows include multibyte text and the empty string; the invalid ones are malformed
    // sequences, each labelled by its row name.
    void invalidUtf8IsFreedThenRaised_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("turkish text") << QByteArray("çekirdek ğüşıöİ") << true;
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("invalid byte ff") << QByteArray("ab\xff") << false;
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("truncated sequence") << QByteArray("a\xe2\x82") << false;
    }
    // setVersion scripts the bytes the version call returns. The freed counter must rise by
    // exactly one whether decoding succeeds or throws CoreStringDecodeError, so the native string
    // is released before the exception leaves. For the empty row the text must be empty but not
    // null.
    void invalidUtf8IsFreedThenRaised() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        KoraventCore core = KoraventCore::openFrom(kScriptedCore, kMissingBare);
        auto setVersion = scripted<void (*)(const char*)>("scripted_set_version");
        auto freed = scripted<int (*)()>("scripted_freed_count");
        QVERIFY(setVersion != nullptr && freed != nullptr);
        setVersion(bytes.constData());
        const int freedBefore = freed();
        bool raised = false;
        QString text;
        try {
            text = core.version();
        } catch (const CoreStringDecodeError&) {
            raised = true;
        }
        QCOMPARE(raised, !valid);
        QCOMPARE(freed(), freedBefore + 1); // freed exactly once, also when decoding failed
        if (valid) {
            QCOMPARE(text, QString::fromUtf8(bytes));
            QVERIFY(!text.isNull());
        }
    }

    // The scripted library lacks the fingerprint and secret-generation symbols, yet opening
    // succeeds. Each missing symbol throws CoreSymbolMissing only when called, and
    // deviceIdFromSecret keeps working before and after those failures.
    void missingSymbolFailsOnlyAtItsFirstUse() {
        KoraventCore core = KoraventCore::openFrom(kScriptedCore, kMissingBare);
        const QByteArray secret(64, '\x02');
        QCOMPARE(core.deviceIdFromSecret(secret), QString("1234567890"));
        QVERIFY_THROWS_EXCEPTION(CoreSymbolMissing, core.fingerprintFromSecret(secret));
        QVERIFY_THROWS_EXCEPTION(CoreSymbolMissing, core.generateIdentitySecret());
        QCOMPARE(core.deviceIdFromSecret(secret), QString("1234567890"));
    }

    // The 64-byte constant's device id must match the id computed from its last 32 bytes alone,
    // and the same holds for a freshly generated secret. Two generated secrets must differ, and
    // updateVerifyManifest must return false when the signature is not base64.
    void realCoreIdentity() {
        KoraventCore core = KoraventCore::openFrom(kRealCore, kMissingBare);
        const QByteArray rfc = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
                                       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        QCOMPARE(core.deviceIdFromSecret(rfc), QString("4396197047"));
        QCOMPARE(core.fingerprintFromSecret(rfc),
                 QString("21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9"));
        QCOMPARE(core.deviceIdFromPubkey(rfc.mid(32)), QString("4396197047"));

        const QByteArray secret = core.generateIdentitySecret();
        QCOMPARE(secret.size(), 64);
        QCOMPARE(core.deviceIdFromSecret(secret), core.deviceIdFromPubkey(secret.mid(32)));
        QVERIFY(core.generateIdentitySecret() != secret);
        QVERIFY(!core.updateVerifyManifest("1.0", "https://x", "abc", "not base64"));
    }
};

// Runs with a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(CoreBindingTest)
#include "core_binding_test.moc"
