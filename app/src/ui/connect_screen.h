// The connect screen's controller. For now it loads the core once the first frame is shown and presents
// the core version and this device's ID and fingerprint (the identity kept in the secure store).
#pragma once

#include "ffi/koravent_core.h"
#include "store/secure_store.h"

#include <QObject>
#include <QQmlEngine>

#include <optional>

// The rendezvous server the app dials unless the user sets another (host:port).
inline constexpr const char* kDefaultRendezvousServer = "127.0.0.1:47900";

class ConnectScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString defaultServer READ defaultServer CONSTANT)
    Q_PROPERTY(bool autoHost READ autoHost WRITE setAutoHost NOTIFY autoHostChanged)
    Q_PROPERTY(bool coreLoaded READ coreLoaded NOTIFY coreChanged)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY coreChanged)
    Q_PROPERTY(QString coreError READ coreError NOTIFY coreChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY coreChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY coreChanged)
public:
    explicit ConnectScreenController(QObject* parent = nullptr);

    QString defaultServer() const { return QString::fromLatin1(kDefaultRendezvousServer); }
    bool autoHost() const { return autoHost_; }
    void setAutoHost(bool value);
    bool coreLoaded() const { return core_.has_value(); }
    QString coreVersion() const { return coreVersion_; }
    QString coreError() const { return coreError_; }
    QString deviceId() const { return deviceId_; }
    QString fingerprint() const { return fingerprint_; }

    // Loads the core library, then this device's stored identity; a failure becomes coreError.
    Q_INVOKABLE void loadCore();

signals:
    void autoHostChanged();
    void coreChanged();

private:
    bool autoHost_ = false;
    void loadIdentity();

    std::optional<KoraventCore> core_;
    std::shared_ptr<SecureStore> store_;
    QString coreVersion_;
    QString coreError_;
    QString deviceId_;
    QString fingerprint_;
};
