// SessionController: the one owner of this device's remote session, as viewer or as host. It creates
// the transport through the core, drives it with a 300 ms tick (status, admission, identity, side
// channels, files), starts and stops the media plugin's workers, tears the session down when the
// transport drops and reconnects with back-off. Everything runs on the UI thread; asynchronous store and
// plugin answers come back here and re-check that their session is still the current one.
#pragma once

#include "ffi/koravent_core.h"
#include "session/session_platform.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class FileTransferController;
class QTcpServer;
class QTcpSocket;
class SecureStore;

// One line of the chat log: sendChat appends entries with mine set to true, and drainChat appends
// the peer's messages with mine set to false.
struct ChatEntry {
    bool mine = false;
    QString text;
};

// Each asynchronous store or clipboard callback captures the TransportHandle that was current when
// it was started and compares it with handle_ before touching state, so an answer that arrives
// after a teardown or reconnect is dropped.
class SessionController : public QObject {
    Q_OBJECT
public:
    // The state machine's steps; setQualityProfile only pushes viewer caps to the peer while the
    // state is active.
    enum class SessionState {
        idle,
        signaling,
        iceConnecting,
        handshake,
        authChallenge,
        active,
        reconnecting,
        closed
    };
    Q_ENUM(SessionState)
    enum class QualityProfile { automatic, high, balanced, dataSaver };
    Q_ENUM(QualityProfile)
    enum class PeerIdentityStatus { unknown, verified, newDevice, changed, compromised };
    Q_ENUM(PeerIdentityStatus)

private:
    // Every property notifies through the single changed() signal, so any emit makes QML re-read
    // all bindings; setters emit only when a value actually moved.
    Q_PROPERTY(SessionState state READ state NOTIFY changed)
    Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY changed)
    Q_PROPERTY(bool isHost READ isHost NOTIFY changed)
    Q_PROPERTY(bool multiViewer READ multiViewer NOTIFY changed)
    Q_PROPERTY(int viewerCount READ viewerCount NOTIFY changed)
    Q_PROPERTY(bool hasTransport READ hasTransport NOTIFY changed)
    Q_PROPERTY(qint64 handleAddress READ handleAddress NOTIFY changed)
    Q_PROPERTY(QString peerLabel READ peerLabel NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(QDateTime connectedAt READ connectedAt NOTIFY changed)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts NOTIFY changed)
    Q_PROPERTY(int reconnectDelayMs READ reconnectDelayMs NOTIFY changed)
    Q_PROPERTY(bool audioPlaying READ audioPlaying NOTIFY changed)
    Q_PROPERTY(qint64 remoteTextureId READ remoteTextureId NOTIFY changed)
    Q_PROPERTY(QSizeF remoteVideoSize READ remoteVideoSize NOTIFY changed)
    Q_PROPERTY(QString unattendedPassword READ unattendedPassword WRITE setUnattendedPassword NOTIFY changed)
    Q_PROPERTY(QString totpSecret READ totpSecret WRITE setTotpSecret NOTIFY changed)
    Q_PROPERTY(bool totpEnabled READ totpEnabled NOTIFY changed)
    Q_PROPERTY(bool authGranted READ authGranted NOTIFY changed)
    Q_PROPERTY(bool authPromptPending READ authPromptPending NOTIFY changed)
    Q_PROPERTY(bool authDenied READ authDenied NOTIFY changed)
    Q_PROPERTY(int failedAttempts READ failedAttempts NOTIFY changed)
    Q_PROPERTY(int permissions READ permissions NOTIFY changed)
    Q_PROPERTY(PeerIdentityStatus peerIdentityStatus READ peerIdentityStatus NOTIFY changed)
    Q_PROPERTY(QString peerDeviceId READ peerDeviceId NOTIFY changed)
    Q_PROPERTY(QString expectedPeerId READ expectedPeerId NOTIFY changed)
    Q_PROPERTY(QString sas READ sas NOTIFY changed)
    Q_PROPERTY(QVariantList chat READ chatModel NOTIFY changed)
    Q_PROPERTY(int unreadChat READ unreadChat NOTIFY changed)
    Q_PROPERTY(int monitorCount READ monitorCount NOTIFY changed)
    Q_PROPERTY(int selectedMonitor READ selectedMonitor NOTIFY changed)
    Q_PROPERTY(QualityProfile qualityProfile READ qualityProfile WRITE setQualityProfile NOTIFY changed)
    Q_PROPERTY(bool privacy READ privacy WRITE setPrivacy NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(int keyframeRequestsLeft READ keyframeRequestsLeft NOTIFY changed)
    Q_PROPERTY(bool tunnelOpen READ tunnelOpen NOTIFY changed)
    Q_PROPERTY(int tunnelPort READ tunnelPort NOTIFY changed)
    Q_PROPERTY(FileTransferController* fileTransfer READ fileTransfer CONSTANT)

public:
    static constexpr int kTickMs = 300;
    // Milliseconds between clipboard rounds. syncClipboard skips a tick while a previous round is
    // still running.
    static constexpr int kClipboardMs = 700;
    static constexpr int kTunnelTickMs = 25;
    // In hostAdmissionStep, a peer that has no proven identity has its auth request taken only
    // after connectedClock_ has run longer than this, unless the peer proof already finished.
    static constexpr int kPromptWaitMs = 3000;
    // handleAuthRequest refuses and disconnects on the failure that brings failedAttempts_ to this
    // value, so the fifth wrong password ends the session.
    static constexpr int kMaxFailedAttempts = 5;
    static constexpr int kMaxReconnects = 6;
    static constexpr quint16 kLanPort = 47810;
    // Separates the password from the one-time code in the viewer's auth request;
    // handleAuthRequest splits on it.
    static constexpr QChar kAuthSeparator = QChar(0x1F);

    // `core` and the store must outlive the controller. Without `media` or `clipboard` the plugin and the
    // system clipboard are used.
    SessionController(KoraventCore& core, std::shared_ptr<SecureStore> store, QObject* parent = nullptr,
                      std::unique_ptr<SessionMedia> media = {},
                      std::unique_ptr<SessionClipboard> clipboard = {});
    ~SessionController() override;

    static QString stateLabelOf(SessionState state);
    // Delay for a given reconnect attempt. reconnectDelayMs asks for it only when
    // reconnectAttempts_ is positive.
    static int backoffMs(int attempt);
    struct ViewerCaps {
        quint32 maxDimension;
        quint32 maxBitrate;
    };
    // Maps a quality profile to the dimension and bitrate limits that setQualityProfile sends to
    // the host.
    static ViewerCaps capsOf(QualityProfile profile);
    // Compares every position up to the longer length and folds the length difference into the
    // result, so the running time does not depend on where the first mismatch falls.
    static bool constantTimeEquals(const QString& a, const QString& b);
    // Builds a file name from a local timestamp; ':' and '.' are replaced because they are awkward
    // in file names.
    static QString recordingFileName(const QDateTime& localNow);

    SessionState state() const { return state_; }
    QString stateLabel() const;
    bool isHost() const { return isHost_; }
    bool multiViewer() const { return multiViewer_; }
    int viewerCount() const { return viewerCount_; }
    bool hasTransport() const { return handle_ != nullptr; }
    TransportHandle transportHandle() const { return handle_; }
    // Exposes the raw handle pointer as an integer for QML; 0 means there is no transport.
    qint64 handleAddress() const { return reinterpret_cast<qint64>(handle_); }
    QString peerLabel() const { return peerLabel_; }
    QString lastError() const { return lastError_; }
    QDateTime connectedAt() const { return connectedAt_; }
    int reconnectAttempts() const { return reconnectAttempts_; }
    // 0 while no reconnect is pending; otherwise the back-off for the current attempt count.
    int reconnectDelayMs() const { return reconnectAttempts_ > 0 ? backoffMs(reconnectAttempts_) : 0; }
    bool audioPlaying() const { return audioPlaying_; }
    // -1 means no texture has been attached yet.
    qint64 remoteTextureId() const { return remoteTextureId_.value_or(-1); }
    QSizeF remoteVideoSize() const { return remoteVideoSize_.value_or(QSizeF()); }
    QString unattendedPassword() const { return unattendedPassword_; }
    void setUnattendedPassword(const QString& password);
    QString totpSecret() const { return totpSecret_; }
    void setTotpSecret(const QString& secret);
    // Any non-empty secret makes handleAuthRequest demand a valid one-time code as well as the
    // password.
    bool totpEnabled() const { return !totpSecret_.isEmpty(); }
    bool authGranted() const { return authGranted_; }
    bool authPromptPending() const { return authPromptPending_; }
    bool authDenied() const { return authDenied_; }
    // True once the viewer's request has gone out; viewerAdmissionStep only polls for the answer.
    bool authRequestSent() const { return authRequestSent_; }
    int failedAttempts() const { return failedAttempts_; }
    int permissions() const { return permissions_; }
    PeerIdentityStatus peerIdentityStatus() const { return peerIdentityStatus_; }
    QString peerDeviceId() const { return peerDeviceId_; }
    QString expectedPeerId() const { return expectedPeerId_; }
    QString sas() const { return sas_; }
    const QList<ChatEntry>& chat() const { return chat_; }
    QVariantList chatModel() const;
    int unreadChat() const { return unreadChat_; }
    int monitorCount() const { return monitorCount_; }
    int selectedMonitor() const { return selectedMonitor_; }
    QualityProfile qualityProfile() const { return qualityProfile_; }
    bool privacy() const { return privacy_; }
    bool recording() const { return recording_; }
    int keyframeRequestsLeft() const { return keyframeRequestsLeft_; }
    // QPointer clears itself when the server object is destroyed, so a deleted server also reads
    // as closed.
    bool tunnelOpen() const { return !tunnelServer_.isNull(); }
    int tunnelPort() const { return tunnelPort_; }
    quint32 nextTunnelId() const { return nextTunnelId_; }
    FileTransferController* fileTransfer() const { return fileTransfer_; }
    // Stretches the reconnect back-off (tests); 1.0 in the product.
    void setReconnectDelayScale(double scale) { reconnectDelayScale_ = scale; }

    // Start operations; ignored unless the state is idle or closed.
    Q_INVOKABLE void connect(const QString& address, const QString& password, const QString& code);
    Q_INVOKABLE void connectRelay(const QString& server, const QString& id, const QString& password,
                                  const QString& code);
    Q_INVOKABLE void connectByCode(const QString& server, const QString& code, const QString& password,
                                   const QString& otp);
    Q_INVOKABLE void startHost(bool multiViewer);
    Q_INVOKABLE void startHostRelay(const QString& server, const QString& id);
    Q_INVOKABLE void startHostCode(const QString& server, const QString& code);
    // Ends the session (or a pending reconnect); finishes once the transport is closed.
    QFuture<void> disconnect();
    // QML cannot wait on the future, so it is discarded; the controller still finishes the
    // shutdown on its own.
    Q_INVOKABLE void stop() { disconnect(); }
    // Final release: stops the workers, then closes the transport.
    void dispose();

    Q_INVOKABLE void attachRemoteSurface(qint64 textureId);
    Q_INVOKABLE void setRemoteVideoSize(const QSizeF& size);
    Q_INVOKABLE void sendKey(quint32 key, bool down);
    Q_INVOKABLE void sendTextInput(const QString& text);
    Q_INVOKABLE void sendMouseMove(double x, double y);
    Q_INVOKABLE void sendScroll(double dx, double dy);
    Q_INVOKABLE void sendMouseButton(int button, bool down);

    // Admission (host).
    Q_INVOKABLE void grantAuth(int perms, bool alwaysAllow);
    Q_INVOKABLE void denyAuth();
    // Identity: accept the peer's changed key.
    QFuture<void> trustPeerIdentity();
    // Discards the future for QML; the status changes to verified when the repin completes.
    Q_INVOKABLE void acceptPeerIdentity() { trustPeerIdentity(); }

    // Side channels.
    Q_INVOKABLE void sendChat(const QString& text);
    Q_INVOKABLE void markChatRead();
    Q_INVOKABLE void sendRemoteCommand(int code);
    void setPrivacy(bool on);
    void setQualityProfile(QualityProfile profile);
    Q_INVOKABLE void selectMonitor(int index);
    Q_INVOKABLE void requestKeyframe();
    Q_INVOKABLE void toggleRecording();
    // Tunnel: null when listening, else the reason ("oturum yok", "tünel zaten açık", "port dinlenemedi: …").
    Q_INVOKABLE QString openTunnel(int localPort, const QString& remoteHost, int remotePort);
    Q_INVOKABLE void closeTunnel();
    // Files.
    QFuture<void> sendFile(const QString& filePath);
    // QML-facing wrapper that drops the future returned by sendFile.
    Q_INVOKABLE void sendFileAt(const QString& filePath) { sendFile(filePath); }

signals:
    void changed();

private:
    // session.cpp
    void setState(SessionState state);
    void armReconnect(std::function<void()> action);
    bool canStart() const;
    void reset();
    void startHostTail();
    void startPolling();
    void stopPolling();
    void tick();
    void tickConnected();
    void teardownAfterDrop(const std::optional<QString>& message);
    void scheduleReconnect();
    QFuture<void> stopNativeWorkers();
    QFuture<void> closeAfterWorkers(TransportHandle old);
    void auditSessionEnd();
    void loadEdSecret();
    // session_admission.cpp
    bool viewerAdmissionStep();
    bool hostAdmissionStep();
    bool handleAuthRequest(const QString& request);
    void evaluateAccessPolicy(TransportHandle handle, const QString& peerId);
    void evaluateBruteForceLock(TransportHandle handle, const QString& peerId);
    void evaluateTrustedDevice(TransportHandle handle, const QString& peerId);
    void grantAuthNow(TransportHandle handle, int perms);
    void refuse(const QString& auditKind, const std::optional<QString>& detail, const QString& error);
    // session_identity.cpp
    void maybeSendIdentityProof(TransportHandle handle);
    void checkPeerIdentity(TransportHandle handle);
    void applyTofu(TransportHandle handle, const QString& peerId, const QByteArray& key);
    // session_channels.cpp
    void startClipboardSync();
    void syncClipboard();
    void finishClipboardRound(TransportHandle handle);
    void drainChat();
    void viewerMediaSteps();
    // session_tunnel.cpp
    void acceptTunnelConnections();
    void tunnelTick();
    void forgetTunnelSocket(quint32 id, bool destroy);

    // Held by reference, so the core must outlive the controller.
    KoraventCore& core_;
    std::shared_ptr<SecureStore> store_;
    std::unique_ptr<SessionMedia> media_;
    std::unique_ptr<SessionClipboard> clipboard_;
    // Parented to the controller, so Qt deletes it with its parent.
    FileTransferController* fileTransfer_ = nullptr; // child
    std::optional<QByteArray> edSecret_;

    // Null when there is no session. Asynchronous callbacks compare their captured copy against
    // this field to tell whether their session is still the current one.
    TransportHandle handle_ = nullptr;
    SessionState state_ = SessionState::idle;
    bool isHost_ = false;
    bool multiViewer_ = false;
    int viewerCount_ = 0;
    QString peerLabel_;
    QString lastError_;
    QDateTime connectedAt_;
    // Remains invalid until it is started; hostAdmissionStep checks isValid before it reads
    // elapsed().
    QElapsedTimer connectedClock_;
    bool sessionStarted_ = false;
    QTimer tickTimer_;

    std::function<void()> reconnectAction_;
    QTimer reconnectTimer_;
    int reconnectAttempts_ = 0;
    bool userStopped_ = false;
    double reconnectDelayScale_ = 1.0;

    bool hostCaptureRunning_ = false;
    bool audioPlaying_ = false;
    std::optional<qint64> remoteTextureId_;
    std::optional<QSizeF> remoteVideoSize_;

    QString unattendedPassword_;
    QString totpSecret_;
    QString authPassword_;
    QString authCode_;
    bool authGranted_ = false;
    bool authPromptPending_ = false;
    bool authDenied_ = false;
    // Set when the host has received any auth request that did not end the session; the attended
    // prompt is not shown before this.
    bool authRequestSeen_ = false;
    bool authRequestSent_ = false;
    // The *Checked and *Started flags mean that a lookup was issued once, and the matching *Clear
    // or *Done flags are set only by its asynchronous answer. A lookup that fails therefore leaves
    // the peer not cleared.
    bool policyChecked_ = false;
    bool policyClear_ = false;
    bool lockChecked_ = false;
    bool lockClear_ = false;
    bool trustedCheckStarted_ = false;
    bool trustedCheckDone_ = false;
    // Permissions from the trusted-devices store. The peer is admitted with these only once both
    // policyClear_ and lockClear_ are true.
    std::optional<int> trustedPerms_;
    // Makes sure the peer_connected audit entry is written only once per session.
    bool peerConnectedLogged_ = false;
    int failedAttempts_ = 0;
    int permissions_ = 0;

    PeerIdentityStatus peerIdentityStatus_ = PeerIdentityStatus::unknown;
    QString peerDeviceId_;
    // ID the user dialled. If it is empty, checkPeerIdentity accepts any verified ID; otherwise a
    // different ID marks the peer compromised.
    QString expectedPeerId_;
    QString sas_;
    // Set once the transport gives a definite proof verdict, either valid or invalid; it also lets
    // the host prompt appear without waiting out kPromptWaitMs.
    bool peerChecked_ = false;
    // Set when loading the secret starts and never cleared here, so the load is attempted only
    // once per session.
    bool proofSecretLoading_ = false;
    bool proofSent_ = false;
    std::optional<QByteArray> proofSecret_;

    QList<ChatEntry> chat_;
    int unreadChat_ = 0;
    QTimer clipboardTimer_;
    // The last clipboard text seen in either direction. Both sending and writing compare against
    // it, which stops text from bouncing back between the peers.
    std::optional<QString> lastClipboard_;
    // Guards against overlapping rounds, because reading and writing the clipboard complete
    // asynchronously.
    bool clipboardBusy_ = false;
    // Remote text waiting to be written. syncClipboard uses it first instead of polling the
    // transport.
    std::optional<QString> pendingRemoteText_;
    int monitorCount_ = 0;
    int selectedMonitor_ = 0;
    QualityProfile qualityProfile_ = QualityProfile::automatic;
    bool privacy_ = false;
    bool recording_ = false;
    // Number of upcoming viewer ticks that will each request one more key frame.
    int keyframeRequestsLeft_ = 0;
    // Epoch milliseconds of the last receiver-rate report; it limits reports to one per second or
    // less.
    qint64 lastRateSentMs_ = 0;

    QPointer<QTcpServer> tunnelServer_;
    int tunnelPort_ = 0;
    TransportHandle tunnelHandle_ = nullptr;
    // Maps each tunnel connection ID to its socket. IDs are handed out from nextTunnelId_, which
    // starts at 1.
    std::map<quint32, QPointer<QTcpSocket>> tunnelSockets_;
    quint32 nextTunnelId_ = 1;
    QTimer tunnelTimer_;
};
