// Shared by the session tests: a private HOME per process, one real core, per-side stores with their
// own identities, stand-ins for the media plugin and the clipboard, and waiting helpers.
#pragma once

#include "ffi/koravent_core.h"
#include "identity/device_identity.h"
#include "session/session.h"
#include "store/secure_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace session_test {

KoraventCore& core();
QString tempRoot();

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
void pump(int ms);

template <typename T> T await(QFuture<T> future, int timeoutMs = 20000) {
    waitUntil([&] { return future.isFinished(); }, timeoutMs);
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Answers each plugin call after `answerDelayMs`, recording the calls and whether the transport was still
// open when each answer went out.
class FakeMedia : public SessionMedia {
public:
    struct Log {
        QStringList calls;
        qint64 handleAddress = 0;
        // Core status code of the session's handle at each answer (0 would mean already closed).
        QList<int> statusAtAnswer;
    };
    explicit FakeMedia(std::shared_ptr<Log> log, int answerDelayMs = 150)
        : log_(std::move(log)), delayMs_(answerDelayMs) {}
    QFuture<void> startHostCapture(qint64 handleAddress) override;
    QFuture<void> stopHostCapture() override { return answer(QStringLiteral("stopHostCapture")); }
    QFuture<void> startAudioPlayback(qint64 handleAddress) override;
    QFuture<void> stopAudioPlayback() override { return answer(QStringLiteral("stopAudioPlayback")); }
    QFuture<void> disposeRemoteSurface(qint64 textureId) override {
        return answer(QStringLiteral("disposeRemoteSurface:") + QString::number(textureId));
    }

private:
    QFuture<void> answer(const QString& call);
    std::shared_ptr<Log> log_;
    int delayMs_;
};

class FakeClipboard : public SessionClipboard {
public:
    struct State {
        QString text;
        QStringList writes;
    };
    explicit FakeClipboard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    QFuture<QString> readText() override { return QtFuture::makeReadyFuture(state_->text); }
    QFuture<void> writeText(const QString& text) override {
        state_->text = text;
        state_->writes.append(text);
        return QtFuture::makeReadyFuture();
    }

private:
    std::shared_ptr<State> state_;
};

// One side of a session: its own store, identity, plugin and clipboard stand-ins and controller.
struct Side {
    std::shared_ptr<SecureStore> store;
    std::shared_ptr<FakeMedia::Log> media = std::make_shared<FakeMedia::Log>();
    std::shared_ptr<FakeClipboard::State> clipboard = std::make_shared<FakeClipboard::State>();
    QString deviceId;
    QByteArray secret;
    std::unique_ptr<SessionController> controller;
    // Every non-empty lastError the controller showed, in order.
    QStringList errors;

    SessionController* operator->() const { return controller.get(); }
};

// A side with a fresh store in `name`; with an identity unless `withIdentity` is false.
std::unique_ptr<Side> makeSide(const QString& name, bool withIdentity = true);

// Waits until both sides are active and the viewer admitted.
bool waitAdmitted(Side& host, Side& viewer, int timeoutMs = 8000);
// Ends both sides and waits until both are idle/closed with their transports released.
void endSession(Side& host, Side& viewer);

// A host-side plugin function of the core, called directly (what the media plugin would do).
template <typename Fn> Fn hostFn(const char* name) {
    return reinterpret_cast<Fn>(core().resolve(name));
}

// Audit kinds (oldest first) recorded since `sinceCount` events.
QStringList auditKinds();
QStringList auditLines();

QString lanAddress();

} // namespace session_test
