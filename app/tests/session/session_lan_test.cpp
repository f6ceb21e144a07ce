// States, labels, identity, teardown order and reconnect over the real core on loopback (LAN).
#include "session_test_support.h"

#include "identity/trust_store.h"

#include <QTcpServer>

using namespace session_test;
using SC = SessionController;
using State = SC::SessionState;
using Identity = SC::PeerIdentityStatus;

// QtTest runs these slots in declaration order, and the two sides persist across them. Later cases
// depend on earlier ones: the teardown check reads the first session's plugin log, and the second
// session sees keys stored during the first.
class SessionLanTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Side> host_;
    // Created once in initTestCase and kept until cleanupTestCase, so each side's store, identity
    // and trust records carry over between cases.
    std::unique_ptr<Side> viewer_;

private slots:
    void initTestCase() {
        host_ = makeSide("lan-host");
        viewer_ = makeSide("lan-viewer");
        // Each side has its own store directory and so its own identity; equal IDs would make
        // every identity check below meaningless.
        QVERIFY(host_->deviceId != viewer_->deviceId);
    }

    void passwordAdmitsWithAllAndIdentityIsNewThenVerified() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // The password is kept by the host controller; the second-session case connects with it
        // without setting it again.
        host->setUnattendedPassword("pw-123");
        // The audit log is shared by every test class in the process, so only events after this
        // count belong to this session.
        const int auditBefore = auditKinds().size();
        host->startHost(false);
        // startHost changes state synchronously and calls startHostCapture with the transport
        // handle's address. The fake records that address so later cases can query the core for
        // this handle.
        QCOMPARE(host->state(), State::iceConnecting);
        QCOMPARE(host->stateLabel(), QStringLiteral("Bağlanıyor"));
        QCOMPARE(host->peerLabel(), QStringLiteral("port 47810"));
        QCOMPARE(host.media->calls, QStringList{"startHostCapture"});
        QCOMPARE(host.media->handleAddress, host->handleAddress());
        viewer->connect(lanAddress(), "pw-123", "");
        QCOMPARE(viewer->peerLabel(), lanAddress());
        // A second start while running is ignored.
        viewer->connect("127.0.0.1:1", "x", "");
        QCOMPARE(viewer->peerLabel(), lanAddress());

        QVERIFY(waitAdmitted(host, viewer));
        QCOMPARE(host->state(), State::active);
        QCOMPARE(viewer->stateLabel(), QStringLiteral("Bağlı"));
        QCOMPARE(viewer->permissions(), 127);
        QCOMPARE(host->permissions(), 127);
        // Identity status can settle after admission, so it is awaited apart. It is newDevice
        // because neither fresh store has seen the other's key.
        QVERIFY(waitUntil([&] { return viewer->peerIdentityStatus() == Identity::newDevice; }));
        QVERIFY(waitUntil([&] { return host->peerIdentityStatus() == Identity::newDevice; }));
        QCOMPARE(viewer->peerDeviceId(), host.deviceId);
        QCOMPARE(host->peerDeviceId(), viewer.deviceId);
        QVERIFY(!viewer->sas().isEmpty());
        // Both ends derive the same SAS independently.
        QCOMPARE(viewer->sas(), host->sas());
        QVERIFY(host->connectedAt().isValid());
        QVERIFY(host.errors.isEmpty());
        QVERIFY(viewer.errors.isEmpty());

        // The viewer leaves; the host that served returns to idle without an error.
        QTest::qSleep(1100); // a session of at least one second
        await(viewer->disconnect());
        QCOMPARE(viewer->state(), State::idle);
        QVERIFY(waitUntil([&] { return host->state() == State::idle; }));
        QVERIFY(host->lastError().isEmpty());
        // A single-viewer host does not keep hosting after its viewer leaves.
        QVERIFY(!host->isHost());
        QVERIFY(waitUntil([&] { return auditKinds().size() >= auditBefore + 3; }));
        const QStringList kinds = auditKinds().mid(auditBefore);
        // Exactly these three kinds, in this order, follow the count taken at the start;
        // auditKinds lists the oldest first.
        QCOMPARE(kinds, (QStringList{"peer_connected", "auth_granted", "session_end"}));
        const QString last = auditLines().last();
        // The last line is the session_end record; it carries the duration and the viewer's device
        // ID.
        QVERIFY2(last.contains("\"d\":\"1s\"") || last.contains("\"d\":\"2s\""), qPrintable(last));
        QVERIFY(last.contains(viewer.deviceId));
        // The line before it is the auth_granted record.
        QVERIFY(auditLines().at(auditLines().size() - 2).contains("\"d\":\"tam\""));
    }

    // No new session is started here. Index 0 of statusAtAnswer is the startHostCapture answer and
    // index 1 the stopHostCapture answer.
    void teardownClosesTransportAfterPluginAnswers() {
        // From the previous session: the host's stop call was answered while its transport was still
        // open (status 4, "viewer left"), and the transport was closed afterwards.
        Side& host = *host_;
        QVERIFY(waitUntil([&] { return host.media->statusAtAnswer.size() >= 2; }));
        QCOMPARE(host.media->calls, (QStringList{"startHostCapture", "stopHostCapture"}));
        QCOMPARE(host.media->statusAtAnswer.at(1), 4);
        using StatusFn = int32_t (*)(void*);
        auto status = hostFn<StatusFn>("koravent_transport_status");
        // The core's status function is called directly on the address the host gave the plugin.
        // Reaching 0 only after a non-zero status at the answer shows the close came after the
        // plugin replied.
        QVERIFY(waitUntil([&] { return status(reinterpret_cast<void*>(host.media->handleAddress)) == 0; }));
    }

    void secondSessionIsVerifiedAndViewerSurfaceStopsBeforeClose() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // Clearing the log makes indexes and call lists refer to this session only.
        host.media->calls.clear();
        host.media->statusAtAnswer.clear();
        host->startHost(false);
        viewer->connect(lanAddress(), "pw-123", "");
        QVERIFY(waitAdmitted(host, viewer));
        // After the first session, each side's store knows the other's key, so the same two
        // devices are now reported as verified rather than newDevice.
        QVERIFY(waitUntil([&] { return viewer->peerIdentityStatus() == Identity::verified; }));
        QVERIFY(waitUntil([&] { return host->peerIdentityStatus() == Identity::verified; }));
        // Texture 42 must reappear in the disposeRemoteSurface call when the viewer tears down.
        viewer->attachRemoteSurface(42);
        QCOMPARE(viewer.media->calls, QStringList{"startAudioPlayback"});
        QVERIFY(viewer->audioPlaying());
        // The host goes away: the viewer stops its workers, then closes, then retries.
        viewer->setReconnectDelayScale(0.2);
        await(host->disconnect());
        QVERIFY(waitUntil([&] { return viewer->state() == State::reconnecting; }));
        // By the time the viewer reports reconnecting, audio has stopped and only then was the
        // surface disposed.
        QCOMPARE(viewer.media->calls,
                 (QStringList{"startAudioPlayback", "stopAudioPlayback", "disposeRemoteSurface:42"}));
        // Three answers: start playback, stop playback, dispose surface; indexes 1 and 2 are the
        // two teardown calls.
        QVERIFY(waitUntil([&] { return viewer.media->statusAtAnswer.size() >= 3; }));
        // Answered while the old transport was still open (status 4 or 3, not 0).
        QVERIFY(viewer.media->statusAtAnswer.at(1) != 0);
        QVERIFY(viewer.media->statusAtAnswer.at(2) != 0);
        // The host comes back: the viewer reconnects and its counter starts over.
        host->startHost(false);
        // The longer timeout covers the viewer sitting in a backoff delay while the host restarts.
        QVERIFY(waitAdmitted(host, viewer, 15000));
        // A successful reconnect resets the attempt counter to 0.
        QCOMPARE(viewer->reconnectAttempts(), 0);
        endSession(host, viewer);
    }

    // A raw host transport from the core, owned by no controller; paused, it never proves its
    // identity.
    void noPasswordToAHostThatNeverProvesItself() {
        Side& viewer = *viewer_;
        // A bare host transport that never sends an identity proof.
        void* raw = core().startHost();
        core().transportSetPaused(raw);
        viewer->connect(lanAddress(), "secret-pw", "");
        // The transport connects, so the viewer becomes active even though the peer's identity
        // stays unknown.
        QVERIFY(waitUntil([&] { return viewer->state() == State::active; }));
        // Two seconds give the viewer ample time to send a password if it were going to.
        pump(2000);
        QCOMPARE(viewer->peerIdentityStatus(), Identity::unknown);
        QVERIFY(!viewer->authRequestSent());
        // A null result means the raw host received no auth request at all.
        QVERIFY(core().transportTakeAuthRequest(raw).isNull());
        await(viewer->disconnect());
        // Closed here because no controller owns this transport.
        core().transportClose(raw);
        pump(200);
    }

    // Nothing in these tests listens on port 47811, so every attempt fails. The handler times each
    // stay in reconnecting, from entering it until the next iceConnecting, and records the label
    // at each retry.
    void viewerGivesUpAfterSixFailures() {
        Side& viewer = *viewer_;
        viewer->setReconnectDelayScale(0.1);
        QList<qint64> delays;
        QElapsedTimer clock;
        State last = viewer->state();
        QStringList labels;
        auto connection = QObject::connect(viewer.controller.get(), &SC::changed, [&] {
            const State now = viewer->state();
            // changed fires for other updates too; comparing with the previous state keeps only
            // transitions.
            if (now == last) {
                return;
            }
            if (now == State::reconnecting) {
                clock.start();
                labels.append(viewer->stateLabel());
            } else if (now == State::iceConnecting && last == State::reconnecting) {
                delays.append(clock.elapsed());
            }
            last = now;
        });
        viewer->connect("127.0.0.1:47811", "pw", "");
        // The sixth failed retry ends in closed. The scaled waits add up to about three seconds
        // plus the failed connects, well inside 20 s.
        QVERIFY(waitUntil([&] { return viewer->state() == State::closed; }, 20000));
        QObject::disconnect(connection);
        QCOMPARE(viewer->lastError(), QStringLiteral("Bağlantı başarısız (host çalışıyor ve aynı ağda mı?)"));
        QCOMPARE(labels, (QStringList{"Yeniden bağlanıyor (1/6)", "Yeniden bağlanıyor (2/6)",
                                      "Yeniden bağlanıyor (3/6)", "Yeniden bağlanıyor (4/6)",
                                      "Yeniden bağlanıyor (5/6)", "Yeniden bağlanıyor (6/6)"}));
        QCOMPARE(delays.size(), 6);
        // Base delays double from 500 ms and are capped at 15000 ms. At scale 0.1, attempt 3
        // expects 200 ms and passes between 195 and 349 ms. The late margin allows for polling
        // every ~12 ms and the connect attempt itself.
        const QList<int> expected{500, 1000, 2000, 4000, 8000, 15000};
        for (int i = 0; i < 6; ++i) {
            QVERIFY2(delays[i] >= expected[i] / 10 - 5 && delays[i] < expected[i] / 10 + 150,
                     qPrintable(QString("attempt %1 waited %2 ms").arg(i + 1).arg(delays[i])));
        }
        QCOMPARE(viewer->reconnectAttempts(), 6);
        // A viewer that has given up holds no transport.
        QVERIFY(!viewer->hasTransport());
    }

    // At scale 1.0 the first retry is 500 ms away; pumping 800 ms passes that moment, so still
    // being idle shows disconnect cancelled the timer.
    void disconnectCancelsPendingReconnect() {
        Side& viewer = *viewer_;
        viewer->setReconnectDelayScale(1.0);
        viewer->connect("127.0.0.1:47811", "pw", "");
        QVERIFY(waitUntil([&] { return viewer->state() == State::reconnecting; }));
        QCOMPARE(viewer->reconnectDelayMs(), 500);
        await(viewer->disconnect());
        QCOMPARE(viewer->state(), State::idle);
        pump(800);
        QCOMPARE(viewer->state(), State::idle);
    }

    void hostWhosePortIsTakenRetries() {
        Side& host = *host_;
        QTcpServer squatter;
        // Occupying the LAN port makes the host's own listen fail; the squatter stops listening
        // when destroyed at the end of this case.
        QVERIFY(squatter.listen(QHostAddress::Any, 47810));
        host->setReconnectDelayScale(0.1);
        host->startHost(false);
        QVERIFY(waitUntil([&] { return host->state() == State::reconnecting; }));
        // A host whose listen failed keeps its host role while it retries; only disconnect clears
        // it.
        QVERIFY(host->isHost());
        QCOMPARE(host->lastError(), QStringLiteral("Bağlantı başarısız (host çalışıyor ve aynı ağda mı?)"));
        await(host->disconnect());
        QCOMPARE(host->state(), State::idle);
        QVERIFY(!host->isHost());
    }

    void multiViewerHostCountsViewers() {
        Side& host = *host_;
        // A third side, alive only for this case; its store directory is separate from the other
        // two.
        auto second = makeSide("lan-viewer-2");
        Side& viewer = *viewer_;
        host->setUnattendedPassword("multi-pw");
        host->startHost(true);
        QVERIFY(host->multiViewer());
        viewer->connect(lanAddress(), "multi-pw", "");
        (*second)->connect(lanAddress(), "multi-pw", "");
        QVERIFY(waitUntil([&] { return viewer->authGranted() && (*second)->authGranted(); }));
        // The host counts each admitted viewer and lowers the count as each one leaves; after the
        // last leaves it returns to idle with a count of 0.
        QVERIFY(waitUntil([&] { return host->viewerCount() == 2; }));
        await((*second)->disconnect());
        QVERIFY(waitUntil([&] { return host->viewerCount() == 1; }));
        await(viewer->disconnect());
        QVERIFY(waitUntil([&] { return host->state() == State::idle; }));
        QCOMPARE(host->viewerCount(), 0);
    }

    void disposeClosesAfterPluginAnswers() {
        Side& host = *host_;
        pump(500); // the previous session's listener is released once its plugin call was answered
        host.media->calls.clear();
        host.media->statusAtAnswer.clear();
        host->startHost(false);
        const qint64 address = host->handleAddress();
        // dispose drops the controller's transport at once, yet the core handle stays open
        // (non-zero status) until stopHostCapture is answered.
        host.controller->dispose();
        QVERIFY(!host->hasTransport());
        using StatusFn = int32_t (*)(void*);
        auto status = hostFn<StatusFn>("koravent_transport_status");
        QVERIFY(status(reinterpret_cast<void*>(address)) != 0);
        QVERIFY(waitUntil([&] { return host.media->statusAtAnswer.size() == 2; }));
        QCOMPARE(host.media->calls, (QStringList{"startHostCapture", "stopHostCapture"}));
        QCOMPARE(host.media->statusAtAnswer.at(1), 1); // still listening when the plugin answered
        // The handle closes only after that answer.
        QVERIFY(waitUntil([&] { return status(reinterpret_cast<void*>(address)) == 0; }));
        // Calls without a session do nothing.
        host->sendKey(1, true);
        host->sendChat("x");
        QVERIFY(host->chat().isEmpty());
        QCOMPARE(host->openTunnel(0, "127.0.0.1", 1), QStringLiteral("oturum yok"));
    }

    void cleanupTestCase() {
        // The sides are destroyed before the next class runs; the pump lets any deferred closes
        // complete.
        host_.reset();
        viewer_.reset();
        pump(200);
    }
};

// The shared test runner calls this to get an instance of this class.
QObject* makeSessionLanTest() {
    return new SessionLanTest;
}

#include "session_lan_test.moc"
