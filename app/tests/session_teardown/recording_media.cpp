/*
 * Wraps the media plugin so each call is logged in a shared MediaRecord. note appends a MediaCall
 * when the call is made, and noteAnswer adds the live thread names, the transport status and the
 * outcome when the plugin's future completes. RecordingMedia passes each plugin future through
 * track, which returns a second future that completes only after the record is written.
 * createRemoteSurface stores texture-to-transport pairs that disposeRemoteSurface later looks up.
 */
#include "recording_media.h"

#include "koravent_media.h"
#include "process_probe.h"

#include <QPromise>

#include <exception>

namespace teardown_test {

namespace {

// The call that starts what `stop` stops.
QString startOf(const QString& stop) {
    // Names without a matching start get an empty string, which turns off the restart scan in
    // noteAnswer.
    if (stop == QLatin1String("stopHostCapture")) {
        return QStringLiteral("startHostCapture");
    }
    if (stop == QLatin1String("stopAudioPlayback")) {
        return QStringLiteral("startAudioPlayback");
    }
    if (stop.startsWith(QLatin1String("disposeRemoteSurface"))) {
        return QStringLiteral("createRemoteSurface");
    }
    return QString();
}

} // namespace

QStringList MediaRecord::namesFrom(int first) const {
    QStringList names;
    // A first index at or past the end yields an empty list.
    for (int i = first; i < calls_.size(); ++i) {
        names.append(calls_[i].name);
    }
    return names;
}

bool MediaRecord::allAnsweredFrom(int first) const {
    for (int i = first; i < calls_.size(); ++i) {
        if (!calls_[i].answered) {
            return false;
        }
    }
    return true;
}

// The returned index stays valid, because calls_ is only ever appended to.
int MediaRecord::note(const QString& name, qint64 handle) {
    MediaCall call;
    call.name = name;
    call.handle = handle;
    calls_.append(call);
    return static_cast<int>(calls_.size()) - 1;
}

void MediaRecord::noteAnswer(int index, bool failed, bool cancelled) {
    MediaCall& call = calls_[index];
    call.threadsAtAnswer = threadNames();
    // Handle 0 (no known transport) is recorded as idle, the same value a closed transport gives.
    call.statusAtAnswer = call.handle != 0
                              ? core_.transportStatus(reinterpret_cast<TransportHandle>(call.handle))
                              : TransportStatus::idle;
    call.answered = true;
    call.failed = failed;
    call.cancelled = cancelled;
    const QString start = startOf(call.name);
    // A restart is any call with the matching start name noted after this one, that is, sent after
    // the stop but before its answer.
    for (int later = index + 1; later < calls_.size() && !start.isEmpty(); ++later) {
        call.restartedBeforeAnswer = call.restartedBeforeAnswer || calls_[later].name == start;
    }
}

QFuture<void> MediaRecord::track(const QString& name, qint64 handle, QFuture<void> answer) {
    const int index = note(name, handle);
    // Held by a shared pointer because both continuations use the promise after track has
    // returned.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> forwarded = promise->future();
    // Synchronous continuations: the record is taken in the same turn in which the plugin's answer
    // arrives, before the controller sees it.
    answer
        .then([this, index, promise](QFuture<void> done) {
            std::exception_ptr error;
            try {
                // waitForFinished rethrows an exception stored in the plugin's future; it is
                // caught so that it can be forwarded.
                done.waitForFinished();
            } catch (...) {
                error = std::current_exception();
            }
            noteAnswer(index, error != nullptr);
            if (error) {
                promise->setException(error);
            }
            promise->finish();
        })
        .onCanceled([this, index, promise] {
            noteAnswer(index, false, true);
            // Passed on as it came: the controller must cope with an unanswered call too.
            promise->future().cancel();
            promise->finish();
        });
    return forwarded;
}

QFuture<qint64> MediaRecord::createRemoteSurface(qint64 handle) {
    const int index = note(QStringLiteral("createRemoteSurface"), handle);
    return KoraventMedia::createRemoteSurface(handle).then([this, index, handle](QFuture<qint64> done) {
        try {
            const qint64 textureId = done.result();
            // The texture is mapped to its transport before the answer is recorded, so a later
            // dispose can be logged against that transport.
            surfaceHandles[textureId] = handle;
            noteAnswer(index, false);
            return textureId;
        } catch (...) {
            noteAnswer(index, true);
            // Rethrown so that the caller also sees the failure.
            throw;
        }
    });
}

QFuture<void> RecordingMedia::startHostCapture(qint64 handleAddress) {
    // Remembered because stopHostCapture takes no handle; the stop is recorded against the latest
    // start's transport.
    record_->hostHandle = handleAddress;
    return record_->track(QStringLiteral("startHostCapture"), handleAddress,
                          plugin_->startHostCapture(handleAddress));
}

QFuture<void> RecordingMedia::stopHostCapture() {
    return record_->track(QStringLiteral("stopHostCapture"), record_->hostHandle, plugin_->stopHostCapture());
}

QFuture<void> RecordingMedia::startAudioPlayback(qint64 handleAddress) {
    record_->audioHandle = handleAddress;
    return record_->track(QStringLiteral("startAudioPlayback"), handleAddress,
                          plugin_->startAudioPlayback(handleAddress));
}

QFuture<void> RecordingMedia::stopAudioPlayback() {
    return record_->track(QStringLiteral("stopAudioPlayback"), record_->audioHandle,
                          plugin_->stopAudioPlayback());
}

QFuture<void> RecordingMedia::disposeRemoteSurface(qint64 textureId) {
    const auto found = record_->surfaceHandles.find(textureId);
    // A texture id never created through the record is logged with handle 0.
    const qint64 handle = found != record_->surfaceHandles.end() ? found->second : 0;
    return record_->track(QStringLiteral("disposeRemoteSurface:") + QString::number(textureId), handle,
                          plugin_->disposeRemoteSurface(textureId));
}

} // namespace teardown_test
