/*
 * Supplies the working versions of the session's media and clipboard interfaces. PluginMedia
 * passes each call unchanged to the matching static function of the media plugin and returns that
 * future. SystemClipboard works on the application clipboard right away and wraps the result in a
 * future that is already finished. The two factories at the end each return a new object that the
 * caller owns.
 */
#include "session/session_platform.h"

#include "koravent_media.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class PluginMedia final : public SessionMedia {
public:
    QFuture<void> startHostCapture(qint64 handleAddress) override {
        return KoraventMedia::startHostCapture(handleAddress);
    }
    QFuture<void> stopHostCapture() override { return KoraventMedia::stopHostCapture(); }
    QFuture<void> startAudioPlayback(qint64 handleAddress) override {
        return KoraventMedia::startAudioPlayback(handleAddress);
    }
    QFuture<void> stopAudioPlayback() override { return KoraventMedia::stopAudioPlayback(); }
    QFuture<void> disposeRemoteSurface(qint64 textureId) override {
        return KoraventMedia::disposeRemoteSurface(textureId);
    }
};

class SystemClipboard final : public SessionClipboard {
public:
    QFuture<QString> readText() override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // When clipboard() gives null, the read yields a null QString instead of failing.
        return QtFuture::makeReadyFuture(clipboard != nullptr ? clipboard->text() : QString());
    }
    QFuture<void> writeText(const QString& text) override {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
        return QtFuture::makeReadyFuture();
    }
};

} // namespace

std::unique_ptr<SessionMedia> SessionMedia::plugin() {
    return std::make_unique<PluginMedia>();
}

std::unique_ptr<SessionClipboard> SessionClipboard::system() {
    return std::make_unique<SystemClipboard>();
}
