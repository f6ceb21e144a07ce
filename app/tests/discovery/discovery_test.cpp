// DiscoveryService: the host list's rules and the LAN address choice as tables; browsing and
// announcing through real avahi-daemons in two private network namespaces (run under
// scripts/testenv/with-avahi-netns.sh, the peer side driven by discovery_advertiser); firstLanIpv4 in a
// namespace whose addresses the test sets (run under with-addresses.sh).
#include "discovery/discovery.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

DiscoveredHost host(const QString& name, const QString& address, int port = 47810) {
    return DiscoveredHost{name, address, port};
}

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

Q_DECLARE_METATYPE(QList<DiscoveredHost>)

class DiscoveryTest : public QObject {
    Q_OBJECT

    // The announcing program in the peer namespace, talking to the peer's avahi-daemon.
    std::unique_ptr<QProcess> peer_;

    void startPeer() {
        peer_ = std::make_unique<QProcess>();
        peer_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer_->start(QStringLiteral("ip"),
                     {QStringLiteral("netns"), QStringLiteral("exec"), env("KORAVENT_PEER_NETNS"),
                      QStringLiteral("env"),
                      QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + env("KORAVENT_PEER_BUS"),
                      QStringLiteral(KORAVENT_TEST_ADVERTISER)});
        QVERIFY(peer_->waitForStarted());
        QVERIFY(peer_->waitForReadyRead(10000));
        QCOMPARE(peer_->readLine().trimmed(), QByteArray("ready"));
    }
    // One command to the peer ("advertise NAME", "stop", "dispose"); it answers "ok" once it acted.
    void tellPeer(const QByteArray& command) {
        peer_->write(command + '\n');
        QVERIFY(peer_->waitForReadyRead(10000));
        QCOMPARE(peer_->readLine().trimmed(), QByteArray("ok"));
    }
    static bool waitForHosts(DiscoveryService& service, const QList<DiscoveredHost>& expected) {
        return QTest::qWaitFor([&] { return service.hostList() == expected; }, 15000);
    }
    // The TXT field of the service as avahi-browse resolves it in this namespace; null when not found.
    static QString browsedRecord(const QString& name) {
        QProcess browse;
        browse.start(QStringLiteral("avahi-browse"),
                     {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("-p"), QStringLiteral("-k"),
                      QStringLiteral("_koravent._tcp")});
        browse.waitForFinished(15000);
        for (const QString& line : QString::fromUtf8(browse.readAllStandardOutput()).split('\n')) {
            const QStringList fields = line.split(';');
            if (fields.size() >= 10 && fields[0] == "=" && fields[3] == name) {
                return fields.mid(7).join(';'); // address;port;txt
            }
        }
        return QString();
    }

private slots:
    void initTestCase() {
        // Outside the namespaces the test must never reach the machine's own avahi-daemon.
        if (env("KORAVENT_PEER_NETNS").isEmpty()) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/koravent-test-bus");
        }
    }

    void cleanup() {
        if (peer_) {
            peer_->closeWriteChannel(); // the peer exits at the end of its input
            if (!peer_->waitForFinished(10000)) {
                peer_->kill();
                peer_->waitForFinished();
            }
            peer_.reset();
        }
    }

    void hostList_data() {
        QTest::addColumn<QList<DiscoveredHost>>("resolved"); // resolutions in order
        QTest::addColumn<QStringList>("lost");               // then these are lost
        QTest::addColumn<QList<DiscoveredHost>>("expected");
        QTest::newRow("found in order")
            << QList{host("1111111111", "10.0.0.1"), host("2222222222", "10.0.0.2")} << QStringList{}
            << QList{host("1111111111", "10.0.0.1"), host("2222222222", "10.0.0.2")};
        QTest::newRow("same name: the latest resolution wins, in its first place")
            << QList{host("1111111111", "10.0.0.1"), host("2222222222", "10.0.0.2"),
                     host("1111111111", "10.0.0.9", 5000)}
            << QStringList{} << QList{host("1111111111", "10.0.0.9", 5000), host("2222222222", "10.0.0.2")};
        QTest::newRow("no host address: not listed")
            << QList{host("1111111111", ""), host("2222222222", "10.0.0.2")} << QStringList{}
            << QList{host("2222222222", "10.0.0.2")};
        QTest::newRow("lost goes away")
            << QList{host("1111111111", "10.0.0.1"), host("2222222222", "10.0.0.2")}
            << QStringList{"1111111111", "3333333333"} << QList{host("2222222222", "10.0.0.2")};
    }
    void hostList() {
        QFETCH(QList<DiscoveredHost>, resolved);
        QFETCH(QStringList, lost);
        QFETCH(QList<DiscoveredHost>, expected);
        DiscoveredHostList list;
        for (const auto& h : resolved) {
            QCOMPARE(list.resolved(h), !h.host.isEmpty());
        }
        for (const auto& name : lost) {
            list.lost(name);
        }
        QCOMPARE(list.hosts(), expected);
        QVariantList maps;
        for (const auto& h : expected) {
            maps.append(QVariantMap{{"name", h.name}, {"host", h.host}, {"port", h.port}});
        }
        QCOMPARE(list.toVariantList(), maps);
    }

    void pickLanIpv4_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected"); // null: none
        QTest::newRow("192.168 after a 172.16-31")
            << QStringList{"172.20.1.5", "192.168.0.7"} << "192.168.0.7";
        QTest::newRow("10. preferred") << QStringList{"25.1.1.1", "172.16.0.1", "10.1.2.3"} << "10.1.2.3";
        QTest::newRow("172.15 is no private range: the first wins")
            << QStringList{"172.15.0.1", "25.1.1.1"} << "172.15.0.1";
        QTest::newRow("172.31 over an earlier public one")
            << QStringList{"25.1.1.1", "172.31.9.9"} << "172.31.9.9";
        QTest::newRow("172.32 is not") << QStringList{"25.1.1.1", "172.32.0.1"} << "25.1.1.1";
        QTest::newRow("first preferred of two") << QStringList{"10.0.0.2", "192.168.1.1"} << "10.0.0.2";
        QTest::newRow("prefix is textual") << QStringList{"100.64.0.1", "192.1680.1.1"} << "100.64.0.1";
        QTest::newRow("none") << QStringList{} << QString();
    }
    void pickLanIpv4() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        const QString picked = DiscoveryService::pickLanIpv4(addresses);
        QCOMPARE(picked, expected);
        QCOMPARE(picked.isNull(), expected.isNull());
    }

    // Run by with-addresses.sh in a namespace holding exactly the addresses it was given.
    void firstLanIpv4InNamespace() {
        if (!qEnvironmentVariableIsSet("KORAVENT_EXPECT_LAN_IPV4")) {
            QFAIL("needs KORAVENT_EXPECT_LAN_IPV4: run it under with-addresses.sh");
        }
        const QString expected = env("KORAVENT_EXPECT_LAN_IPV4");
        const QString answer = DiscoveryService::firstLanIpv4();
        if (expected == "none") {
            QVERIFY2(answer.isNull(), qPrintable(answer));
        } else {
            QCOMPARE(answer, expected);
        }
    }

    // Without a reachable avahi-daemon browsing is simply off: an empty list, no error, no crash.
    void withoutDaemonTheListStaysEmpty() {
        if (!env("KORAVENT_PEER_NETNS").isEmpty()) {
            QFAIL("must run outside the namespaces (no avahi-daemon reachable)");
        }
        DiscoveryService service;
        QSignalSpy changes(&service, &DiscoveryService::hostsChanged);
        service.browse();
        service.advertise(QStringLiteral("1234567890"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(service.hosts(), QVariantList{});
        QTest::qWait(200);
        service.stopBrowsing();
        service.dispose();
        QCOMPARE(service.hosts(), QVariantList{});
    }

    // Both sides real: the peer announces through its avahi-daemon, this side browses through its own.
    void announcedHostAppearsAndGoes() {
        if (env("KORAVENT_PEER_NETNS").isEmpty()) {
            QFAIL("needs the two avahi namespaces: run it under with-avahi-netns.sh");
        }
        DiscoveryService service;
        QSignalSpy changes(&service, &DiscoveryService::hostsChanged);
        service.browse();
        QCOMPARE(changes.count(), 1); // the emptied list, at once
        startPeer();
        tellPeer("advertise 4396197047");
        QVERIFY(waitForHosts(service, {host("4396197047", "10.202.0.1")}));
        QCOMPARE(
            service.hosts(),
            (QVariantList{QVariantMap{{"name", "4396197047"}, {"host", "10.202.0.1"}, {"port", 47810}}}));
        // What an independent browser sees: the service type, the port and an empty TXT record.
        QCOMPARE(browsedRecord(QStringLiteral("4396197047")), QStringLiteral("10.202.0.1;47810;"));

        // A new announcement replaces the previous one.
        tellPeer("advertise 1000000001");
        QVERIFY(waitForHosts(service, {host("1000000001", "10.202.0.1")}));

        // Browsing again starts from an empty list and finds the host again.
        changes.clear();
        service.browse();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(service.hosts(), QVariantList{});
        QVERIFY(waitForHosts(service, {host("1000000001", "10.202.0.1")}));

        tellPeer("stop");
        QVERIFY(waitForHosts(service, {}));
        tellPeer("advertise 4396197047");
        QVERIFY(waitForHosts(service, {host("4396197047", "10.202.0.1")}));
        tellPeer("dispose");
        QVERIFY(waitForHosts(service, {}));
        peer_->closeWriteChannel();
        QVERIFY(peer_->waitForFinished(10000));
        QCOMPARE(peer_->exitCode(), 0);
    }

    // After stopBrowsing the list is left as it was, and the host's leaving no longer changes it.
    void stoppedBrowsingKeepsTheList() {
        if (env("KORAVENT_PEER_NETNS").isEmpty()) {
            QFAIL("needs the two avahi namespaces: run it under with-avahi-netns.sh");
        }
        DiscoveryService service;
        service.browse();
        startPeer();
        tellPeer("advertise 4396197047");
        QVERIFY(waitForHosts(service, {host("4396197047", "10.202.0.1")}));
        service.stopBrowsing();
        QSignalSpy changes(&service, &DiscoveryService::hostsChanged);
        tellPeer("stop");
        // A second browser that still runs sees the host leave; by then the stopped one would have too.
        DiscoveryService witness;
        witness.browse();
        tellPeer("advertise 1000000001");
        QVERIFY(waitForHosts(witness, {host("1000000001", "10.202.0.1")}));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(service.hostList(), QList{host("4396197047", "10.202.0.1")});
        peer_->closeWriteChannel();
        QVERIFY(peer_->waitForFinished(10000));
    }

    // Own announcement seen by this namespace's avahi-daemon; dispose withdraws it.
    void ownAnnouncementWithdrawnOnDispose() {
        if (env("KORAVENT_PEER_NETNS").isEmpty()) {
            QFAIL("needs the two avahi namespaces: run it under with-avahi-netns.sh");
        }
        DiscoveryService announcer;
        announcer.advertise(QStringLiteral("2000000002"));
        QVERIFY(QTest::qWaitFor([] { return !browsedRecord(QStringLiteral("2000000002")).isNull(); }, 15000));
        announcer.dispose();
        QVERIFY(QTest::qWaitFor([] { return browsedRecord(QStringLiteral("2000000002")).isNull(); }, 15000));
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "discovery_test.moc"
