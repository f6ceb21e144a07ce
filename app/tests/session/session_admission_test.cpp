// Host admission: password, wrong attempts, lockout, lists, trusted devices, prompt readiness, TOTP;
// and the viewer's refusal to present its password to a host whose identity changed.
#include "session_test_support.h"

#include "identity/access_policy.h"
#include "identity/brute_force_store.h"
#include "identity/trust_store.h"
#include "identity/trusted_devices.h"
#include "net/totp.h"

#include <QRandomGenerator>

using namespace session_test;
using SC = SessionController;
using State = SC::SessionState;
using Identity = SC::PeerIdentityStatus;

namespace {

// Takes the second 32 bytes of the side's stored secret as its public key.
QByteArray publicKeyOf(const Side& side) {
    return side.secret.mid(32, 32);
}

// Audit lines are written in the background.
bool auditHas(const QString& text) {
    // Polls until the joined audit log contains text; returns false if waitUntil times out first.
    return waitUntil([&] { return auditLines().join('\n').contains(text); });
}

// Idle means both the idle state and a released transport. Waiting for only one could let the next
// connect race a teardown still under way.
bool waitIdle(Side& side, int timeoutMs = 8000) {
    return waitUntil([&] { return side->state() == State::idle && !side->hasTransport(); }, timeoutMs);
}

} // namespace

class SessionAdmissionTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Side> host_;
    std::unique_ptr<Side> viewer_;

    // The host password is set before startHost, and the viewer then dials the LAN address; code
    // is passed on as the viewer's one-time code and is empty by default.
    void start(const QString& hostPassword, const QString& viewerPassword, const QString& code = {}) {
        (*host_)->setUnattendedPassword(hostPassword);
        (*host_)->startHost(false);
        (*viewer_)->connect(lanAddress(), viewerPassword, code);
    }

private slots:
    // One host and one viewer serve all test functions; cleanup returns them to a common start
    // between tests.
    void initTestCase() {
        host_ = makeSide("adm-host");
        viewer_ = makeSide("adm-viewer");
    }

    // Runs after each test. It ends any session, clears the viewer's lockout record so failed
    // attempts don't carry over, removes the TOTP secret, and empties both error lists so
    // contains() checks only see the next test's messages.
    void cleanup() {
        endSession(*host_, *viewer_);
        await(BruteForceStore(host_->store).clear(viewer_->deviceId));
        (*host_)->setTotpSecret({});
        host_->errors.clear();
        viewer_->errors.clear();
    }

    // A wrong password counts one failure and then falls back to a local prompt rather than
    // refusing outright. Denying that prompt ends both sides.
    void wrongPasswordCountedThenPromptThenDeny() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        const int auditBefore = auditKinds().size();
        start("right", "wrong");
        QVERIFY(waitUntil([&] { return host->authPromptPending(); }));
        QCOMPARE(host->failedAttempts(), 1);
        QVERIFY(!host->authGranted());
        // The audit line is written in the background.
        QVERIFY(waitUntil([] { return auditLines().join('\n').contains("\"d\":\"deneme 1/5\""); }));
        host->denyAuth();
        QVERIFY(waitUntil([&] { return viewer.errors.contains("Erişim reddedildi (parola gerekebilir)"); }));
        QVERIFY(waitIdle(viewer));
        QVERIFY(waitIdle(host));
        // A denial must not be treated as a dropped link that the viewer retries.
        QVERIFY(viewer->state() != State::reconnecting);
        QVERIFY(auditHas("\"k\":\"auth_denied\",\"p\":\"" + viewer.deviceId + "\",\"d\":\"attended\""));
        const QStringList kinds = auditKinds().mid(auditBefore);
        // Only audit entries written since the test began are compared, and their first three
        // kinds must come in this order.
        QCOMPARE(kinds.mid(0, 3), (QStringList{"peer_connected", "auth_failed", "auth_denied"}));
    }

    void fifthWrongAttemptRefusesThenLockoutRefusesBeforeCredentials() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        start("right", "wrong");
        QVERIFY(waitUntil([&] { return host->failedAttempts() == 1; }));
        // Further requests in the same session, as a hostile viewer would send them.
        for (int i = 0; i < 4; ++i) {
            // Sends four more requests straight through the core on the viewer's transport,
            // bypassing the controller's own checks. With the first wrong password that makes
            // five, and the fifth makes the host disconnect.
            core().transportSendAuthRequest(viewer->transportHandle(), QStringLiteral("guess%1\x1f").arg(i));
        }
        QVERIFY(waitUntil(
            [&] { return host.errors.contains("Çok fazla hatalı parola denemesi — bağlantı kesildi."); }));
        QVERIFY(waitUntil([&] { return viewer.errors.contains("Erişim reddedildi (parola gerekebilir)"); }));
        QVERIFY(waitIdle(host));
        QVERIFY(waitIdle(viewer));
        QVERIFY(auditHas("\"d\":\"deneme 5/5\""));
        QVERIFY(waitUntil([] { return auditKinds().contains("auth_locked"); }));

        // The lockout store now holds the device: refused before any credential check, even the right one.
        host.errors.clear();
        viewer.errors.clear();
        // The right password is refused now. The error carries a remaining-seconds count that
        // varies, so only its start and end are checked.
        start("right", "right");
        QVERIFY(waitUntil([&] { return !host.errors.isEmpty(); }));
        const QString error = host.errors.first();
        QVERIFY2(error.startsWith("Cihaz çok fazla hatalı denemeden kilitlendi (~") &&
                     error.endsWith(" sn sonra tekrar deneyin)."),
                 qPrintable(error));
        QVERIFY(waitUntil([&] { return viewer.errors.contains("Erişim reddedildi (parola gerekebilir)"); }));
        QVERIFY(auditHas("\"k\":\"auth_locked\",\"p\":\"" + viewer.deviceId + "\",\"d\":\"kalıcı kilit — ~"));
        QVERIFY(waitIdle(host));
        QVERIFY(waitIdle(viewer));
        // Clears the lockout here too, so a failure above doesn't leave the device locked for
        // later tests.
        await(BruteForceStore(host.store).clear(viewer.deviceId));
    }

    void blockAndAllowLists() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        AccessPolicyStore lists(host.store);
        await(lists.block(viewer.deviceId));
        start("right", "right");
        const QString blocked =
            "Bağlantı reddedildi: cihaz " + viewer.deviceId + " erişim listesince engelli.";
        QVERIFY(waitUntil([&] { return host.errors.contains(blocked); }));
        QVERIFY(waitUntil([&] { return viewer.errors.contains("Erişim reddedildi (parola gerekebilir)"); }));
        QVERIFY(waitUntil([] { return auditKinds().contains("access_blocked"); }));
        QVERIFY(waitIdle(host));
        QVERIFY(waitIdle(viewer));
        await(lists.unblock(viewer.deviceId));

        // An allow list without this device refuses it too; with it, the password admits.
        host.errors.clear();
        // Allowing some other ID makes the allow list non-empty, and the viewer, not on it, gets
        // the same refusal text as the block list gives.
        await(lists.allow("1234567890"));
        start("right", "right");
        QVERIFY(waitUntil([&] { return host.errors.contains(blocked); }));
        QVERIFY(waitIdle(host));
        QVERIFY(waitIdle(viewer));
        await(lists.allow(viewer.deviceId));
        start("right", "right");
        QVERIFY(waitAdmitted(host, viewer));
        // A password admission grants 127, bits 0 through 6 all set.
        QCOMPARE(viewer->permissions(), 127);
        endSession(host, viewer);
        await(lists.disallow(viewer.deviceId));
        await(lists.disallow("1234567890"));
    }

    void trustedVerifiedDeviceAdmittedWithoutPrompt() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        await(TrustStore(host.store).verifyAndPin(viewer.deviceId, publicKeyOf(viewer)));
        // Trusted bits 1|2|8 make 11, and the viewer must receive exactly these instead of the
        // full 127.
        await(TrustedDevicesStore(host.store).trust(viewer.deviceId, 1 | 2 | 8));
        bool prompted = false;
        // Records any moment the prompt was pending, since a brief prompt would be missed by a
        // check made only after admission.
        auto c = QObject::connect(host.controller.get(), &SC::changed,
                                  [&] { prompted |= host->authPromptPending(); });
        // Empty passwords on both sides, so admission can only come from the pinned key and the
        // trust entry.
        start("", "");
        QVERIFY(waitAdmitted(host, viewer));
        QObject::disconnect(c);
        QVERIFY(!prompted);
        QCOMPARE(host->peerIdentityStatus(), Identity::verified);
        QCOMPARE(viewer->permissions(), 1 | 2 | 8);
        QVERIFY(waitUntil([] { return auditLines().last().contains("\"k\":\"auth_granted\""); }));
        endSession(host, viewer);
        await(TrustedDevicesStore(host.store).revoke(viewer.deviceId));
    }

    void promptWaitsThreeSecondsWithoutIdentityProof() {
        Side& host = *host_;
        // A third side made with false as makeSide's second argument; the host is expected to
        // leave its identity unknown.
        auto anonymous = makeSide("adm-anonymous", false);
        host->setUnattendedPassword("right");
        host->startHost(false);
        (*anonymous)->connect(lanAddress(), "right", "");
        QVERIFY(waitUntil([&] { return host->connectedAt().isValid(); }));
        QVERIFY(waitUntil([&] { return host->authPromptPending(); }, 6000));
        const qint64 waited = host->connectedAt().msecsTo(QDateTime::currentDateTime());
        // The host holds off about three seconds for an identity proof before prompting; the range
        // allows 800 ms of scheduling delay.
        QVERIFY2(waited >= 3000 && waited < 3800, qPrintable(QString::number(waited)));
        QCOMPARE(host->peerIdentityStatus(), Identity::unknown);
        // An unidentified viewer is admitted only by the local user, with the chosen bits.
        QVERIFY(!host->authGranted());
        // Bits 1|2 make 3, the permission the anonymous viewer is then expected to hold.
        host->grantAuth(1 | 2, true);
        QVERIFY(waitAdmitted(host, *anonymous));
        QCOMPARE((*anonymous)->permissions(), 3);
        endSession(host, *anonymous);
    }

    void totpCheckedWhenSecretSet() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        const QByteArray secret = Totp::randomSecret();
        host->setTotpSecret(Totp::base32Encode(secret));
        QVERIFY(host->totpEnabled());
        const QString code = Totp::code(secret, QDateTime::currentSecsSinceEpoch());
        start("right", "right", code);
        QVERIFY(waitAdmitted(host, viewer));
        endSession(host, viewer);

        // Chooses a code sure to differ from the right one: "111111" when the right code happens
        // to be "000000".
        const QString wrong = code == "000000" ? "111111" : "000000";
        start("right", "right", wrong);
        // A wrong code with the right password counts as a failed attempt and goes to the prompt,
        // just like a wrong password.
        QVERIFY(waitUntil([&] { return host->authPromptPending(); }));
        QCOMPARE(host->failedAttempts(), 1);
        QVERIFY(!host->authGranted());
        await(BruteForceStore(host.store).clear(viewer.deviceId));
    }

    void changedIdentityNeverGetsThePassword() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // fillRange writes 8 quint32 values, 32 random bytes. Pinning them on the viewer for the
        // host's ID makes the host's real key fail to match.
        QByteArray other(32, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(other.data()), 8);
        await(TrustStore(viewer.store).repin(host.deviceId, other));
        start("right", "right");
        QVERIFY(waitUntil([&] { return viewer->peerIdentityStatus() == Identity::changed; }));
        QCOMPARE(viewer->lastError(), "Uzak cihaz kimliği DEĞİŞTİ (" + host.deviceId +
                                          ") — anahtar rotasyonu ya da MITM olabilir.");
        // Gives the viewer 1.5 s in which a request would have gone out. None must go out, so the
        // host records no failure while the session stays active.
        pump(1500);
        QVERIFY(!viewer->authRequestSent());
        QVERIFY(!host->authGranted());
        QCOMPARE(host->failedAttempts(), 0);
        QCOMPARE(viewer->state(), State::active);
        // The user accepts the new key: verified, then the request goes out and the password admits.
        await(viewer->trustPeerIdentity());
        QCOMPARE(viewer->peerIdentityStatus(), Identity::verified);
        QVERIFY(waitAdmitted(host, viewer));
    }

    // The sides are destroyed before pump, so events queued by their teardown are handled while
    // the loop still runs.
    void cleanupTestCase() {
        host_.reset();
        viewer_.reset();
        pump(200);
    }
};

// Returns a new heap instance that the caller owns.
QObject* makeSessionAdmissionTest() {
    return new SessionAdmissionTest;
}

#include "session_admission_test.moc"
