// ConnectScreenController with the real core and real stores: how typed text is dialled, support codes,
// the stored host credentials, saved devices, the attended prompt, the start-up environment and a LAN
// session between two controllers.
#include "connect_test_support.h"

#include "net/totp.h"
#include "session/session.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace connect_test;
using State = SessionController::SessionState;
using Identity = SessionController::PeerIdentityStatus;

namespace {

// The text expected whenever a server operation is tried with no rendezvous server set; several
// tests compare against it.
const QString kRendezvousMissing =
    QStringLiteral("Önce Gelişmiş → Sinyal (rendezvous) sunucusunu ayarlayın.");

// Blocks on the store's read future; nullopt means the key is absent.
std::optional<QString> readKey(const std::shared_ptr<SecureStore>& store, const char* key) {
    return await(store->read(QString::fromLatin1(key)));
}

} // namespace

// Each test builds its own controllers on freshly emptied stores, so tests share only the process
// environment and the loopback ports.
class ConnectScreenTest : public QObject {
    Q_OBJECT

private slots:
    void formatsTenDigitIdsOnly() {
        // Grouping into 3-3-4 applies only to exactly ten characters. The "—" placeholder and a
        // nine-digit string come back unchanged.
        QCOMPARE(ConnectScreenController::formatId("1234567890"), QStringLiteral("123 456 7890"));
        QCOMPARE(ConnectScreenController::formatId("—"), QStringLiteral("—"));
        QCOMPARE(ConnectScreenController::formatId("123456789"), QStringLiteral("123456789"));
    }

    void supportCodesAreNineIndependentDigits() {
        static const QRegularExpression shape(QStringLiteral("^[0-9]{9}$"));
        QSet<QChar> firstDigits;
        QSet<QChar> allDigits;
        QSet<QString> codes;
        // Over 300 codes, with uniformly drawn digits, the chance that a given digit never leads
        // is 0.9^300, about 2×10⁻¹⁴, so the position checks below are not flaky.
        for (int i = 0; i < 300; ++i) {
            const QString code = ConnectScreenController::generateSupportCode();
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
            firstDigits.insert(code.front());
            for (QChar c : code) {
                allDigits.insert(c);
            }
            codes.insert(code);
        }
        // Leading zeros are kept, and every digit turns up in every position over many codes.
        QVERIFY(firstDigits.contains(QLatin1Char('0')));
        QCOMPARE(firstDigits.size(), 10);
        QCOMPARE(allDigits.size(), 10);
        // A few duplicates are tolerated among 300 codes drawn from 10^9 possible values.
        QVERIFY(codes.size() > 290);
    }

    void loadsCoreIdentityAndSession() {
        auto store = freshStore("load");
        auto controller = makeController(store);
        // Before loadCore, the controller shows "—" placeholders and has no core.
        QCOMPARE(controller->deviceId(), QStringLiteral("—"));
        QCOMPARE(controller->coreVersion(), QStringLiteral("—"));
        QVERIFY(!controller->coreLoaded());
        // This default server is already set before the core loads.
        QCOMPARE(controller->serverInput()->text(), QStringLiteral("127.0.0.1:47900"));
        QVERIFY(loadCore(*controller));
        // Unlike support codes, device IDs have ten digits and never begin with 0.
        QVERIFY(QRegularExpression("^[1-9][0-9]{9}$").match(controller->deviceId()).hasMatch());
        QCOMPARE(controller->formattedDeviceId().remove(' '), controller->deviceId());
        QCOMPARE(controller->fingerprint().size(), 64);
        QVERIFY(controller->coreVersion() != QStringLiteral("—"));
        QVERIFY(controller->coreError().isEmpty());
        QCOMPARE(controller->sessionState(), 0);
        QCOMPARE(controller->remoteView(), ConnectScreenController::RemoteView::Expandable);
        // There is no remote handle until a session becomes active.
        QVERIFY(controller->handleAddress().isNull());
    }

    void connectSmartDialsWhatWasTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("peerLabel");
        QTest::addColumn<QString>("relayTarget");
        QTest::addColumn<QString>("address");
        // Blanks are dropped before the input is classified. Ten digits dial that ID over the
        // relay and also fill the relay target field.
        QTest::newRow("ten digits with blanks") << " 123 456 7890 "
                                                << "ID 1234567890 (relay)"
                                                << "1234567890"
                                                << "";
        // Exactly nine digits are treated as a support code.
        QTest::newRow("nine digits") << "123 456 789"
                                     << "Destek kodu 123456789"
                                     << "123456789"
                                     << "";
        // A shorter digit string is still dialled as an ID over the relay.
        QTest::newRow("five digits") << "12345"
                                     << "ID 12345 (relay)"
                                     << "12345"
                                     << "";
        // Input that is not all digits is dialled directly. The label adds the default port 47810,
        // while the address field keeps what was typed.
        QTest::newRow("ipv4 without port") << "127.0.0.1"
                                           << "127.0.0.1:47810"
                                           << ""
                                           << "127.0.0.1";
        QTest::newRow("ipv4 with port") << "127.0.0.1:5000"
                                        << "127.0.0.1:5000"
                                        << ""
                                        << "127.0.0.1:5000";
        QTest::newRow("host name") << "localhost"
                                   << "localhost:47810"
                                   << ""
                                   << "localhost";
        // A bracketed IPv6 literal with a port is kept exactly as typed.
        QTest::newRow("ipv6 literal") << "[::1]:47811"
                                      << "[::1]:47811"
                                      << ""
                                      << "[::1]:47811";
    }

    void connectSmartDialsWhatWasTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, peerLabel);
        QFETCH(QString, relayTarget);
        QFETCH(QString, address);
        auto controller = makeController(freshStore("smart"));
        QVERIFY(loadCore(*controller));
        controller->session()->setReconnectDelayScale(100.0);
        QSignalSpy snacks(controller.get(), &ConnectScreenController::snackBarRequested);
        controller->connectSmart(typed);
        QCOMPARE(controller->session()->peerLabel(), peerLabel);
        // Dialling starts at once: the state has left idle before connectSmart returns.
        QVERIFY(controller->session()->state() != State::idle);
        QCOMPARE(controller->relayTargetInput()->text(), relayTarget);
        // The address field is checked only for the direct-dial rows, whose address column is not
        // empty.
        if (!address.isEmpty()) {
            QCOMPARE(controller->addressInput()->text(), address);
        }
        QCOMPARE(snacks.count(), 0);
        // Ends the session so that no connection outlives its data row.
        endSession(*controller);
    }

    void digitsWithoutServerOnlyShowTheSnackBar() {
        auto controller = makeController(freshStore("noserver"));
        QVERIFY(loadCore(*controller));
        // A server field holding only blanks counts as missing.
        controller->serverInput()->setText("   ");
        // "555" is placed in the relay field to show that the refused dial leaves it alone.
        controller->relayTargetInput()->setText("555");
        QSignalSpy snacks(controller.get(), &ConnectScreenController::snackBarRequested);
        controller->connectSmart("1234567890");
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), kRendezvousMissing);
        // The snack bar signal carries 4000 as its second argument.
        QCOMPARE(snacks.at(0).at(1).toInt(), 4000);
        QCOMPARE(controller->relayTargetInput()->text(), QStringLiteral("555"));
        QCOMPARE(controller->session()->state(), State::idle);
        // The host operations over the server say the same.
        controller->hostRelay();
        controller->getSupportCode();
        QCOMPARE(snacks.count(), 3);
        QCOMPARE(snacks.at(2).at(0).toString(), kRendezvousMissing);
        // The refused request creates no support code.
        QVERIFY(controller->supportCode().isEmpty());
        QCOMPARE(controller->session()->state(), State::idle);
        // Empty input does nothing at all.
        controller->connectSmart("  ");
        QCOMPARE(snacks.count(), 3);
    }

    void relayHostingWaitsForTheDeviceId() {
        auto controller = makeController(freshStore("noid"));
        // Without loadCore the device ID is still "—", so relay hosting refuses and explains why.
        QSignalSpy snacks(controller.get(), &ConnectScreenController::snackBarRequested);
        controller->hostRelay();
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(),
                 QStringLiteral("Cihaz kimliği henüz hazır değil; çekirdeğin yüklenmesini bekleyin."));
    }

    void supportCodeHostsUnderAFreshCode() {
        auto controller = makeController(freshStore("code"));
        QVERIFY(loadCore(*controller));
        controller->session()->setReconnectDelayScale(100.0);
        // Creates a nine-digit code and starts hosting under it.
        controller->getSupportCode();
        QVERIFY(QRegularExpression("^[0-9]{9}$").match(controller->supportCode()).hasMatch());
        QVERIFY(controller->session()->isHost());
        QCOMPARE(controller->session()->peerLabel(),
                 QStringLiteral("Destek kodu ") + controller->supportCode());
        QCOMPARE(controller->remoteView(), ConnectScreenController::RemoteView::HostingStage);
        // Back to idle clears the code.
        endSession(*controller);
        // The code is cleared when the session returns to idle, which happens through the event
        // loop.
        QTRY_VERIFY(controller->supportCode().isEmpty());
    }

    void unattendedPasswordSaveCancelAndRemove() {
        auto store = freshStore("unattended");
        auto controller = makeController(store);
        QVERIFY(loadCore(*controller));
        QSignalSpy dialogs(controller.get(), &ConnectScreenController::unattendedPasswordDialogRequested);

        // Trimming turns "  gizli parola " into "gizli parola", stored under unattended_pw.
        await(controller->applyUnattendedPassword(QStringLiteral("  gizli parola ")));
        QCOMPARE(readKey(store, "unattended_pw"), std::optional<QString>(QStringLiteral("gizli parola")));
        QCOMPARE(controller->session()->unattendedPassword(), QStringLiteral("gizli parola"));
        QVERIFY(controller->unattendedSet());

        // Opens the dialog pre-filled with the stored password, which is the signal's first
        // argument.
        controller->setUnattendedPassword();
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.at(0).at(0).toString(), QStringLiteral("gizli parola"));

        // "Vazgeç" answers null: nothing changes.
        await(controller->applyUnattendedPassword(QVariant()));
        QCOMPARE(readKey(store, "unattended_pw"), std::optional<QString>(QStringLiteral("gizli parola")));
        QVERIFY(controller->unattendedSet());

        // "Kaydet" with an empty field removes the stored password.
        await(controller->applyUnattendedPassword(QStringLiteral("   ")));
        QCOMPARE(readKey(store, "unattended_pw"), std::nullopt);
        // Removal also clears the session's copy of the password.
        QVERIFY(controller->session()->unattendedPassword().isEmpty());
        QVERIFY(!controller->unattendedSet());
    }

    void twoFactorEnableAndDisableWriteTheStore() {
        auto store = freshStore("totp");
        auto controller = makeController(store);
        // Without a session nothing happens.
        await(controller->enable2faNow());
        QCOMPARE(readKey(store, "totp_secret"), std::nullopt);
        QVERIFY(loadCore(*controller));

        // The new secret has 32 base32 characters (A–Z, 2–7). At 5 bits each that is 160 bits, so
        // it decodes to 20 bytes.
        await(controller->enable2faNow());
        const std::optional<QString> secret = readKey(store, "totp_secret");
        QVERIFY(secret.has_value());
        QVERIFY2(QRegularExpression("^[A-Z2-7]{32}$").match(*secret).hasMatch(), qPrintable(*secret));
        QCOMPARE(Totp::base32Decode(*secret).size(), 20);
        QCOMPARE(controller->totpSecret(), *secret);
        QVERIFY(controller->totpEnabled());

        // Enabling again keeps the secret the authenticator already has.
        await(controller->enable2faNow());
        QCOMPARE(readKey(store, "totp_secret"), secret);

        // Disabling deletes the key and also clears the secret the session holds.
        await(controller->disable2faNow());
        QCOMPARE(readKey(store, "totp_secret"), std::nullopt);
        QVERIFY(!controller->totpEnabled());
        QVERIFY(controller->session()->totpSecret().isEmpty());
    }

    void storedCredentialsReachTheSessionAtStart() {
        auto store = freshStore("credentials");
        // The credentials are written before the controller exists, so they can only reach the
        // session when it loads from the store.
        await(store->write("unattended_pw", QStringLiteral("pw")));
        await(store->write("totp_secret", QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI")));
        auto controller = makeController(store);
        QVERIFY(loadCore(*controller));
        QCOMPARE(controller->session()->unattendedPassword(), QStringLiteral("pw"));
        QCOMPARE(controller->session()->totpSecret(), QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"));
        // No auto-host flag: nothing starts.
        QCOMPARE(controller->session()->state(), State::idle);
    }

    void saveDeviceDefaults() {
        auto store = freshStore("book");
        auto controller = makeController(store);
        QSignalSpy dialogs(controller.get(), &ConnectScreenController::saveDeviceDialogRequested);
        // With an empty address, no dialog opens.
        controller->saveCurrentDevice();
        QCOMPARE(dialogs.count(), 0);
        controller->addressInput()->setText(" 10.0.0.5:47810 ");
        controller->saveCurrentDevice();
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.at(0).at(0).toString(), QStringLiteral("10.0.0.5:47810"));
        QCOMPARE(dialogs.at(0).at(1).toString(), QStringLiteral("10.0.0.5"));

        // A blank name falls back to the address, and a blank MAC is stored as none.
        await(controller->saveDevice("10.0.0.5:47810", "  ", "  "));
        // Both the name and the MAC are trimmed; the MAC keeps its letter case.
        await(controller->saveDevice("10.0.0.6:47810", " Ofis ", " aa:bb:cc:dd:ee:ff "));
        // This reference into the address book is read only after both saves have finished.
        const QList<SavedDevice>& devices = controller->addressBook()->devices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices[0].name, QStringLiteral("10.0.0.5:47810"));
        QCOMPARE(devices[0].mac, std::nullopt);
        QCOMPARE(devices[1].name, QStringLiteral("Ofis"));
        QCOMPARE(devices[1].mac, std::optional<QString>(QStringLiteral("aa:bb:cc:dd:ee:ff")));
        // Persisted: a second controller on the same store loads both.
        auto again = makeController(store);
        // The second controller loads the book asynchronously, so the whole list is compared with
        // retries.
        QTRY_COMPARE(again->addressBook()->devices(), devices);
    }

    void invalidMacsReportInTheSnackBar() {
        auto controller = makeController(freshStore("wol"));
        QSignalSpy snacks(controller.get(), &ConnectScreenController::snackBarRequested);
        // Three octets fail. The direct wakeMac path reports a different text from the dialog path
        // tried next.
        controller->wakeMac("AA:BB:CC");
        QTRY_COMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("Uyandırma başarısız"));
        controller->wakeFromDialog("zz:zz:zz:zz:zz:zz");
        QTRY_COMPARE(snacks.count(), 2);
        QCOMPARE(snacks.at(1).at(0).toString(), QStringLiteral("Geçersiz MAC ya da gönderilemedi"));
    }

    // Always-allow is offered only for a verified or new device whose peer ID is not empty; the
    // other statuses get warning texts.
    void alwaysAllowOfferedForKnownVerifiedOrNewPeers_data() {
        QTest::addColumn<Identity>("status");
        QTest::addColumn<QString>("peerId");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("text");
        QTest::newRow("verified") << Identity::verified << "1234567890" << true << "kimlik doğrulandı";
        QTest::newRow("new device") << Identity::newDevice << "1234567890" << true << "yeni cihaz (ilk kez)";
        // The same new-device status with an empty peer ID is not offered always-allow.
        QTest::newRow("unknown id") << Identity::newDevice << "" << false << "yeni cihaz (ilk kez)";
        QTest::newRow("unknown") << Identity::unknown << "1234567890" << false << "kimlik doğrulanmadı";
        QTest::newRow("changed") << Identity::changed << "1234567890" << false << "DİKKAT: kimlik değişti";
        QTest::newRow("compromised") << Identity::compromised << "1234567890" << false
                                     << "DİKKAT: kimlik şüpheli (MITM?)";
    }

    void alwaysAllowOfferedForKnownVerifiedOrNewPeers() {
        QFETCH(Identity, status);
        QFETCH(QString, peerId);
        QFETCH(bool, offered);
        QFETCH(QString, text);
        QCOMPARE(ConnectScreenController::offersAlwaysAllow(status, peerId), offered);
        QCOMPARE(ConnectScreenController::identityStatusText(status), text);
    }

    // Host and viewer controllers over the LAN port on loopback: the attended prompt appears once for the
    // request, and an answer with every chip deselected still grants viewing.
    void lanSessionWithAttendedPrompt() {
        // Each side has its own store, so the host sees the viewer's identity for the first time.
        auto host = makeController(freshStore("e2e-host"));
        auto viewer = makeController(freshStore("e2e-viewer"));
        QVERIFY(loadCore(*host));
        QVERIFY(loadCore(*viewer));
        QSignalSpy prompts(host.get(), &ConnectScreenController::authPromptRequested);

        // Hosting over the LAN port is labelled "port 47810".
        host->startHost();
        QVERIFY(host->session()->isHost());
        QCOMPARE(host->session()->peerLabel(), QStringLiteral("port 47810"));
        // The viewer dials loopback without a port, so the default 47810 is added.
        viewer->connectSmart("127.0.0.1");
        QCOMPARE(viewer->session()->peerLabel(), QStringLiteral("127.0.0.1:47810"));

        // Waits up to 15 s for the host's prompt over loopback.
        QVERIFY(waitUntil([&] { return prompts.count() > 0; }, 15000));
        QVERIFY(host->authPromptShown());
        // More ticks while the request waits do not open a second prompt.
        pump(1000);
        QCOMPARE(prompts.count(), 1);
        const QVariantMap prompt = prompts.at(0).at(0).toMap();
        // The prompt carries the viewer's ID with the new-device text, so always-allow is offered,
        // matching the table in the previous test.
        QCOMPARE(prompt.value("peerId").toString(), viewer->deviceId());
        QCOMPARE(prompt.value("statusText").toString(), QStringLiteral("yeni cihaz (ilk kez)"));
        QCOMPARE(prompt.value("offerAlwaysAllow").toBool(), true);
        QCOMPARE(prompt.value("warning").toBool(), false);

        // Granting with 0 permissions and no always-allow still yields 1, the viewing bit, on both
        // sides.
        host->authPromptAnswered(true, 0, false);
        QVERIFY(waitUntil([&] { return viewer->session()->authGranted(); }));
        QCOMPARE(host->session()->permissions(), 1);
        QCOMPARE(viewer->session()->permissions(), 1);
        // The prompt flag is cleared once the answer has been handled.
        QVERIFY(!host->authPromptShown());
        QCOMPARE(host->sessionState(), static_cast<int>(State::active));
        QCOMPARE(viewer->sessionState(), static_cast<int>(State::active));
        QVERIFY(host->hosting());
        // The viewer receives a remote handle once the session is active.
        QVERIFY(!viewer->handleAddress().isNull());
        // A late answer for a request that is no longer pending changes nothing.
        host->authPromptAnswered(false, 127, false);
        QVERIFY(host->session()->authGranted());

        // The embedded preview opens fullscreen once, with the handle's address.
        QSignalSpy fullscreen(viewer.get(), &ConnectScreenController::fullscreenRequested);
        // A null address is ignored and emits nothing.
        viewer->openFullscreen(QVariant());
        QCOMPARE(fullscreen.count(), 0);
        viewer->openFullscreen(viewer->handleAddress());
        // A second request while fullscreen is already open emits nothing more.
        viewer->openFullscreen(viewer->handleAddress());
        QCOMPARE(fullscreen.count(), 1);
        // Going fullscreen minimizes the embedded view; closing fullscreen restores Expandable.
        QCOMPARE(viewer->remoteView(), ConnectScreenController::RemoteView::Minimized);
        viewer->fullscreenClosed();
        QCOMPARE(viewer->remoteView(), ConnectScreenController::RemoteView::Expandable);

        // The viewer ends first, then the host. The host reaching idle is awaited through the
        // event loop.
        endSession(*viewer);
        endSession(*host);
        QTRY_COMPARE(host->session()->state(), State::idle);
    }

    void autoConnectFromTheEnvironment() {
        // The variables are read while the core loads. They are unset before QVERIFY so that a
        // failure here cannot leak them into later tests.
        qputenv("KORAVENT_AUTOCONNECT", "127.0.0.1");
        qputenv("KORAVENT_AUTOCONNECT_PW", "geheim");
        auto controller = makeController(freshStore("autoconnect"));
        const bool loaded = loadCore(*controller);
        qunsetenv("KORAVENT_AUTOCONNECT");
        qunsetenv("KORAVENT_AUTOCONNECT_PW");
        QVERIFY(loaded);
        controller->session()->setReconnectDelayScale(100.0);
        // The password field is filled from the environment, and the address is dialled with the
        // default port added.
        QCOMPARE(controller->passwordInput()->text(), QStringLiteral("geheim"));
        QCOMPARE(controller->session()->peerLabel(), QStringLiteral("127.0.0.1:47810"));
        QVERIFY(!controller->session()->isHost());
        QVERIFY(controller->session()->state() != State::idle);
        endSession(*controller);
    }

    void autoHostNeedsAStoredPassword() {
        auto without = makeController(freshStore("autohost-none"));
        // Auto-host is set before loadCore. With no stored password, nothing starts.
        without->setAutoHost(true);
        QVERIFY(loadCore(*without));
        pump(100);
        QCOMPARE(without->session()->state(), State::idle);
        QVERIFY(!without->session()->isHost());

        auto store = freshStore("autohost-pw");
        // The stored unattended password lets auto-host start as soon as the core loads.
        await(store->write("unattended_pw", QStringLiteral("pw")));
        auto with = makeController(store);
        with->setAutoHost(true);
        QVERIFY(loadCore(*with));
        with->session()->setReconnectDelayScale(100.0);
        // A server and a ready ID: hosting under the ID over the rendezvous server.
        QVERIFY(with->session()->isHost());
        QCOMPARE(with->session()->peerLabel(),
                 QStringLiteral("ID ") + with->deviceId() + QStringLiteral(" (relay)"));
        endSession(*with);
    }
};

// Called by the shared test runner, which owns the returned object.
QObject* makeConnectScreenTest() {
    return new ConnectScreenTest;
}

#include "connect_screen_test.moc"
