// KoraventMedia: the app's calls to the media plugin, one channel call each, on the channel
// "com.fernquill.koravent/media". UI thread; every future completes on the UI thread. An error reply
// fails the future with koravent::embedding::PlatformException (code and message); a missing plugin
// with koravent::embedding::MissingPluginException.
#pragma once

#include <QFuture>
#include <QSizeF>

#include <optional>

class KoraventMedia {
public:
    static constexpr const char* kChannel = "com.fernquill.koravent/media";

    static QFuture<void> startHostCapture(qint64 handleAddress);
    static QFuture<void> stopHostCapture();
    // Fails also when the plugin answers without an id.
    static QFuture<qint64> createRemoteSurface(qint64 handleAddress);
    // The decoded picture size, or nothing until both sides are above 0.
    static QFuture<std::optional<QSizeF>> getRemoteSurfaceSize(qint64 textureId);
    static QFuture<void> disposeRemoteSurface(qint64 textureId);
    static QFuture<void> startAudioPlayback(qint64 handleAddress);
    static QFuture<void> stopAudioPlayback();
};
