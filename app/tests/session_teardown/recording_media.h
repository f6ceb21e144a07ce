// The real media plugin behind the session controller, with a record of every call: when the plugin's
// answer arrived, which of its worker threads were still alive at that moment and whether the call's
// transport was still open. The record is shared and outlives the controllers (after dispose() the
// answers come in when the controller is gone). UI thread.
#pragma once

#include "ffi/koravent_core.h"
#include "session/session_platform.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>

#include <map>
#include <memory>

namespace teardown_test {

struct MediaCall {
    QString name;      // the channel method; "disposeRemoteSurface:<id>" with its texture id
    qint64 handle = 0; // the transport the call belongs to
    bool answered = false;
    bool failed = false;
    bool cancelled = false;                                 // no answer: the plugin host went away first
    TransportStatus statusAtAnswer = TransportStatus::idle; // idle: the handle was already closed
    QMap<QString, int> threadsAtAnswer;
    // The workers this call stops were started again (a later call) before this answer came.
    bool restartedBeforeAnswer = false;
};

class MediaRecord {
public:
    explicit MediaRecord(KoraventCore& core) : core_(core) {}

    const QList<MediaCall>& calls() const { return calls_; }
    int size() const { return static_cast<int>(calls_.size()); }
    QStringList namesFrom(int first) const;
    bool allAnsweredFrom(int first) const;

    // Forwards a call's answer once it has been recorded.
    QFuture<void> track(const QString& name, qint64 handle, QFuture<void> answer);
    // The remote surface view's call, made by the test in the view's place.
    QFuture<qint64> createRemoteSurface(qint64 handle);

    qint64 hostHandle = 0;                   // of the latest startHostCapture
    qint64 audioHandle = 0;                  // of the latest startAudioPlayback
    std::map<qint64, qint64> surfaceHandles; // texture id -> the transport it renders

private:
    int note(const QString& name, qint64 handle);
    void noteAnswer(int index, bool failed, bool cancelled = false);

    KoraventCore& core_;
    QList<MediaCall> calls_;
};

class RecordingMedia final : public SessionMedia {
public:
    RecordingMedia(std::shared_ptr<MediaRecord> record, std::unique_ptr<SessionMedia> plugin)
        : record_(std::move(record)), plugin_(std::move(plugin)) {}

    QFuture<void> startHostCapture(qint64 handleAddress) override;
    QFuture<void> stopHostCapture() override;
    QFuture<void> startAudioPlayback(qint64 handleAddress) override;
    QFuture<void> stopAudioPlayback() override;
    QFuture<void> disposeRemoteSurface(qint64 textureId) override;

private:
    std::shared_ptr<MediaRecord> record_;
    std::unique_ptr<SessionMedia> plugin_;
};

} // namespace teardown_test
