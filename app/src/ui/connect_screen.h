// ConnectScreenController: the app's top-level controller behind the connect screen. After the first
// frame it loads the core, the device identity and the stored host credentials, creates the one
// SessionController of the process, starts LAN discovery and the update check, and turns what the user
// types into the controller's connect and host operations. The dialogs are QML; the controller asks for
// them with signals and takes their answers through invokables. UI thread only; every asynchronous
// answer is bound to this object and dropped once it is gone.
#pragma once

#include "discovery/discovery.h"
#include "ffi/koravent_core.h"
#include "identity/device_identity.h"
#include "net/address_book.h"
#include "session/session.h"
#include "store/secure_store.h"
#include "text_input_model.h"
#include "update/updater.h"

#include <QFuture>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <functional>
#include <memory>

// The rendezvous server the app dials unless the user sets another (host:port).
inline constexpr const char* kDefaultRendezvousServer = "127.0.0.1:47900";

class ConnectScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString defaultServer READ defaultServer CONSTANT)
    Q_PROPERTY(bool autoHost READ autoHost WRITE setAutoHost NOTIFY autoHostChanged)
    Q_PROPERTY(TextInputModel* addressInput READ addressInput CONSTANT)
    Q_PROPERTY(TextInputModel* passwordInput READ passwordInput CONSTANT)
    Q_PROPERTY(TextInputModel* serverInput READ serverInput CONSTANT)
    Q_PROPERTY(TextInputModel* relayTargetInput READ relayTargetInput CONSTANT)
    Q_PROPERTY(TextInputModel* codeInput READ codeInput CONSTANT)
    Q_PROPERTY(AddressBook* addressBook READ addressBook CONSTANT)
    Q_PROPERTY(Updater* updater READ updater CONSTANT)
    Q_PROPERTY(SessionController* session READ session NOTIFY coreChanged)
    Q_PROPERTY(bool coreLoaded READ coreLoaded NOTIFY coreChanged)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY coreChanged)
    Q_PROPERTY(QString coreError READ coreError NOTIFY coreChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY coreChanged)
    Q_PROPERTY(QString formattedDeviceId READ formattedDeviceId NOTIFY coreChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY coreChanged)
    Q_PROPERTY(QString lanAddress READ lanAddress NOTIFY coreChanged)
    Q_PROPERTY(QVariantList discoveredHosts READ discoveredHosts NOTIFY discoveredHostsChanged)
    Q_PROPERTY(bool fullscreenOpen READ fullscreenOpen NOTIFY stateChanged)
    Q_PROPERTY(bool authPromptShown READ authPromptShown NOTIFY stateChanged)
    Q_PROPERTY(bool multiViewer READ multiViewer WRITE setMultiViewer NOTIFY stateChanged)
    Q_PROPERTY(QString supportCode READ supportCode NOTIFY stateChanged)
    // The session's values as the home window shows them (defaults while there is no session).
    Q_PROPERTY(int sessionState READ sessionState NOTIFY stateChanged)
    Q_PROPERTY(bool hosting READ hosting NOTIFY stateChanged)
    Q_PROPERTY(QString peerLabel READ peerLabel NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY stateChanged)
    Q_PROPERTY(int reconnectAttempt READ reconnectAttempt NOTIFY stateChanged)
    Q_PROPERTY(bool unattendedSet READ unattendedSet NOTIFY stateChanged)
    Q_PROPERTY(bool totpEnabled READ totpEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString totpSecret READ totpSecret NOTIFY stateChanged)
    // The transport handle's address for the embedded preview; null without a handle.
    Q_PROPERTY(QVariant handleAddress READ handleAddress NOTIFY stateChanged)
    Q_PROPERTY(RemoteView remoteView READ remoteView NOTIFY stateChanged)

public:
    // QML reads enum keys only when they start with a capital letter.
    enum class RemoteView { Expandable, Minimized, HostingStage };
    Q_ENUM(RemoteView)

    static constexpr int kSnackBarMs = 4000;
    static constexpr int kSupportCodeLength = 9;
    static constexpr const char* kUnattendedKey = "unattended_pw";
    static constexpr const char* kTotpKey = "totp_secret";

    // Creates the session controller once the core has loaded (tests stand in for the plugin with it).
    using SessionFactory = std::function<std::unique_ptr<SessionController>(
        KoraventCore& core, std::shared_ptr<SecureStore> store)>;

    // The current user's store.
    explicit ConnectScreenController(QObject* parent = nullptr);
    ConnectScreenController(std::shared_ptr<SecureStore> store, QObject* parent = nullptr);
    ~ConnectScreenController() override;

    // Before loadCoreInfo(); by default the session uses the media plugin and the system clipboard.
    void setSessionFactory(SessionFactory factory) { sessionFactory_ = std::move(factory); }

    QString defaultServer() const { return QString::fromLatin1(kDefaultRendezvousServer); }
    bool autoHost() const { return autoHost_; }
    void setAutoHost(bool value);
    TextInputModel* addressInput() const { return addressInput_; }
    TextInputModel* passwordInput() const { return passwordInput_; }
    TextInputModel* serverInput() const { return serverInput_; }
    TextInputModel* relayTargetInput() const { return relayTargetInput_; }
    TextInputModel* codeInput() const { return codeInput_; }
    AddressBook* addressBook() const { return addressBook_; }
    Updater* updater() const { return updater_; }
    DiscoveryService* discovery() const { return discovery_; }
    SessionController* session() const { return session_.get(); }
    bool coreLoaded() const { return session_ != nullptr; }
    QString coreVersion() const { return coreVersion_; }
    QString coreError() const { return coreError_; }
    QString deviceId() const { return deviceId_; }
    QString formattedDeviceId() const { return formatId(deviceId_); }
    QString fingerprint() const { return fingerprint_; }
    QString lanAddress() const { return lanAddress_; }
    QVariantList discoveredHosts() const { return discoveredHosts_; }
    bool fullscreenOpen() const { return fullscreenOpen_; }
    bool authPromptShown() const { return authPromptShown_; }
    bool multiViewer() const { return multiViewer_; }
    void setMultiViewer(bool value);
    QString supportCode() const { return supportCode_; }
    int sessionState() const;
    bool hosting() const;
    QString peerLabel() const;
    QString lastError() const;
    int reconnectAttempt() const;
    bool unattendedSet() const;
    bool totpEnabled() const;
    QString totpSecret() const;
    QVariant handleAddress() const;
    RemoteView remoteView() const;

    // Start-up: core, identity, LAN address, stored credentials, session, update check, discovery, and
    // the environment's auto-host and auto-connect. Runs once.
    Q_INVOKABLE void loadCoreInfo();

    Q_INVOKABLE void connectSmart(const QString& text);
    Q_INVOKABLE void connect();
    Q_INVOKABLE void connectTo(const QString& address);
    Q_INVOKABLE void connectRelay();
    Q_INVOKABLE void enterSupportCode();
    Q_INVOKABLE void startHost();
    Q_INVOKABLE void hostRelay();
    Q_INVOKABLE void getSupportCode();
    Q_INVOKABLE void autoStartUnattendedHost();
    Q_INVOKABLE void disconnect();

    // Dialogs: each of these asks the view for its dialog; the view answers through the invokable below.
    Q_INVOKABLE void setUnattendedPassword();
    // The password dialog's answer: null for "Vazgeç", else the trimmed text ("" removes the password).
    QFuture<void> applyUnattendedPassword(const QVariant& result);
    Q_INVOKABLE void unattendedPasswordAnswered(const QVariant& result) { applyUnattendedPassword(result); }
    Q_INVOKABLE void saveCurrentDevice();
    // The save dialog confirmed with "Kaydet".
    QFuture<void> saveDevice(const QString& address, const QString& name, const QString& mac);
    Q_INVOKABLE void saveDeviceAnswered(const QString& address, const QString& name, const QString& mac) {
        saveDevice(address, name, mac);
    }
    Q_INVOKABLE void wakeMac(const QString& mac);
    Q_INVOKABLE void showWakeOnLanDialog();
    // "Uyandır" in the Wake-on-LAN dialog.
    Q_INVOKABLE void wakeFromDialog(const QString& mac);
    // The attended prompt's answer: allow or deny, the chosen permission bits and always-allow.
    Q_INVOKABLE void authPromptAnswered(bool allow, int perms, bool alwaysAllow);

    QFuture<void> enable2faNow();
    QFuture<void> disable2faNow();
    Q_INVOKABLE void enable2fa() { enable2faNow(); }
    Q_INVOKABLE void disable2fa() { disable2faNow(); }

    Q_INVOKABLE void openFullscreen(const QVariant& handleAddress);
    // The fullscreen view has closed.
    Q_INVOKABLE void fullscreenClosed();

    // Releases discovery, the session and the stores' users; the screen is going away.
    void dispose();

    // Nine independent uniform decimal digits from the system's cryptographically secure source.
    static QString generateSupportCode();
    // "1234567890" -> "123 456 7890"; any other text unchanged.
    Q_INVOKABLE static QString formatId(const QString& id);
    // The attended prompt's status text of a peer identity status.
    static QString identityStatusText(SessionController::PeerIdentityStatus status);
    // Always-allow is offered only for a peer of known ID whose identity is verified or newly pinned.
    static bool offersAlwaysAllow(SessionController::PeerIdentityStatus status, const QString& peerId);

signals:
    void autoHostChanged();
    void coreChanged();
    void stateChanged();
    void discoveredHostsChanged();
    void snackBarRequested(const QString& text, int durationMs);
    void unattendedPasswordDialogRequested(const QString& current);
    void saveDeviceDialogRequested(const QString& address, const QString& name);
    void wakeOnLanDialogRequested();
    // peerId ("" when unknown), statusText, warning (changed/compromised), offerAlwaysAllow.
    void authPromptRequested(const QVariantMap& prompt);
    void fullscreenRequested(const QVariant& handleAddress);

private:
    void finishLoad(const DeviceIdentity& identity, const std::optional<QString>& unattended,
                    const std::optional<QString>& totp);
    void failLoad(const QString& text);
    void startDiscovery();
    void onSessionChanged();
    void showAuthPrompt();
    void showRendezvousMissing();
    // Runs a start operation of the session; the idle notifications it sends on its way out of the
    // previous session are not a return to idle.
    void dialRendezvous(bool supportCode);
    template <typename Fn> void startSession(Fn fn) {
        startingSession_ = true;
        fn(*session_);
        startingSession_ = false;
        onSessionChanged();
    }
    QString trimmed(const TextInputModel* model) const { return model->text().trimmed(); }

    bool autoHost_ = false;
    bool loadStarted_ = false;
    bool disposed_ = false;
    bool startingSession_ = false;
    std::shared_ptr<SecureStore> store_;
    SessionFactory sessionFactory_;
    TextInputModel* addressInput_;
    TextInputModel* passwordInput_;
    TextInputModel* serverInput_;
    TextInputModel* relayTargetInput_;
    TextInputModel* codeInput_;
    DiscoveryService* discovery_;
    AddressBook* addressBook_ = nullptr;
    Updater* updater_;
    // The core outlives the session that holds a reference to it.
    std::shared_ptr<KoraventCore> core_;
    std::unique_ptr<SessionController> session_;
    bool fullscreenOpen_ = false;
    QVariantList discoveredHosts_;
    QString coreVersion_ = QStringLiteral("—");
    QString deviceId_ = QStringLiteral("—");
    QString fingerprint_;
    QString lanAddress_;
    QString coreError_;
    bool authPromptShown_ = false;
    bool offeredAlwaysAllow_ = false;
    bool multiViewer_ = false;
    QString supportCode_;
};
