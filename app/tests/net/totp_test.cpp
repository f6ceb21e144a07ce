// Totp against the RFC 6238 SHA-1 vectors and the RFC 4648 base32 vectors; verify windows and shapes.
#include "net/totp.h"

#include <QDateTime>
#include <QTest>

namespace {

// The 20-byte ASCII secret shared by every code and verify check below; it encodes to 32 base32
// characters with no padding.
const QByteArray kRfcSecret = "12345678901234567890";

} // namespace

class TotpTest : public QObject {
    Q_OBJECT

private slots:
    void rfc6238Vectors_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        // The published eight-digit values modulo 1,000,000, leading zeros kept.
        QTest::newRow("59") << qint64(59) << "287082";
        QTest::newRow("1111111109") << qint64(1111111109) << "081804";
        QTest::newRow("1111111111") << qint64(1111111111) << "050471";
        QTest::newRow("1234567890") << qint64(1234567890) << "005924";
        QTest::newRow("2000000000") << qint64(2000000000) << "279037";
        QTest::newRow("20000000000") << qint64(20000000000) << "353130";
    }
    void rfc6238Vectors() {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        QCOMPARE(Totp::code(kRfcSecret, time), code);
    }

    // Encoding emits no '=' padding. "f" is 8 bits and needs two 5-bit characters, so it encodes
    // to MY rather than MY======, and decoding the unpadded text gives the bytes back.
    void base32Vectors_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("f") << QByteArray("f") << "MY";
        QTest::newRow("fo") << QByteArray("fo") << "MZXQ";
        QTest::newRow("foo") << QByteArray("foo") << "MZXW6";
        QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
        QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
        QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
        QTest::newRow("rfc secret") << kRfcSecret << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    }
    void base32Vectors() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Totp::base32Encode(bytes), text);
        QCOMPARE(Totp::base32Decode(text), bytes);
    }

    // Decoding treats lower case like upper case and skips anything outside the base32 alphabet
    // A–Z and 2–7, such as '-', '=', blanks and the digits 0, 1, 8 and 9. With nothing left, it
    // returns empty bytes.
    void base32DecodeIgnoresWhatItCannotUse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lower case") << "mzxw6ytboi" << QByteArray("foobar");
        QTest::newRow("padding and dashes") << "MZXW-6YTB-OI======" << QByteArray("foobar");
        QTest::newRow("digits 0 1 8 9 dropped") << "M0Z1X8W96" << QByteArray("foo");
        QTest::newRow("nothing usable") << "0189 !" << QByteArray();
    }
    void base32DecodeIgnoresWhatItCannotUse() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(Totp::base32Decode(text), bytes);
    }

    void randomSecretRoundTrips() {
        const QByteArray secret = Totp::randomSecret();
        // 160 random bits make exactly 32 groups of 5, so the encoded text is 32 characters with
        // no padding.
        QCOMPARE(secret.size(), 20);
        // Two successive secrets must differ.
        QVERIFY(secret != Totp::randomSecret());
        const QString text = Totp::base32Encode(secret);
        QCOMPARE(text.size(), 32);
        QVERIFY(!text.contains('='));
        // The grouped, lower-cased form still decodes, because blanks are skipped and case is
        // ignored.
        QCOMPARE(Totp::base32Decode(Totp::pretty(text).toLower()), secret);
    }

    // Steps are 30 seconds, and verifyAt accepts the previous, current and next step. At now =
    // 1111111111, one second into step 37037037 (1111111110 / 30), offset -2 lands in step
    // 37037035 and is refused, while -1 and +1 land in the neighbouring steps and pass.
    void verifyWindows_data() {
        QTest::addColumn<int>("stepOffset");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("60 s ago") << -2 << false;
        QTest::newRow("30 s ago") << -1 << true;
        QTest::newRow("now") << 0 << true;
        QTest::newRow("next step") << 1 << true;
        QTest::newRow("two steps ahead") << 2 << false;
    }
    void verifyWindows() {
        QFETCH(int, stepOffset);
        QFETCH(bool, accepted);
        const qint64 now = 1111111111;
        const QString code = Totp::code(kRfcSecret, now + stepOffset * 30);
        // A code outside the window could coincide with one inside it; these vectors do not.
        QCOMPARE(Totp::verifyAt(kRfcSecret, code, now), accepted);
    }

    // Whitespace anywhere in the input, including line breaks and tabs, is ignored; what remains
    // must be exactly six digits.
    void verifyInputShapes_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        const QString code = Totp::code(kRfcSecret, 1111111111); // 050471
        QTest::newRow("plain") << code << true;
        QTest::newRow("blank inside") << code.left(3) + " " + code.mid(3) << true;
        QTest::newRow("line break inside") << code.left(2) + "\n" + code.mid(2) << true;
        QTest::newRow("surrounding blanks") << "  " + code + "\t" << true;
        QTest::newRow("five digits") << code.left(5) << false;
        QTest::newRow("seven digits") << code + "1" << false;
        QTest::newRow("letters") << "05a471" << false;
        QTest::newRow("empty") << "" << false;
    }
    void verifyInputShapes() {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QCOMPARE(Totp::verifyAt(kRfcSecret, input, 1111111111), accepted);
    }

    void verifyUsesTheClock() {
        const QByteArray secret = Totp::randomSecret();
        // If the clock crosses a step boundary between making and checking the code, the previous
        // step is still inside the accepted window.
        QVERIFY(Totp::verify(secret, Totp::code(secret, QDateTime::currentSecsSinceEpoch())));
    }

    // Text is split into groups of four joined by single blanks. No trailing blank is added, so
    // four characters or an empty string come back unchanged.
    void pretty_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("grouped");
        QTest::newRow("six") << "ABCDEF"
                             << "ABCD EF";
        QTest::newRow("four") << "ABCD"
                              << "ABCD";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("32") << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                            << "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ";
    }
    void pretty() {
        QFETCH(QString, text);
        QFETCH(QString, grouped);
        QCOMPARE(Totp::pretty(text), grouped);
    }
};

QTEST_GUILESS_MAIN(TotpTest)
#include "totp_test.moc"
