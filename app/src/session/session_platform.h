// What the session needs from outside the core, behind small interfaces so that tests can stand in for
// the media plugin and the system clipboard. UI thread; every future completes on the UI thread.
#pragma once

#include <QFuture>
#include <QString>

#include <memory>

// The media plugin's workers that use the session's transport handle.
class SessionMedia {
public:
    virtual ~SessionMedia() = default;
    virtual QFuture<void> startHostCapture(qint64 handleAddress) = 0;
    virtual QFuture<void> stopHostCapture() = 0;
    virtual QFuture<void> startAudioPlayback(qint64 handleAddress) = 0;
    virtual QFuture<void> stopAudioPlayback() = 0;
    virtual QFuture<void> disposeRemoteSurface(qint64 textureId) = 0;

    // The plugin reached over the media channel.
    static std::unique_ptr<SessionMedia> plugin();
};

// Plain-text clipboard.
class SessionClipboard {
public:
    virtual ~SessionClipboard() = default;
    virtual QFuture<QString> readText() = 0;
    virtual QFuture<void> writeText(const QString& text) = 0;

    // The system clipboard (QGuiApplication::clipboard).
    static std::unique_ptr<SessionClipboard> system();
};
