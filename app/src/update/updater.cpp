#include "update/updater.h"

#include "ffi/koravent_core.h"
#include "shell/debug_log.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <exception>

namespace {

// A manifest member: its text, "" when absent, nullopt when it is not a string.
std::optional<QString> textMember(const QJsonObject& manifest, const QString& key) {
    const auto it = manifest.constFind(key);
    if (it == manifest.constEnd()) {
        return QString();
    }
    if (!it->isString()) {
        return std::nullopt;
    }
    return it->toString();
}

// Only a web link goes to the desktop's URL handler.
bool isWebLink(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

} // namespace

Updater::Updater(QString currentVersion, QUrl manifestUrl, QObject* parent)
    : QObject(parent), currentVersion_(std::move(currentVersion)), manifestUrl_(std::move(manifestUrl)) {}

Updater::~Updater() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void Updater::check() {
    if (core_ == nullptr || reply_) {
        return;
    }
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
    }
    QNetworkRequest request(manifestUrl_);
    // Qt has no separate connect time-out; this one also ends a server that stops sending.
    request.setTransferTimeout(kConnectTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

void Updater::onReplyFinished(QNetworkReply* reply) {
    reply->deleteLater();
    reply_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        evaluateManifest(reply->readAll());
    }
    emit checkFinished();
}

void Updater::evaluateManifest(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return;
    }
    const QJsonObject manifest = document.object();
    const auto version = textMember(manifest, QStringLiteral("version"));
    const auto url = textMember(manifest, QStringLiteral("url"));
    const auto sha256 = textMember(manifest, QStringLiteral("sha256"));
    const auto sig = textMember(manifest, QStringLiteral("sig"));
    if (!version || !url || !sha256 || !sig) {
        return;
    }
    for (const QString* field : {&*version, &*url, &*sha256, &*sig}) {
        // The core reads C strings: it would check only the text before a NUL, not what follows it.
        if (field->isEmpty() || field->contains(QChar(u'\0'))) {
            return;
        }
    }
    try {
        if (!core_->updateVerifyManifest(*version, *url, *sha256, *sig)) {
            koravent::debugLog(
                QStringLiteral("koravent-updater: manifest imzası GEÇERSİZ — güncelleme reddedildi"));
            return;
        }
    } catch (const std::exception&) {
        return; // e.g. a core without the function: no update offered
    }
    if (available_ || !isNewer(*version, currentVersion_)) {
        return;
    }
    const auto notes = manifest.constFind(QStringLiteral("notes"));
    if (notes != manifest.constEnd() && !notes->isString()) {
        return;
    }
    if (!isWebLink(*url)) {
        return; // a banner whose button cannot open anything would only mislead
    }
    available_ = UpdateInfo{*version, *url};
    emit changed();
}

void Updater::openDownload() {
    if (!available_) {
        return;
    }
    // One URL argument to the desktop's handler; no shell sees it. Failures are not reported.
    QDesktopServices::openUrl(QUrl(available_->url, QUrl::StrictMode));
}

QList<qint64> Updater::parts(const QString& version) {
    const QString core = version.section(QLatin1Char('+'), 0, 0).section(QLatin1Char('-'), 0, 0);
    QList<qint64> numbers;
    for (const QString& piece : core.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 number = piece.toLongLong(&ok, 10);
        numbers.append(ok ? number : 0);
    }
    while (numbers.size() < 3) {
        numbers.append(0);
    }
    return numbers;
}

bool Updater::isNewer(const QString& version, const QString& current) {
    const QList<qint64> offered = parts(version);
    const QList<qint64> own = parts(current);
    for (int i = 0; i < 3; ++i) {
        if (offered[i] != own[i]) {
            return offered[i] > own[i];
        }
    }
    return false;
}
