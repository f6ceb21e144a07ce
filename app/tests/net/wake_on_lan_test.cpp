// WakeOnLan: MAC parsing and the magic packet; and (run under scripts/testenv/with-wol-netns.sh) a real
// broadcast from a private network namespace to a listener on UDP 9 and 7 in its peer namespace.
#include "net/wake_on_lan.h"
#include "store/store_test_support.h"

#include <QNetworkInterface>

using namespace store_test;

// Runs the pure checks of parseMac and magicPacket anywhere. The broadcast test fails unless the
// namespace script has set up its capture file and interface.
class WakeOnLanTest : public QObject {
    Q_OBJECT

    static QStringList captured(const QString& path) {
        // The listener writes one line per datagram. Splitting on newlines and dropping empty
        // parts gives one entry per datagram, so size() counts the packets received so far. The
        // file is reread on each call, so polling it sees new lines.
        return QString::fromLatin1(readFile(path)).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    // Groups may be one or more hex digits, separated by ':' or '-' (mixed is allowed), and there
    // must be exactly six. Leading zeros are accepted ("00a" gives 0x0a), but a group worth 0x100
    // is refused. Outer blanks are trimmed, while a blank inside a group is refused.
    void parseMac_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("mac"); // empty: invalid
        QTest::newRow("hint form") << "AA:BB:CC:DD:EE:FF" << QByteArray::fromHex("aabbccddeeff");
        QTest::newRow("lower case, hyphens") << "aa-bb-cc-dd-ee-ff" << QByteArray::fromHex("aabbccddeeff");
        QTest::newRow("mixed separators") << "01-02:03-04:05-06" << QByteArray::fromHex("010203040506");
        QTest::newRow("single digits") << "a:b:c:d:e:f" << QByteArray::fromHex("0a0b0c0d0e0f");
        QTest::newRow("leading zeros") << "00a:0b:0c:0d:0e:0f" << QByteArray::fromHex("0a0b0c0d0e0f");
        QTest::newRow("surrounding blanks") << "  01:02:03:04:05:06 " << QByteArray::fromHex("010203040506");
        QTest::newRow("five groups") << "01:02:03:04:05" << QByteArray();
        QTest::newRow("seven groups") << "01:02:03:04:05:06:07" << QByteArray();
        QTest::newRow("empty group") << "01::03:04:05:06" << QByteArray();
        QTest::newRow("non-hex letter") << "01:02:03:04:05:0g" << QByteArray();
        QTest::newRow("worth more than 255") << "100:02:03:04:05:06" << QByteArray();
        QTest::newRow("no separators") << "010203040506" << QByteArray();
        QTest::newRow("sign") << "+1:02:03:04:05:06" << QByteArray();
        QTest::newRow("0x prefix") << "0x1:02:03:04:05:06" << QByteArray();
        QTest::newRow("blank inside a group") << "0 1:02:03:04:05:06" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void parseMac() {
        QFETCH(QString, text);
        QFETCH(QByteArray, mac);
        const auto parsed = WakeOnLan::parseMac(text);
        // Success must match whether the row has expected bytes, so an invalid row that parses
        // fails here before any byte comparison.
        QCOMPARE(parsed.has_value(), !mac.isEmpty());
        if (parsed) {
            QCOMPARE(*parsed, mac);
        }
    }

    void magicPacket() {
        // The layout is six 0xFF bytes followed by sixteen copies of the MAC: 6 + 16 * 6 = 102
        // bytes.
        const QByteArray packet = WakeOnLan::magicPacket(QByteArray::fromHex("010203040506"));
        QCOMPARE(packet.size(), 102);
        QCOMPARE(packet.left(6), QByteArray(6, '\xFF'));
        for (int i = 0; i < 16; ++i) {
            // Copy i starts at offset 6 + 6i. For example, i = 15 covers bytes 96 to 101, the end
            // of the packet.
            QCOMPARE(packet.mid(6 + 6 * i, 6), QByteArray::fromHex("010203040506"));
        }
    }

    // A three-group MAC fails parsing, so the awaited result of wake is false.
    void invalidMacSendsNothing() { QCOMPARE(await(WakeOnLan::wake("01:02:03")), false); }

    // Only inside the namespace the script made: never broadcast on the machine's own network.
    void broadcastReachesPorts9And7() {
        // The script supplies the file the listener appends to and the name of the interface
        // inside the private namespace.
        const QString capture = qEnvironmentVariable("KORAVENT_WOL_CAPTURE");
        const QString iface = qEnvironmentVariable("KORAVENT_WOL_INTERFACE");
        QVERIFY2(!capture.isEmpty() && !iface.isEmpty(), "run this under scripts/testenv/with-wol-netns.sh");
        // Finding that interface shows the process is inside the namespace. Without it the test
        // fails instead of broadcasting.
        QVERIFY2(QNetworkInterface::interfaceFromName(iface).isValid(),
                 "not inside the test's network namespace (its veth is missing)");
        // The file must start empty, so that a count of two later means exactly this test's
        // datagrams.
        QVERIFY(captured(capture).isEmpty());

        QCOMPARE(await(WakeOnLan::wake("01:02:03:04:05:06")), true);
        // Delivery is asynchronous, so this polls for up to 5000 ms until both lines are written.
        QTRY_COMPARE_WITH_TIMEOUT(captured(capture).size(), 2, 5000);
        const QString hex =
            QString::fromLatin1(WakeOnLan::magicPacket(QByteArray::fromHex("010203040506")).toHex());
        // Port 9's line must come first. toHex yields lowercase, matching the listener's %02x
        // output, so whole lines compare.
        QCOMPARE(captured(capture), (QStringList{"9 " + hex, "7 " + hex}));

        QCOMPARE(await(WakeOnLan::wake("zz:02:03:04:05:06")), false);
        // The 300 ms pause gives any stray datagram time to land before the count is checked
        // again.
        QTest::qWait(300);
        QCOMPARE(captured(capture).size(), 2); // nothing sent for an invalid MAC
    }
};

QTEST_GUILESS_MAIN(WakeOnLanTest)
#include "wake_on_lan_test.moc"
