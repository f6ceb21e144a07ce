// Side channels: clipboard, chat, remote commands, quality, monitors, receive rate, key frames, recording.
#include "session/session.h"

#include "shell/debug_log.h"

#include <QDir>
#include <QStandardPaths>

// Flattens the chat into maps with "mine" and "text" keys for QML.
QVariantList SessionController::chatModel() const {
    QVariantList list;
    for (const ChatEntry& entry : chat_) {
        list.append(QVariantMap{{QStringLiteral("mine"), entry.mine}, {QStringLiteral("text"), entry.text}});
    }
    return list;
}

void SessionController::startClipboardSync() {
    clipboardTimer_.stop();
    // What was on the clipboard before the session is not sent.
    const TransportHandle handle = handle_;
    // Reads the current clipboard as the baseline, so the first round treats the existing text as
    // already seen and does not send it.
    clipboard_->readText()
        .then(this,
              [this, handle](const QString& text) {
                  if (handle_ == handle && !text.isNull()) {
                      lastClipboard_ = text;
                  }
              })
        .onFailed(this, [] {});
    clipboardTimer_.start();
}

// On the host the text comes from the transport's clipboard queue, and on the viewer from the
// remote text channel. Each round writes new remote text locally first, then reads the local
// clipboard and sends any change.
void SessionController::syncClipboard() {
    if (handle_ == nullptr || clipboardBusy_) {
        return;
    }
    clipboardBusy_ = true;
    const TransportHandle handle = handle_;
    QString incoming;
    try {
        if (isHost_) {
            incoming = core_.transportTakeClipboard(handle);
        } else {
            incoming = pendingRemoteText_ ? *pendingRemoteText_ : core_.transportPollText(handle);
            pendingRemoteText_.reset();
        }
    } catch (const std::exception&) {
        clipboardBusy_ = false;
        return;
    }
    // Before admission the incoming text is still taken from the transport but dropped, so it is
    // never applied later.
    if (!authGranted_) {
        clipboardBusy_ = false;
        return;
    }
    // lastClipboard_ is optional, so while it is unset any non-empty incoming text counts as new.
    if (!incoming.isEmpty() && incoming != lastClipboard_) {
        // Remembered before writing, so the next round does not send it back.
        lastClipboard_ = incoming;
        clipboard_->writeText(incoming)
            .then(this,
                  [this, handle] {
                      emit changed();
                      finishClipboardRound(handle);
                  })
            .onFailed(this, [this] { clipboardBusy_ = false; });
        return;
    }
    finishClipboardRound(handle);
}

void SessionController::finishClipboardRound(TransportHandle handle) {
    clipboard_->readText()
        .then(this,
              [this, handle](const QString& text) {
                  // The handle check keeps text read after a session switch from being sent over
                  // the new transport.
                  if (!text.isEmpty() && text != lastClipboard_ && handle_ == handle) {
                      lastClipboard_ = text;
                      core_.transportSendText(handle, text);
                  }
                  clipboardBusy_ = false;
              })
        .onFailed(this, [this] { clipboardBusy_ = false; });
}

void SessionController::sendChat(const QString& text) {
    // Whitespace-only messages are ignored, but accepted text is sent and logged untrimmed.
    if (handle_ == nullptr || text.trimmed().isEmpty()) {
        return;
    }
    core_.transportSendChat(handle_, text);
    chat_.append(ChatEntry{true, text});
    emit changed();
}

void SessionController::drainChat() {
    bool arrived = false;
    // Drains every queued message in one tick; a null string marks an empty queue.
    for (QString text = core_.transportPollChat(handle_); !text.isNull();
         text = core_.transportPollChat(handle_)) {
        chat_.append(ChatEntry{false, text});
        unreadChat_ += 1;
        arrived = true;
    }
    if (arrived) {
        emit changed();
    }
}

void SessionController::markChatRead() {
    if (unreadChat_ != 0) {
        unreadChat_ = 0;
        emit changed();
    }
}

void SessionController::sendRemoteCommand(int code) {
    // Only viewers send remote commands, and negative codes are rejected before the unsigned cast.
    if (!isHost_ && handle_ != nullptr && code >= 0) {
        core_.transportSendRemoteCommand(handle_, static_cast<quint32>(code));
    }
}

void SessionController::setPrivacy(bool on) {
    if (on == privacy_) {
        return;
    }
    privacy_ = on;
    // The local flag changes even when nothing is sent, for example on a host or without a
    // session.
    sendRemoteCommand(on ? 5 : 6);
    emit changed();
}

void SessionController::setQualityProfile(QualityProfile profile) {
    // Viewer only. The profile is stored even with no session, but caps are sent only while the
    // session is active.
    if (isHost_ || profile == qualityProfile_) {
        return;
    }
    qualityProfile_ = profile;
    emit changed();
    if (handle_ != nullptr && state_ == SessionState::active) {
        const ViewerCaps caps = capsOf(profile);
        core_.transportSendViewerCaps(handle_, caps.maxDimension, caps.maxBitrate);
    }
}

void SessionController::selectMonitor(int index) {
    // Ignored with a single monitor, with an index outside 0..monitorCount_-1, or when that
    // monitor is already selected.
    if (isHost_ || handle_ == nullptr || monitorCount_ <= 1 || index < 0 || index >= monitorCount_ ||
        index == selectedMonitor_) {
        return;
    }
    selectedMonitor_ = index;
    core_.transportSendSelectMonitor(handle_, static_cast<quint32>(index));
    emit changed();
}

void SessionController::viewerMediaSteps() {
    const TransportHandle handle = handle_;
    const int count = core_.transportPeekMonitorCount(handle);
    // A count of 0 leaves the previous value, so a temporarily empty answer does not hide the
    // monitor picker.
    if (count > 0 && count != monitorCount_) {
        monitorCount_ = count;
        emit changed();
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With the 300 ms tick this sends a report about every fourth tick (1200 ms), since 900 ms is
    // not yet over 999.
    if (now - lastRateSentMs_ > 999) {
        lastRateSentMs_ = now;
        core_.transportSendReceiverRate(handle, core_.transportReceivedKbps(handle));
    }
    if (keyframeRequestsLeft_ > 0) {
        keyframeRequestsLeft_ -= 1;
        core_.transportRequestKeyframe(handle);
        emit changed();
    }
}

void SessionController::requestKeyframe() {
    if (isHost_ || handle_ == nullptr) {
        return;
    }
    core_.transportRequestKeyframe(handle_);
    // Together with the request sent just above, this gives five key-frame requests over the next
    // ticks.
    keyframeRequestsLeft_ = 4;
    emit changed();
}

QString SessionController::recordingFileName(const QDateTime& localNow) {
    // Example: a local time of 13:05:09.042 becomes "13-05-09-042" in the stamp, which ends with
    // ".mp4" after the "koravent_" prefix.
    QString stamp = localNow.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("koravent_") + stamp + QStringLiteral(".mp4");
}

void SessionController::toggleRecording() {
    if (handle_ == nullptr || isHost_) {
        return;
    }
    if (recording_) {
        core_.transportStopRecording(handle_);
        recording_ = false;
        emit changed();
        return;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to Documents when the Downloads location is unknown or cannot be created.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir().mkpath(folder);
    }
    const QString path = QDir(folder).filePath(recordingFileName(QDateTime::currentDateTime()));
    if (core_.transportStartRecording(handle_, path)) {
        recording_ = true;
        // Asks for a key frame at once so the recording starts on a decodable frame.
        requestKeyframe();
        emit changed();
    }
}
