// KoraventCore's transport wrappers against the scripted core: the cases the real core never produces.
#include "ffi/koravent_core.h"

#include <QFile>
#include <QTest>

#include <dlfcn.h>

namespace {

const QString kScriptedCore = QStringLiteral(KORAVENT_TEST_SCRIPTED_CORE_LIB);

// Each lookup reopens the library with RTLD_NOLOAD, which returns a handle only when the library
// is already loaded. So this works only after init's openFrom has loaded it, and the test controls
// the same copy the wrapper calls. A missing library or symbol aborts the whole run with qFatal.
template <typename Fn> Fn scripted(const char* name) {
    void* lib = dlopen(QFile::encodeName(kScriptedCore).constData(), RTLD_NOW | RTLD_NOLOAD);
    auto fn = lib == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(lib, name));
    if (fn == nullptr) {
        qFatal("scripted core lacks %s", name);
    }
    return fn;
}

// Fills the bytes with 1, 2, 3, … (sequence(4) is 01 02 03 04), so a copy that is shifted,
// truncated or zero-filled compares unequal.
QByteArray sequence(int length) {
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i) {
        out[i] = static_cast<char>(i + 1);
    }
    return out;
}

} // namespace

class TransportBindingTest : public QObject {
    Q_OBJECT

    std::optional<KoraventCore> core_;
    // A made-up handle: no transport is ever created, and every wrapper call just passes this
    // constant through to the scripted core.
    TransportHandle handle_ = reinterpret_cast<TransportHandle>(0x1234);

private slots:
    // Runs before every test function. The core is rebuilt from the scripted library, then
    // scripted_reset clears its recorded values and counters. This lets checks such as freed() ==
    // 1 count from zero.
    void init() {
        core_.emplace(KoraventCore::openFrom(kScriptedCore, QStringLiteral("libkoravent_ffi_absent.so")));
        scripted<void (*)()>("scripted_reset")();
    }

    // Codes 0 to 4 map one to one; out-of-range codes on either side (7 and -1) fall back to idle
    // rather than failing.
    void statusCodesMap_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("expected");
        QTest::newRow("0") << 0 << int(TransportStatus::idle);
        QTest::newRow("1") << 1 << int(TransportStatus::connecting);
        QTest::newRow("2") << 2 << int(TransportStatus::connected);
        QTest::newRow("3") << 3 << int(TransportStatus::failed);
        QTest::newRow("4") << 4 << int(TransportStatus::closed);
        QTest::newRow("7 unknown") << 7 << int(TransportStatus::idle);
        QTest::newRow("-1 unknown") << -1 << int(TransportStatus::idle);
    }
    void statusCodesMap() {
        QFETCH(int, code);
        QFETCH(int, expected);
        scripted<void (*)(int)>("scripted_set_status")(code);
        QCOMPARE(int(core_->transportStatus(handle_)), expected);
    }

    // length -1 passes nullptr. A 31-byte secret is also passed to the core as null. For 32 or 64
    // bytes, the core receives a pointer whose first 32 bytes match the secret.
    void relaySecretPassesFirstHalfOrNull_data() {
        QTest::addColumn<int>("length"); // -1: no secret
        QTest::addColumn<bool>("expectNull");
        QTest::newRow("none") << -1 << true;
        QTest::newRow("31 bytes") << 31 << true;
        QTest::newRow("32 bytes") << 32 << false;
        QTest::newRow("64 bytes") << 64 << false;
    }
    void relaySecretPassesFirstHalfOrNull() {
        QFETCH(int, length);
        QFETCH(bool, expectNull);
        // qMax turns the "none" row's -1 into an empty array; that array is never passed, because
        // nullptr goes in its place.
        const QByteArray secret = sequence(qMax(length, 0));
        core_->startHostRelay("127.0.0.1:47900", "1234567890", length < 0 ? nullptr : &secret);
        QCOMPARE(scripted<int (*)()>("scripted_relay_secret_was_null")() == 1, expectNull);
        if (!expectNull) {
            const auto* got = scripted<const std::uint8_t* (*)()>("scripted_relay_secret")();
            // Only 32 bytes are read from the recorded pointer. For the 64-byte row, that means
            // bytes 01 to 20 hex are compared and the second half is not.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(got), 32), secret.left(32));
        }
    }

    void identityProofNeedsExactly64Bytes() {
        auto calls = scripted<int (*)()>("scripted_proof_calls");
        // Both the too-short and the too-long proof return 0 before reaching the core, which is
        // why the call counter is still 0 afterwards.
        QCOMPARE(core_->transportSendIdentityProof(handle_, sequence(32)), 0);
        QCOMPARE(core_->transportSendIdentityProof(handle_, sequence(65)), 0);
        QCOMPARE(calls(), 0);
        QCOMPARE(core_->transportSendIdentityProof(handle_, sequence(64)), 1);
        QCOMPARE(calls(), 1);
        const auto* got = scripted<const std::uint8_t* (*)()>("scripted_proof_bytes")();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(got), 64), sequence(64));
    }

    void sasEmptyIsNullButFreed() {
        auto setSas = scripted<void (*)(const char*)>("scripted_set_sas");
        auto freed = scripted<int (*)()>("scripted_freed_count");
        setSas("");
        // An empty string from the core becomes a null QString, but the core's string is still
        // handed back for freeing. A null pointer yields a null QString with no free. A real text
        // is converted and then freed, raising the count to 2.
        QVERIFY(core_->transportSessionSas(handle_).isNull());
        QCOMPARE(freed(), 1);
        setSas(nullptr);
        QVERIFY(core_->transportSessionSas(handle_).isNull());
        QCOMPARE(freed(), 1); // a null is not freed
        setSas("123 456");
        QCOMPARE(core_->transportSessionSas(handle_), QString("123 456"));
        QCOMPARE(freed(), 2);
    }

    void authResultOutputIsReadUnconditionally() {
        auto setAuth = scripted<void (*)(int, int, std::uint32_t)>("scripted_set_auth");
        // Here the core writes 127 as the permissions alongside result 1, and the wrapper returns
        // both unchanged.
        setAuth(1, 1, 127);
        AuthResult r = core_->transportPollAuthResult(handle_);
        QCOMPARE(r.result, 1);
        QCOMPARE(r.permissions, 127u);
        // A refusal that still writes a value hands that value back as it is; callers ignore it.
        setAuth(0, 1, 0xDEAD);
        r = core_->transportPollAuthResult(handle_);
        QCOMPARE(r.result, 0);
        QCOMPARE(r.permissions, 0xDEADu);
        // With result -1, only the result is compared.
        setAuth(-1, 0, 0);
        QCOMPARE(core_->transportPollAuthResult(handle_).result, -1);
    }

    void verifyCopiesTheKeyOnlyOnSuccess() {
        auto setVerify = scripted<void (*)(int, std::uint8_t)>("scripted_set_verify");
        setVerify(1, 0xAB);
        PeerIdentity id = core_->transportVerifyPeerIdentity(handle_);
        QCOMPARE(id.result, 1);
        QCOMPARE(id.publicKey, QByteArray(32, '\xAB'));
        // The scripted core keeps its key byte set, but with result -1 the wrapper leaves
        // publicKey empty instead of copying 32 bytes.
        setVerify(-1, 0xAB);
        id = core_->transportVerifyPeerIdentity(handle_);
        QCOMPARE(id.result, -1);
        QVERIFY(id.publicKey.isEmpty());
    }

    void stringsGoInAsUtf8() {
        // The Turkish text has non-ASCII letters and an em dash. The core records the bytes it
        // received, and decoding them with fromUtf8 must give back the same string.
        core_->transportSendChat(handle_, QStringLiteral("Merhaba, dünya — ğışçöü"));
        QCOMPARE(QString::fromUtf8(scripted<const char* (*)()>("scripted_last_text")()),
                 QStringLiteral("Merhaba, dünya — ğışçöü"));
    }

    // Columns: which poll to call, the event kind, the length the core reports, whether it writes
    // that length at all, how many bytes sit in its buffer, and how many the wrapper should
    // return. Only file kind 2 and tunnel kind 1 carry data.
    void recordPolls_data() {
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("writesLength");
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<int>("expectedBytes");
        QTest::newRow("file chunk") << false << 2 << 5 << true << 5 << 5;
        QTest::newRow("file chunk with length 0") << false << 2 << 0 << true << 5 << 0;
        QTest::newRow("file chunk, length never written") << false << 2 << 0 << false << 5 << 0;
        // The core claims 70000 bytes, but the wrapper's buffer holds 65536, so exactly 65536 come
        // back.
        QTest::newRow("file chunk longer than the buffer") << false << 2 << 70000 << true << 65536 << 65536;
        QTest::newRow("file offer carries no data") << false << 1 << 5 << true << 5 << 0;
        QTest::newRow("file nothing") << false << 0 << 0 << true << 0 << 0;
        QTest::newRow("tunnel data") << true << 1 << 3 << true << 3 << 3;
        QTest::newRow("tunnel data with length 0") << true << 1 << 0 << true << 3 << 0;
        QTest::newRow("tunnel closed carries no data") << true << 2 << 3 << true << 3 << 0;
        // A negative length from the core yields empty data rather than a huge size.
        QTest::newRow("tunnel negative length") << true << 1 << -5 << true << 3 << 0;
    }
    void recordPolls() {
        QFETCH(bool, tunnel);
        QFETCH(int, kind);
        QFETCH(int, length);
        QFETCH(bool, writesLength);
        QFETCH(int, dataBytes);
        QFETCH(int, expectedBytes);
        const QByteArray data = sequence(dataBytes);
        // Arguments: kind, id 77, size 123456789012, length, whether length is written, and the
        // data. The size is above 2^32, so a 32-bit truncation in the file event would fail the
        // size check.
        scripted<void (*)(int, std::uint32_t, std::uint64_t, std::int32_t, int, const std::uint8_t*, std::size_t)>(
            "scripted_set_event")(kind, 77, 123456789012ULL, length, writesLength ? 1 : 0,
                                  reinterpret_cast<const std::uint8_t*>(data.constData()),
                                  static_cast<std::size_t>(data.size()));
        QByteArray got;
        if (tunnel) {
            const TunnelEvent e = core_->transportTunnelPoll(handle_);
            QCOMPARE(e.kind, kind);
            QCOMPARE(e.connectionId, 77u);
            got = e.data;
        } else {
            const FileEvent e = core_->transportPollFile(handle_);
            QCOMPARE(e.kind, kind);
            QCOMPARE(e.id, 77u);
            QCOMPARE(e.size, 123456789012ULL);
            got = e.data;
        }
        QCOMPARE(got, data.left(expectedBytes));
        // Every row must hand the core a 65536-byte capacity, whatever the event.
        QCOMPARE(scripted<std::size_t (*)()>("scripted_last_capacity")(), std::size_t{65536});
        QCOMPARE(scripted<int (*)()>("scripted_last_area_was_zero")(), 1);
    }

    // Opening the scripted core in init succeeded even though these transport symbols are absent.
    // The gap only surfaces as CoreSymbolMissing from the wrapper call that needs the symbol.
    void missingTransportSymbolFailsAtFirstUse() {
        QVERIFY_THROWS_EXCEPTION(CoreSymbolMissing, core_->connectTo("127.0.0.1:47810"));
        QVERIFY_THROWS_EXCEPTION(CoreSymbolMissing, core_->transportSendKey(handle_, 1, true));
    }
};

QTEST_GUILESS_MAIN(TransportBindingTest)
#include "transport_binding_test.moc"
