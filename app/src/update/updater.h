// Updater: once per start, fetches the signed update manifest, lets the core verify its signature
// with the release key and, when it offers a newer version than this one, makes it available for the
// home window's banner. Nothing is downloaded or installed: openDownload() only hands the verified
// http(s) link to the desktop's URL handler (the default browser). UI thread; the fetch is asynchronous.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class KoraventCore;
class QNetworkAccessManager;
class QNetworkReply;

struct UpdateInfo {
    QString version;
    QString url;
};

class Updater : public QObject {
    Q_OBJECT
    // The offered newer version; "" while there is none.
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY changed)

public:
    static constexpr const char* kCurrentVersion = "1.0.0";
    static constexpr const char* kDefaultManifestUrl = "https://koravent.fernquill.com/download/latest.json";
    static constexpr int kConnectTimeoutMs = 6000;

    explicit Updater(QString currentVersion = QString::fromLatin1(kCurrentVersion),
                     QUrl manifestUrl = QUrl(QString::fromLatin1(kDefaultManifestUrl)),
                     QObject* parent = nullptr);
    ~Updater() override;

    // The core verifies manifest signatures; check() does nothing until it is set. The core outlives
    // the updater (one per process, never unloaded).
    void setCore(KoraventCore& core) { core_ = &core; }

    // Fetches and checks the manifest; sets the available update and emits changed() when it is newer.
    // Every failure ends the check silently (an invalid signature only writes a debug line).
    // checkFinished() follows every check that started a request, whatever its outcome.
    Q_INVOKABLE void check();
    // Opens the available update's link in the default browser; nothing when there is none.
    Q_INVOKABLE void openDownload();

    const std::optional<UpdateInfo>& available() const { return available_; }
    QString availableVersion() const { return available_ ? available_->version : QString(); }
    QUrl manifestUrl() const { return manifestUrl_; }

    // Dotted numbers before any "+" and "-"; an unreadable piece counts 0; at least three numbers.
    static QList<qint64> parts(const QString& version);
    // True when the first three numbers of version exceed those of current at the first difference.
    static bool isNewer(const QString& version, const QString& current);

signals:
    void changed();
    void checkFinished();

private:
    void onReplyFinished(QNetworkReply* reply);
    void evaluateManifest(const QByteArray& body);

    QString currentVersion_;
    QUrl manifestUrl_;
    KoraventCore* core_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_; // the request in flight
    std::optional<UpdateInfo> available_;
};
