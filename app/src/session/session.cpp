#include "session/session.h"

#include "audit/audit_log.h"
#include "identity/device_identity.h"
#include "session/file_transfer.h"
#include "shell/debug_log.h"

#include <QFuture>
#include <QTcpServer>
#include <QTcpSocket>

#include <array>

namespace {

template <typename T> QFuture<void> ignoringErrors(QFuture<T> future) {
    return future.then([](auto&&...) {}).onFailed([] {});
}

} // namespace

SessionController::SessionController(KoraventCore& core, std::shared_ptr<SecureStore> store, QObject* parent,
                                     std::unique_ptr<SessionMedia> media,
                                     std::unique_ptr<SessionClipboard> clipboard)
    : QObject(parent), core_(core), store_(std::move(store)),
      media_(media ? std::move(media) : SessionMedia::plugin()),
      clipboard_(clipboard ? std::move(clipboard) : SessionClipboard::system()) {
    fileTransfer_ = new FileTransferController(
        core_, [this] { return handle_; }, this);
    tickTimer_.setInterval(kTickMs);
    QObject::connect(&tickTimer_, &QTimer::timeout, this, &SessionController::tick);
    clipboardTimer_.setInterval(kClipboardMs);
    QObject::connect(&clipboardTimer_, &QTimer::timeout, this, &SessionController::syncClipboard);
    tunnelTimer_.setInterval(kTunnelTickMs);
    QObject::connect(&tunnelTimer_, &QTimer::timeout, this, &SessionController::tunnelTick);
    reconnectTimer_.setSingleShot(true);
    reconnectTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        if (reconnectAction_ && !userStopped_) {
            auto action = reconnectAction_;
            action();
        }
    });
    loadEdSecret();
}

SessionController::~SessionController() {
    // Listeners are not told about a controller that is going away.
    blockSignals(true);
    dispose();
}

void SessionController::loadEdSecret() {
    DeviceIdentity::loadSecret(store_)
        .then(this,
              [this](const std::optional<QByteArray>& secret) {
                  if (secret && secret->size() >= 32) {
                      edSecret_ = secret->left(32);
                  }
              })
        .onFailed(this, [] { koravent::debugLog(QStringLiteral("koravent: Kimlik okunamadı")); });
}

QString SessionController::stateLabelOf(SessionState state) {
    switch (state) {
    case SessionState::idle:
        return QStringLiteral("Boşta");
    case SessionState::signaling:
        return QStringLiteral("Signaling");
    case SessionState::iceConnecting:
        return QStringLiteral("Bağlanıyor");
    case SessionState::handshake:
        return QStringLiteral("Şifreleniyor (DTLS)");
    case SessionState::authChallenge:
        return QStringLiteral("Onay bekleniyor");
    case SessionState::active:
        return QStringLiteral("Bağlı");
    case SessionState::reconnecting:
        return QStringLiteral("Yeniden bağlanıyor");
    case SessionState::closed:
        return QStringLiteral("Kapandı");
    }
    return QString();
}

QString SessionController::stateLabel() const {
    QString label = stateLabelOf(state_);
    if (state_ == SessionState::reconnecting) {
        label += QStringLiteral(" (%1/%2)").arg(reconnectAttempts_).arg(kMaxReconnects);
    }
    return label;
}

int SessionController::backoffMs(int attempt) {
    static constexpr std::array<int, 6> table{500, 1000, 2000, 4000, 8000, 15000};
    return table[static_cast<size_t>(std::clamp(attempt - 1, 0, 5))];
}

SessionController::ViewerCaps SessionController::capsOf(QualityProfile profile) {
    switch (profile) {
    case QualityProfile::high:
        return {2560, 16'000'000};
    case QualityProfile::balanced:
        return {1920, 8'000'000};
    case QualityProfile::dataSaver:
        return {1280, 2'500'000};
    case QualityProfile::automatic:
        break;
    }
    return {2560, 12'000'000};
}

void SessionController::setUnattendedPassword(const QString& password) {
    if (password != unattendedPassword_) {
        unattendedPassword_ = password;
        emit changed();
    }
}

void SessionController::setTotpSecret(const QString& secret) {
    if (secret != totpSecret_) {
        totpSecret_ = secret;
        emit changed();
    }
}

void SessionController::setState(SessionState state) {
    if (state != state_) {
        state_ = state;
        emit changed();
    }
}

bool SessionController::canStart() const {
    return state_ == SessionState::idle || state_ == SessionState::closed;
}

void SessionController::armReconnect(std::function<void()> action) {
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    userStopped_ = false;
    reconnectAction_ = std::move(action);
    auto run = reconnectAction_;
    run();
}

void SessionController::connect(const QString& address, const QString& password, const QString& code) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, address, password, code] {
        reset();
        isHost_ = false;
        peerLabel_ = address;
        authPassword_ = password;
        authCode_ = code;
        handle_ = core_.connectTo(address);
        setState(SessionState::iceConnecting);
        startPolling();
        emit changed();
    });
}

void SessionController::connectRelay(const QString& server, const QString& id, const QString& password,
                                     const QString& code) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, server, id, password, code] {
        reset();
        isHost_ = false;
        peerLabel_ = QStringLiteral("ID ") + id + QStringLiteral(" (relay)");
        expectedPeerId_ = id;
        authPassword_ = password;
        authCode_ = code;
        handle_ = core_.connectRelay(server, id);
        setState(SessionState::iceConnecting);
        startPolling();
        emit changed();
    });
}

void SessionController::connectByCode(const QString& server, const QString& code, const QString& password,
                                      const QString& otp) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, server, code, password, otp] {
        reset();
        isHost_ = false;
        peerLabel_ = QStringLiteral("Destek kodu ") + code;
        authPassword_ = password;
        authCode_ = otp;
        handle_ = core_.connectRelay(server, code);
        setState(SessionState::iceConnecting);
        startPolling();
        emit changed();
    });
}

void SessionController::startHost(bool multiViewer) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, multiViewer] {
        reset();
        isHost_ = true;
        multiViewer_ = multiViewer;
        peerLabel_ = QStringLiteral("port 47810");
        handle_ = multiViewer ? core_.startHostMulti(unattendedPassword_, totpSecret_) : core_.startHost();
        startHostTail();
    });
}

void SessionController::startHostRelay(const QString& server, const QString& id) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, server, id] {
        reset();
        isHost_ = true;
        peerLabel_ = QStringLiteral("ID ") + id + QStringLiteral(" (relay)");
        handle_ = core_.startHostRelay(server, id, edSecret_ ? &*edSecret_ : nullptr);
        startHostTail();
    });
}

void SessionController::startHostCode(const QString& server, const QString& code) {
    if (!canStart()) {
        return;
    }
    armReconnect([this, server, code] {
        reset();
        isHost_ = true;
        peerLabel_ = QStringLiteral("Destek kodu ") + code;
        handle_ = core_.startHostRelay(server, code, nullptr);
        startHostTail();
    });
}

void SessionController::startHostTail() {
    core_.transportSetPaused(handle_);
    hostCaptureRunning_ = true;
    media_->startHostCapture(handleAddress()).onFailed(this, [](const std::exception& e) {
        koravent::debugLog(QStringLiteral("koravent: host capture başlatılamadı: ") +
                           QString::fromUtf8(e.what()));
    });
    setState(SessionState::iceConnecting);
    startPolling();
    emit changed();
}

void SessionController::reset() {
    sessionStarted_ = authGranted_ = authPromptPending_ = authDenied_ = authRequestSeen_ = false;
    authRequestSent_ = proofSecretLoading_ = proofSent_ = peerChecked_ = false;
    trustedCheckStarted_ = trustedCheckDone_ = policyChecked_ = policyClear_ = false;
    peerConnectedLogged_ = lockChecked_ = lockClear_ = recording_ = privacy_ = multiViewer_ = false;
    trustedPerms_.reset();
    peerLabel_ = lastError_ = sas_ = peerDeviceId_ = expectedPeerId_ = QString();
    connectedAt_ = QDateTime();
    connectedClock_.invalidate();
    proofSecret_.reset();
    pendingRemoteText_.reset();
    monitorCount_ = selectedMonitor_ = unreadChat_ = failedAttempts_ = permissions_ = viewerCount_ = 0;
    keyframeRequestsLeft_ = 0;
    authPassword_ = authCode_ = QString();
    peerIdentityStatus_ = PeerIdentityStatus::unknown;
    chat_.clear();
    fileTransfer_->reset();
    emit changed();
}

void SessionController::startPolling() {
    tickTimer_.start();
}

void SessionController::stopPolling() {
    tickTimer_.stop();
    clipboardTimer_.stop();
    lastClipboard_.reset();
    closeTunnel();
}

void SessionController::tick() {
    if (handle_ == nullptr) {
        return;
    }
    const TransportStatus status = core_.transportStatus(handle_);
    if ((status == TransportStatus::failed || status == TransportStatus::closed) && !isHost_ &&
        !authGranted_ && !viewerAdmissionStep()) {
        // A refusal arrives just before the host closes; it must not read as a drop to retry.
        return;
    }
    switch (status) {
    case TransportStatus::failed:
        teardownAfterDrop(QStringLiteral("Bağlantı başarısız (host çalışıyor ve aynı ağda mı?)"));
        return;
    case TransportStatus::closed:
        teardownAfterDrop(std::nullopt);
        return;
    case TransportStatus::idle:
    case TransportStatus::connecting:
        setState(SessionState::iceConnecting);
        return;
    case TransportStatus::connected:
        break;
    }
    try {
        tickConnected();
    } catch (const std::exception& e) {
        // A core function that is missing or misbehaves must not stop the session's other steps.
        koravent::debugLog(QStringLiteral("koravent: tick: ") + QString::fromUtf8(e.what()));
    }
}

void SessionController::tickConnected() {
    const TransportHandle handle = handle_;
    setState(SessionState::active);
    if (reconnectAttempts_ != 0) {
        reconnectAttempts_ = 0;
        reconnectTimer_.stop();
        emit changed();
    }
    if (!connectedAt_.isValid()) {
        connectedAt_ = QDateTime::currentDateTime();
        connectedClock_.start();
        emit changed();
    }
    if (!sessionStarted_) {
        sessionStarted_ = true;
        if (!isHost_) {
            const ViewerCaps caps = capsOf(qualityProfile_);
            core_.transportSendViewerCaps(handle, caps.maxDimension, caps.maxBitrate);
        }
        startClipboardSync();
    }
    maybeSendIdentityProof(handle);
    checkPeerIdentity(handle);
    if (!isHost_ && !authRequestSent_ &&
        (peerIdentityStatus_ == PeerIdentityStatus::verified ||
         peerIdentityStatus_ == PeerIdentityStatus::newDevice)) {
        authRequestSent_ = true;
        core_.transportSendAuthRequest(handle, authPassword_ + kAuthSeparator + authCode_);
    }
    if (!authGranted_) {
        const bool goOn = isHost_ ? hostAdmissionStep() : viewerAdmissionStep();
        if (!goOn || handle_ != handle) {
            return;
        }
    }
    if (authGranted_) {
        fileTransfer_->pumpReceive(handle);
        drainChat();
    }
    if (!isHost_) {
        viewerMediaSteps();
    } else if (multiViewer_) {
        const int count = core_.viewerCount(handle);
        if (count != viewerCount_) {
            viewerCount_ = count;
            emit changed();
        }
    }
}

void SessionController::teardownAfterDrop(const std::optional<QString>& message) {
    if (handle_ == nullptr) {
        return;
    }
    const bool wasHost = isHost_;
    auditSessionEnd();
    stopPolling();
    const TransportHandle old = handle_;
    handle_ = nullptr;
    if (recording_) {
        core_.transportStopRecording(old);
        recording_ = false;
    }
    if (message) {
        lastError_ = *message;
    }
    closeAfterWorkers(old);
    if (wasHost) {
        if (connectedAt_.isValid() || !reconnectAction_ || userStopped_ || reconnectAttempts_ > 5) {
            isHost_ = false;
            reconnectAction_ = nullptr;
            reset();
            setState(SessionState::idle);
        } else {
            scheduleReconnect();
        }
    } else if (userStopped_ || authDenied_ || !reconnectAction_ || reconnectAttempts_ > 5) {
        reconnectAction_ = nullptr;
        setState(SessionState::closed);
    } else {
        scheduleReconnect();
    }
    emit changed();
}

void SessionController::scheduleReconnect() {
    reconnectAttempts_ += 1;
    const int delayMs = backoffMs(reconnectAttempts_);
    setState(SessionState::reconnecting);
    reconnectTimer_.stop();
    reconnectTimer_.start(static_cast<int>(delayMs * reconnectDelayScale_));
    emit changed();
}

QFuture<void> SessionController::stopNativeWorkers() {
    QList<QFuture<void>> calls;
    if (hostCaptureRunning_) {
        hostCaptureRunning_ = false;
        calls.append(ignoringErrors(media_->stopHostCapture()));
    }
    if (audioPlaying_) {
        audioPlaying_ = false;
        calls.append(ignoringErrors(media_->stopAudioPlayback()));
    }
    if (remoteTextureId_) {
        const qint64 id = *remoteTextureId_;
        remoteTextureId_.reset();
        calls.append(ignoringErrors(media_->disposeRemoteSurface(id)));
    }
    if (calls.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    return QtFuture::whenAll(calls.begin(), calls.end()).then([](const QList<QFuture<void>>&) {});
}

void SessionController::auditSessionEnd() {
    if (!isHost_ || !connectedAt_.isValid()) {
        return;
    }
    const qint64 seconds = connectedClock_.isValid() ? connectedClock_.elapsed() / 1000
                                                     : connectedAt_.secsTo(QDateTime::currentDateTime());
    const std::optional<QString> peer = peerDeviceId_.isEmpty() ? std::nullopt : std::optional(peerDeviceId_);
    AuditLog::record(QStringLiteral("session_end"), peer, QString::number(seconds) + QLatin1Char('s'));
}

QFuture<void> SessionController::disconnect() {
    userStopped_ = true;
    reconnectTimer_.stop();
    reconnectAction_ = nullptr;
    auditSessionEnd();
    stopPolling();
    const TransportHandle old = handle_;
    handle_ = nullptr;
    if (recording_ && old != nullptr) {
        core_.transportStopRecording(old);
    }
    return closeAfterWorkers(old).then(this, [this] {
        // A session started meanwhile (from idle or closed) is not ours to reset.
        if (handle_ == nullptr) {
            // The user ended it: this device no longer hosts (the sidebar's "Açık" would linger otherwise).
            const bool wasHost = isHost_;
            isHost_ = false;
            reset();
            setState(SessionState::idle);
            if (wasHost) {
                emit changed();
            }
        }
    });
}

QFuture<void> SessionController::closeAfterWorkers(TransportHandle old) {
    KoraventCore* core = &core_;
    // No context object: the transport is closed even when this controller is gone by then.
    return stopNativeWorkers().then(QtFuture::Launch::Sync, [core, old] {
        if (old != nullptr) {
            core->transportClose(old);
        }
    });
}

void SessionController::dispose() {
    reconnectTimer_.stop();
    reconnectAction_ = nullptr;
    stopPolling();
    const TransportHandle old = handle_;
    handle_ = nullptr;
    if (old == nullptr && !hostCaptureRunning_ && !audioPlaying_ && !remoteTextureId_) {
        return;
    }
    closeAfterWorkers(old);
}

void SessionController::attachRemoteSurface(qint64 textureId) {
    remoteTextureId_ = textureId;
    if (handle_ != nullptr && !audioPlaying_) {
        audioPlaying_ = true;
        media_->startAudioPlayback(handleAddress()).onFailed(this, [] {});
    }
    emit changed();
}

void SessionController::setRemoteVideoSize(const QSizeF& size) {
    if (remoteVideoSize_ != size) {
        remoteVideoSize_ = size;
        emit changed();
    }
}

void SessionController::sendKey(quint32 key, bool down) {
    if (handle_ != nullptr) {
        core_.transportSendKey(handle_, key, down);
    }
}

void SessionController::sendTextInput(const QString& text) {
    if (handle_ != nullptr && !text.isEmpty()) {
        core_.transportSendTextInput(handle_, text);
    }
}

void SessionController::sendMouseMove(double x, double y) {
    if (handle_ != nullptr) {
        core_.transportSendMouseMove(handle_, x, y);
    }
}

void SessionController::sendScroll(double dx, double dy) {
    if (handle_ != nullptr) {
        core_.transportSendScroll(handle_, dx, dy);
    }
}

void SessionController::sendMouseButton(int button, bool down) {
    if (handle_ != nullptr) {
        core_.transportSendMouseButton(handle_, button, down);
    }
}

QFuture<void> SessionController::sendFile(const QString& filePath) {
    if (handle_ == nullptr) {
        return QtFuture::makeReadyFuture();
    }
    return fileTransfer_->sendFile(handle_, filePath);
}
