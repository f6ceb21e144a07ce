// Hosting and viewing through the real rendezvous server (device ID, support code), and a tampering relay
// that hands the viewer to another device than the one it dialled.
#include "session_test_support.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

using namespace session_test;
using SC = SessionController;
using State = SC::SessionState;
using Identity = SC::PeerIdentityStatus;

namespace {

// The port the rendezvous server is started on; kServer is the same endpoint in the form the
// controller takes.
constexpr quint16 kServerPort = 47900;
const QString kServer = QStringLiteral("127.0.0.1:47900");

// Forwards viewers to the real server, rewriting the dialled target in the first bytes.
class TamperingRelay : public QTcpServer {
public:
    // Each accepted viewer gets its own upstream socket to the real server, parented to the viewer
    // socket so both are freed together. A per-connection flag makes only the first read that
    // contains `from_` be rewritten; later bytes pass through unchanged.
    TamperingRelay(QByteArray from, QByteArray to) : from_(std::move(from)), to_(std::move(to)) {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* viewer = nextPendingConnection()) {
                auto* upstream = new QTcpSocket(viewer);
                upstream->connectToHost(QHostAddress::LocalHost, kServerPort);
                auto rewritten = std::make_shared<bool>(false);
                QObject::connect(viewer, &QTcpSocket::readyRead, upstream,
                                 [this, viewer, upstream, rewritten] {
                                     QByteArray bytes = viewer->readAll();
                                     if (!*rewritten && bytes.contains(from_)) {
                                         bytes.replace(from_, to_);
                                         *rewritten = true;
                                     }
                                     upstream->write(bytes);
                                 });
                QObject::connect(upstream, &QTcpSocket::readyRead, viewer,
                                 [viewer, upstream] { viewer->write(upstream->readAll()); });
                // An upstream close also closes the viewer, and a closed viewer is deleted along
                // with its upstream child.
                QObject::connect(upstream, &QTcpSocket::disconnected, viewer,
                                 &QTcpSocket::disconnectFromHost);
                QObject::connect(viewer, &QTcpSocket::disconnected, viewer, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray from_;
    QByteArray to_;
};

} // namespace

class SessionRelayTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Side> host_;
    std::unique_ptr<Side> viewer_;
    QProcess server_;

private slots:
    void initTestCase() {
        // The database lives under the process's temporary root, so the server starts with no
        // registrations from earlier runs.
        const QString db = QDir(tempRoot()).filePath("rendezvous.db");
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(QStringLiteral(KORAVENT_TEST_RENDEZVOUS),
                      {"--listen", "127.0.0.1", "--port", QString::number(kServerPort), "--db", db});
        QVERIFY2(server_.waitForStarted(5000), "the rendezvous server did not start");
        // waitForStarted only shows the process launched; the probe loop waits until the server
        // accepts TCP connections.
        QVERIFY(waitUntil([] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, kServerPort);
            return probe.waitForConnected(100);
        }));
        host_ = makeSide("relay-host");
        viewer_ = makeSide("relay-viewer");
        (*host_)->setUnattendedPassword("relay-pw");
        pump(300); // the host's identity half is loaded at construction
    }

    // Runs after every test function, so each case starts with both sides idle.
    void cleanup() { endSession(*host_, *viewer_); }

    void byDeviceId() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        host->startHostRelay(kServer, host.deviceId);
        // The label is set synchronously when hosting starts.
        QCOMPARE(host->peerLabel(), "ID " + host.deviceId + " (relay)");
        pump(500);
        viewer->connectRelay(kServer, host.deviceId, "relay-pw", "");
        QCOMPARE(viewer->peerLabel(), "ID " + host.deviceId + " (relay)");
        // The dialled ID is kept as the identity the host must prove before the viewer sends its
        // password.
        QCOMPARE(viewer->expectedPeerId(), host.deviceId);
        QVERIFY(waitAdmitted(host, viewer));
        // The stores are fresh, so the first contact reports newDevice.
        QCOMPARE(viewer->peerIdentityStatus(), Identity::newDevice);
        QCOMPARE(viewer->peerDeviceId(), host.deviceId);
        QVERIFY(viewer.errors.isEmpty());
    }

    void bySupportCode() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        host->startHostCode(kServer, "481516234");
        QCOMPARE(host->peerLabel(), QStringLiteral("Destek kodu 481516234"));
        pump(500);
        viewer->connectByCode(kServer, "481516234", "relay-pw", "");
        QCOMPARE(viewer->peerLabel(), QStringLiteral("Destek kodu 481516234"));
        // A support code names no device, so there is nothing to compare. The status is verified
        // because the by-ID case, run first, already left the host's key with the viewer.
        QVERIFY(viewer->expectedPeerId().isEmpty());
        QVERIFY(waitAdmitted(host, viewer));
        QCOMPARE(viewer->peerIdentityStatus(), Identity::verified);
    }

    void relayHandingAnotherDeviceIsCompromised() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // Picks a ten-digit ID sure to differ from the host's. The relay rewrites it to the host's
        // real ID, so the server joins the viewer to the host while the viewer still expects the
        // dialled one.
        const QString dialled = host.deviceId == "1234567890" ? "1234567891" : "1234567890";
        TamperingRelay relay(dialled.toLatin1(), host.deviceId.toLatin1());
        // Port 0 lets the system pick a free port, read back through serverPort.
        QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
        host->startHostRelay(kServer, host.deviceId);
        pump(500);
        viewer->connectRelay("127.0.0.1:" + QString::number(relay.serverPort()), dialled, "relay-pw", "");
        QVERIFY(waitUntil([&] { return viewer->peerIdentityStatus() == Identity::compromised; }));
        QCOMPARE(viewer->lastError(), "Bağlanılan cihaz kimliği beklenenden FARKLI (beklenen " + dialled +
                                          ", gelen " + host.deviceId + ") — olası MITM.");
        // Gives time for any auth request that would be sent to reach the host.
        pump(1500);
        // The password never went to that device.
        QVERIFY(!viewer->authRequestSent());
        QVERIFY(!host->authGranted());
        // Zero failed attempts on the host confirms no password try reached it.
        QCOMPARE(host->failedAttempts(), 0);
        // And its key cannot be trusted from here.
        await(viewer->trustPeerIdentity());
        QCOMPARE(viewer->peerIdentityStatus(), Identity::compromised);
    }

    void unreachableServerHostRetries() {
        Side& host = *host_;
        host->setReconnectDelayScale(0.1);
        // Port 1 on loopback accepts nothing, so the relay host cannot register and retries;
        // cleanup ends it.
        host->startHostRelay("127.0.0.1:1", host.deviceId);
        QVERIFY(waitUntil([&] { return host->state() == State::reconnecting; }));
        QVERIFY(host->isHost());
    }

    void cleanupTestCase() {
        host_.reset();
        viewer_.reset();
        pump(200);
        // Waiting after terminate lets the server exit before the QProcess member is destroyed.
        server_.terminate();
        server_.waitForFinished(5000);
    }
};

// The shared test runner calls this to get an instance of this class.
QObject* makeSessionRelayTest() {
    return new SessionRelayTest;
}

#include "session_relay_test.moc"
