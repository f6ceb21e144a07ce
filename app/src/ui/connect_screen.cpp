/*
 * Drives the connect screen. It loads the core library and this device's identity, builds one
 * SessionController, and turns the screen's inputs into direct connections, relay or support-code
 * dials, and hosting. Start-up runs loadCoreInfo, then the identity load and a secure-store read;
 * only then does finishLoad create session_, so every action before that returns early. The
 * session's changed signal feeds onSessionChanged, which drives discovery, the attended-access
 * prompt and stateChanged. Stored credentials reach the session only after the store write
 * completes, and dispose tears everything down once.
 */
#include "ui/connect_screen.h"

#include "identity/device_identity.h"
#include "net/totp.h"
#include "net/wake_on_lan.h"
#include "session/file_transfer.h"
#include "shell/debug_log.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace {

const QString kRendezvousMissing =
    QStringLiteral("Önce Gelişmiş → Sinyal (rendezvous) sunucusunu ayarlayın.");
// Shown by hostRelay while deviceId_ is not yet ten characters long.
const QString kIdNotReady =
    QStringLiteral("Cihaz kimliği henüz hazır değil; çekirdeğin yüklenmesini bekleyin.");
const QString kLanPortSuffix = QStringLiteral(":47810");

// Tries the three project error types in this order for their own text, and falls back to what()
// read as UTF-8 for any other std::exception.
QString errorText(const std::exception& e) {
    if (const auto* core = dynamic_cast<const KoraventCoreException*>(&e)) {
        return core->toString();
    }
    if (const auto* store = dynamic_cast<const SecureStoreError*>(&e)) {
        return store->message();
    }
    if (const auto* identity = dynamic_cast<const DeviceIdentityError*>(&e)) {
        return identity->message();
    }
    return QString::fromUtf8(e.what());
}

// The session closes its transport in the background after it is disposed, through the core; the core
// library is never unloaded, so its binding is kept for the life of the process.
void retireCore(std::shared_ptr<KoraventCore> core) {
    // A function-local static, so each retired core stays alive until the process exits; a null
    // pointer is not stored.
    static std::vector<std::shared_ptr<KoraventCore>> retired;
    if (core) {
        retired.push_back(std::move(core));
    }
}

} // namespace

// Delegates with the current user's secure store; the other constructor accepts any store.
ConnectScreenController::ConnectScreenController(QObject* parent)
    : ConnectScreenController(SecureStore::forCurrentUser(), parent) {}

ConnectScreenController::ConnectScreenController(std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), addressInput_(new TextInputModel(this)),
      passwordInput_(new TextInputModel(this)),
      serverInput_(new TextInputModel(this, QString::fromLatin1(kDefaultRendezvousServer))),
      relayTargetInput_(new TextInputModel(this)), codeInput_(new TextInputModel(this)),
      discovery_(new DiscoveryService(this)), addressBook_(new AddressBook(store_, this)),
      updater_(new Updater(QString::fromLatin1(Updater::kCurrentVersion),
                           QUrl(QString::fromLatin1(Updater::kDefaultManifestUrl)), this)) {
    // These objects are parented to the controller. C++ ownership keeps the QML engine from
    // deleting them when QML drops its references.
    for (QObject* owned :
         std::initializer_list<QObject*>{addressInput_, passwordInput_, serverInput_, relayTargetInput_,
                                         codeInput_, discovery_, addressBook_, updater_}) {
        QQmlEngine::setObjectOwnership(owned, QQmlEngine::CppOwnership);
    }
    // The saved-device list starts loading at construction, before the core is ready.
    addressBook_->load();
}

ConnectScreenController::~ConnectScreenController() {
    // dispose returns at once if it already ran, so an explicit dispose before destruction is
    // harmless.
    dispose();
}

void ConnectScreenController::setAutoHost(bool value) {
    if (autoHost_ != value) {
        autoHost_ = value;
        emit autoHostChanged();
    }
}

void ConnectScreenController::setMultiViewer(bool value) {
    if (multiViewer_ != value) {
        multiViewer_ = value;
        // Has no signal of its own; the flag is published through stateChanged.
        emit stateChanged();
    }
}

// Each session getter returns a neutral value (0, false or empty) while session_ is null, which
// holds until finishLoad runs.
int ConnectScreenController::sessionState() const {
    return session_ ? static_cast<int>(session_->state()) : 0;
}
bool ConnectScreenController::hosting() const {
    return session_ && session_->isHost();
}
QString ConnectScreenController::peerLabel() const {
    return session_ ? session_->peerLabel() : QString();
}
QString ConnectScreenController::lastError() const {
    return session_ ? session_->lastError() : QString();
}
// Counts attempts only while reconnecting; any other state reads as 0.
int ConnectScreenController::reconnectAttempt() const {
    return session_ && session_->state() == SessionController::SessionState::reconnecting
               ? session_->reconnectAttempts()
               : 0;
}
bool ConnectScreenController::unattendedSet() const {
    return session_ && !session_->unattendedPassword().isEmpty();
}
bool ConnectScreenController::totpEnabled() const {
    return session_ && session_->totpEnabled();
}
QString ConnectScreenController::totpSecret() const {
    return session_ ? session_->totpSecret() : QString();
}
// Gives an invalid QVariant while there is no session or no transport; openFullscreen rejects
// exactly that value.
QVariant ConnectScreenController::handleAddress() const {
    return session_ && session_->hasTransport() ? QVariant(session_->handleAddress()) : QVariant();
}

// Hosting wins over the fullscreen flag; otherwise an open fullscreen window leaves the inline
// view minimized.
ConnectScreenController::RemoteView ConnectScreenController::remoteView() const {
    if (hosting()) {
        return RemoteView::HostingStage;
    }
    return fullscreenOpen_ ? RemoteView::Minimized : RemoteView::Expandable;
}

// ---- start-up ----

void ConnectScreenController::loadCoreInfo() {
    // Runs at most once per controller, even after a failed attempt, and never after dispose.
    if (loadStarted_ || disposed_) {
        return;
    }
    loadStarted_ = true;
    QString version;
    try {
        koravent::debugLog(QStringLiteral("koravent-ffi: open() start"));
        // Opening the core is synchronous. An exception here or from version() ends the load
        // through failLoad and leaves core_ unset.
        auto core = std::make_shared<KoraventCore>(KoraventCore::open());
        version = core->version();
        koravent::debugLog(QStringLiteral("koravent-ffi: version()=") + version +
                           QStringLiteral("; loading identity"));
        core_ = std::move(core);
    } catch (const std::exception& e) {
        failLoad(errorText(e));
        return;
    }
    // Both futures below use this for exceptions derived from std::exception; the untyped handler
    // after each one catches any other failure.
    auto fail = [this](const std::exception& e) {
        failLoad(errorText(e));
    };
    DeviceIdentity::loadOrCreate(store_, *core_, this)
        .then(this,
              [this, version, fail](const DeviceIdentity& identity) {
                  koravent::debugLog(QStringLiteral("koravent-ffi: deviceId=") + identity.deviceId() +
                                     QStringLiteral(" done"));
                  coreVersion_ = version;
                  // Read once during the load; a later network change does not refresh it.
                  lanAddress_ = DiscoveryService::firstLanIpv4();
                  // Both stored secrets are read in one transaction, and the session is built only
                  // after this read returns.
                  store_
                      ->transact([](SecureStoreValues& values) {
                          return std::pair(values.get(QString::fromLatin1(kUnattendedKey)),
                                           values.get(QString::fromLatin1(kTotpKey)));
                      })
                      .then(this,
                            [this,
                             identity](const std::pair<std::optional<QString>, std::optional<QString>>& v) {
                                finishLoad(identity, v.first, v.second);
                            })
                      .onFailed(this, fail)
                      .onFailed(this, [this] { failLoad(QStringLiteral("bilinmeyen hata")); });
              })
        .onFailed(this, fail)
        .onFailed(this, [this] { failLoad(QStringLiteral("bilinmeyen hata")); });
}

void ConnectScreenController::finishLoad(const DeviceIdentity& identity,
                                         const std::optional<QString>& unattended,
                                         const std::optional<QString>& totp) {
    if (disposed_) {
        return;
    }
    // A factory, when set, replaces the real SessionController; either way it is built on the
    // loaded core and the same store.
    session_ = sessionFactory_ ? sessionFactory_(*core_, store_)
                               : std::make_unique<SessionController>(*core_, store_);
    QQmlEngine::setObjectOwnership(session_.get(), QQmlEngine::CppOwnership);
    // The file-transfer object that QML reaches through the session is also kept out of QML
    // garbage collection.
    QQmlEngine::setObjectOwnership(session_->fileTransfer(), QQmlEngine::CppOwnership);
    session_->setUnattendedPassword(unattended.value_or(QString()));
    session_->setTotpSecret(totp.value_or(QString()));
    // Connected once, here, so every later session notification passes through onSessionChanged.
    QObject::connect(session_.get(), &SessionController::changed, this,
                     &ConnectScreenController::onSessionChanged);
    deviceId_ = identity.deviceId();
    fingerprint_ = identity.fingerprint();
    coreError_.clear();
    emit coreChanged();
    emit stateChanged();

    updater_->setCore(*core_);
    updater_->check();
    startDiscovery();
    // Auto-hosting needs both the autoHost flag and a stored unattended password; an empty stored
    // value counts as none.
    if (autoHost_ && !unattended.value_or(QString()).isEmpty()) {
        autoStartUnattendedHost();
    }
    // A non-empty KORAVENT_AUTOCONNECT dials straight after loading, with KORAVENT_AUTOCONNECT_PW
    // as the password. A value without a colon gets the LAN port appended.
    const QString autoConnect = qEnvironmentVariable("KORAVENT_AUTOCONNECT");
    if (!autoConnect.isEmpty()) {
        passwordInput_->setText(qEnvironmentVariable("KORAVENT_AUTOCONNECT_PW"));
        connectTo(autoConnect.contains(QLatin1Char(':')) ? autoConnect : autoConnect + kLanPortSuffix);
    }
}

void ConnectScreenController::failLoad(const QString& text) {
    // Logged even after dispose; only the published error is skipped.
    koravent::debugLog(QStringLiteral("koravent-ffi: ERROR ") + text);
    if (disposed_) {
        return;
    }
    coreError_ = text;
    emit coreChanged();
}

void ConnectScreenController::startDiscovery() {
    // Every update of the host list is copied into discoveredHosts_ before QML is notified.
    QObject::connect(discovery_, &DiscoveryService::hostsChanged, this, [this] {
        discoveredHosts_ = discovery_->hosts();
        emit discoveredHostsChanged();
    });
    discovery_->browse();
}

// ---- connecting ----

void ConnectScreenController::connectSmart(const QString& text) {
    QString t = text.trimmed();
    // Removes spaces everywhere, so a typed 123 456 789 becomes 123456789.
    t.remove(QLatin1Char(' '));
    if (t.isEmpty()) {
        return;
    }
    static const QRegularExpression digitsOnly(QStringLiteral("^[0-9]+$"));
    if (!t.contains(QLatin1Char('.')) && digitsOnly.match(t).hasMatch()) {
        if (trimmed(serverInput_).isEmpty()) {
            showRendezvousMissing();
            return;
        }
        relayTargetInput_->setText(t);
        if (t.size() == kSupportCodeLength) {
            enterSupportCode();
        } else {
            connectRelay();
        }
        return;
    }
    addressInput_->setText(t);
    connect();
}

void ConnectScreenController::connect() {
    const QString address = trimmed(addressInput_);
    if (address.isEmpty()) {
        return;
    }
    connectTo(address.contains(QLatin1Char(':')) ? address : address + kLanPortSuffix);
}

void ConnectScreenController::connectTo(const QString& address) {
    // Browsing stops even when no session exists yet, in which case the call does nothing more.
    discovery_->stopBrowsing();
    if (!session_) {
        return;
    }
    const QString password = trimmed(passwordInput_);
    const QString code = trimmed(codeInput_);
    startSession([&](SessionController& s) { s.connect(address, password, code); });
}

void ConnectScreenController::connectRelay() {
    dialRendezvous(false);
}

void ConnectScreenController::enterSupportCode() {
    dialRendezvous(true);
}

// A device ID and a support code are dialled alike; only the session call differs.
void ConnectScreenController::dialRendezvous(bool supportCode) {
    const QString server = trimmed(serverInput_);
    // Removes inner spaces here too, so a hand-typed relay field behaves like input to
    // connectSmart.
    const QString target = trimmed(relayTargetInput_).remove(QLatin1Char(' '));
    if (server.isEmpty() || target.isEmpty()) {
        return;
    }
    discovery_->stopBrowsing();
    if (!session_) {
        return;
    }
    const QString password = trimmed(passwordInput_);
    const QString otp = trimmed(codeInput_);
    startSession([&](SessionController& s) {
        if (supportCode) {
            s.connectByCode(server, target, password, otp);
        } else {
            s.connectRelay(server, target, password, otp);
        }
    });
}

void ConnectScreenController::disconnect() {
    if (session_) {
        session_->disconnect();
    }
}

// ---- hosting ----

void ConnectScreenController::startHost() {
    supportCode_.clear();
    emit stateChanged();
    discovery_->stopBrowsing();
    if (!session_) {
        return;
    }
    startSession([this](SessionController& s) { s.startHost(multiViewer_); });
    // Advertises this device's ID on the LAN once the host session has been started.
    discovery_->advertise(deviceId_);
}

void ConnectScreenController::hostRelay() {
    const QString server = trimmed(serverInput_);
    if (server.isEmpty()) {
        showRendezvousMissing();
        return;
    }
    // Ten characters is the full device ID, the length formatId groups; any other length means the
    // identity is not loaded yet.
    if (deviceId_.size() != 10) {
        emit snackBarRequested(kIdNotReady, kSnackBarMs);
        return;
    }
    supportCode_.clear();
    emit stateChanged();
    discovery_->stopBrowsing();
    if (session_) {
        startSession([&](SessionController& s) { s.startHostRelay(server, deviceId_); });
    }
}

void ConnectScreenController::autoStartUnattendedHost() {
    // Relay hosting needs both a server and a full ID; without either, hosting falls back to the
    // LAN.
    if (!trimmed(serverInput_).isEmpty() && deviceId_.size() == 10) {
        hostRelay();
    } else {
        startHost();
    }
}

void ConnectScreenController::getSupportCode() {
    const QString server = trimmed(serverInput_);
    if (server.isEmpty()) {
        showRendezvousMissing();
        return;
    }
    const QString code = generateSupportCode();
    // Published before the session starts, so the screen can show the code at once.
    supportCode_ = code;
    emit stateChanged();
    discovery_->stopBrowsing();
    if (session_) {
        startSession([&](SessionController& s) { s.startHostCode(server, code); });
    }
}

QString ConnectScreenController::generateSupportCode() {
    QString code;
    code.reserve(kSupportCodeLength);
    for (int i = 0; i < kSupportCodeLength; ++i) {
        // Each digit is drawn from 0 to 9 by the system generator and the code is kept as text, so
        // leading zeros survive.
        code.append(QChar(u'0' + static_cast<char16_t>(QRandomGenerator::system()->bounded(10))));
    }
    return code;
}

void ConnectScreenController::showRendezvousMissing() {
    emit snackBarRequested(kRendezvousMissing, kSnackBarMs);
}

// ---- stored credentials ----

void ConnectScreenController::setUnattendedPassword() {
    emit unattendedPasswordDialogRequested(session_ ? session_->unattendedPassword() : QString());
}

QFuture<void> ConnectScreenController::applyUnattendedPassword(const QVariant& result) {
    // A null or invalid result writes nothing and changes nothing.
    if (result.isNull() || !result.isValid()) {
        return QtFuture::makeReadyFuture();
    }
    const QString text = result.toString().trimmed();
    // Blank input is written as no value rather than an empty string, and the session then
    // receives the empty text.
    const std::optional<QString> value = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    // The session is updated only after the store write finishes, and not at all if the controller
    // was disposed in the meantime.
    return store_->write(QString::fromLatin1(kUnattendedKey), value).then(this, [this, text] {
        if (!disposed_ && session_) {
            session_->setUnattendedPassword(text);
        }
    });
}

QFuture<void> ConnectScreenController::enable2faNow() {
    // An enabled 2FA keeps its existing secret; a new one is never generated over it.
    if (!session_ || session_->totpEnabled()) {
        return QtFuture::makeReadyFuture();
    }
    // The random secret is base32-encoded before it is both stored and handed to the session.
    const QString secret = Totp::base32Encode(Totp::randomSecret());
    return store_->write(QString::fromLatin1(kTotpKey), secret).then(this, [this, secret] {
        if (!disposed_ && session_) {
            session_->setTotpSecret(secret);
        }
    });
}

QFuture<void> ConnectScreenController::disable2faNow() {
    if (!session_) {
        return QtFuture::makeReadyFuture();
    }
    return store_->remove(QString::fromLatin1(kTotpKey)).then(this, [this] {
        if (!disposed_ && session_) {
            session_->setTotpSecret(QString());
        }
    });
}

// ---- saved devices and Wake-on-LAN ----

void ConnectScreenController::saveCurrentDevice() {
    const QString address = trimmed(addressInput_);
    if (address.isEmpty()) {
        return;
    }
    emit saveDeviceDialogRequested(address, address.section(QLatin1Char(':'), 0, 0));
}

QFuture<void> ConnectScreenController::saveDevice(const QString& address, const QString& name,
                                                  const QString& mac) {
    if (address.trimmed().isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    SavedDevice device;
    device.address = address.trimmed();
    // A blank name falls back to the address, and the MAC stays unset when blank.
    device.name = name.trimmed().isEmpty() ? device.address : name.trimmed();
    if (!mac.trimmed().isEmpty()) {
        device.mac = mac.trimmed();
    }
    return addressBook_->upsert(device);
}

void ConnectScreenController::wakeMac(const QString& mac) {
    WakeOnLan::wake(mac).then(this, [this](bool sent) {
        emit snackBarRequested(sent ? QStringLiteral("Uyandırma paketi gönderildi")
                                    : QStringLiteral("Uyandırma başarısız"),
                               kSnackBarMs);
    });
}

void ConnectScreenController::showWakeOnLanDialog() {
    emit wakeOnLanDialogRequested();
}

void ConnectScreenController::wakeFromDialog(const QString& mac) {
    // Uses its own messages and, unlike wakeMac, repeats the MAC on success.
    WakeOnLan::wake(mac).then(this, [this, mac](bool sent) {
        emit snackBarRequested(sent ? QStringLiteral("Uyandırma paketi gönderildi (") + mac + QLatin1Char(')')
                                    : QStringLiteral("Geçersiz MAC ya da gönderilemedi"),
                               kSnackBarMs);
    });
}

// ---- the session's notifications and the attended prompt ----

void ConnectScreenController::onSessionChanged() {
    // authPromptShown_ latches, so one pending request is prompted only once however many changed
    // signals arrive. The prompt is posted to the next event-loop turn, where showAuthPrompt
    // checks that the request is still pending.
    if (session_ && session_->authPromptPending() && !authPromptShown_) {
        authPromptShown_ = true;
        QTimer::singleShot(0, this, &ConnectScreenController::showAuthPrompt);
    }
    // Cleared once nothing is pending, so the next request prompts again.
    if (!session_ || !session_->authPromptPending()) {
        authPromptShown_ = false;
    }
    // Returning to idle outside a session start switches the LAN from advertising back to browsing
    // and drops any support code.
    if (session_ && session_->state() == SessionController::SessionState::idle && !startingSession_) {
        discovery_->stopAdvertising();
        discovery_->browse();
        supportCode_.clear();
    }
    emit stateChanged();
}

QString ConnectScreenController::identityStatusText(SessionController::PeerIdentityStatus status) {
    using S = SessionController::PeerIdentityStatus;
    switch (status) {
    case S::verified:
        return QStringLiteral("kimlik doğrulandı");
    case S::newDevice:
        return QStringLiteral("yeni cihaz (ilk kez)");
    case S::changed:
        return QStringLiteral("DİKKAT: kimlik değişti");
    case S::compromised:
        return QStringLiteral("DİKKAT: kimlik şüpheli (MITM?)");
    case S::unknown:
        break;
    }
    return QStringLiteral("kimlik doğrulanmadı");
}

bool ConnectScreenController::offersAlwaysAllow(SessionController::PeerIdentityStatus status,
                                                const QString& peerId) {
    using S = SessionController::PeerIdentityStatus;
    // Only a verified or new device with a known ID may be remembered; changed or compromised
    // identities never get the option.
    return (status == S::verified || status == S::newDevice) && !peerId.isEmpty();
}

void ConnectScreenController::showAuthPrompt() {
    if (disposed_ || !session_ || !session_->authPromptPending()) {
        return;
    }
    using S = SessionController::PeerIdentityStatus;
    const QString peerId = session_->peerDeviceId();
    const S status = session_->peerIdentityStatus();
    // Stored so the answer is checked against what the prompt actually offered.
    offeredAlwaysAllow_ = offersAlwaysAllow(status, peerId);
    emit authPromptRequested(QVariantMap{
        {QStringLiteral("peerId"), peerId},
        {QStringLiteral("statusText"), identityStatusText(status)},
        {QStringLiteral("warning"), status == S::changed || status == S::compromised},
        {QStringLiteral("offerAlwaysAllow"), offeredAlwaysAllow_},
    });
}

void ConnectScreenController::authPromptAnswered(bool allow, int perms, bool alwaysAllow) {
    if (disposed_ || !session_ || !session_->authPromptPending()) {
        return;
    }
    if (allow) {
        // Keeps the low seven permission bits and always sets bit 0: perms 0 grants 1, and perms
        // 200 grants 72|1 = 73. Always-allow counts only if it was offered.
        session_->grantAuth((perms & 127) | 1, alwaysAllow && offeredAlwaysAllow_);
    } else {
        session_->denyAuth();
    }
}

// ---- fullscreen ----

void ConnectScreenController::openFullscreen(const QVariant& handleAddress) {
    // A second request while fullscreen is open is ignored, so only one fullscreen request is ever
    // outstanding.
    if (!handleAddress.isValid() || handleAddress.isNull() || !session_ || fullscreenOpen_) {
        return;
    }
    fullscreenOpen_ = true;
    emit stateChanged();
    emit fullscreenRequested(handleAddress);
}

void ConnectScreenController::fullscreenClosed() {
    // Skipped after dispose, so no state signal comes from a disposed controller.
    if (fullscreenOpen_ && !disposed_) {
        fullscreenOpen_ = false;
        emit stateChanged();
    }
}

QString ConnectScreenController::formatId(const QString& id) {
    // Only a ten-character ID is grouped 3-3-4, so 0123456789 becomes 012 345 6789; any other
    // length comes back unchanged.
    if (id.size() != 10) {
        return id;
    }
    return id.left(3) + QLatin1Char(' ') + id.mid(3, 3) + QLatin1Char(' ') + id.mid(6, 4);
}

void ConnectScreenController::dispose() {
    if (disposed_) {
        return;
    }
    // Set first, so futures that finish later see it and skip their work.
    disposed_ = true;
    discovery_->dispose();
    if (session_) {
        // Disconnected before dispose, so the session's final notifications no longer reach
        // onSessionChanged.
        QObject::disconnect(session_.get(), nullptr, this, nullptr);
        session_->dispose();
        session_.reset();
    }
    // Moved out last, after the session has been disposed and released.
    retireCore(std::move(core_));
}
