/*
 * Shared helpers for the connect tests. They provide one temporary directory for the whole
 * process, holding a private home, XDG directories and the per-test store folders, along with
 * waits that keep the event loop running. They also provide a controller factory whose sessions
 * use media and clipboard objects that finish every call at once. The runner calls
 * prepareEnvironment before it creates the application. Tests then pair freshStore with
 * makeController, call loadCore, and close with endSession.
 */
#include "connect_test_support.h"

#include "session/session.h"
#include "session/session_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace connect_test {

namespace {

// Every media call returns an already finished future, so sessions never wait on capture or
// playback.
class ReadyMedia final : public SessionMedia {
public:
    QFuture<void> startHostCapture(qint64) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> stopHostCapture() override { return QtFuture::makeReadyFuture(); }
    QFuture<void> startAudioPlayback(qint64) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> stopAudioPlayback() override { return QtFuture::makeReadyFuture(); }
    QFuture<void> disposeRemoteSurface(qint64) override { return QtFuture::makeReadyFuture(); }
};

// The clipboard is a string held in memory: readText returns the last text written, or an empty
// string before any write.
class MemoryClipboard final : public SessionClipboard {
public:
    QFuture<QString> readText() override { return QtFuture::makeReadyFuture(text_); }
    QFuture<void> writeText(const QString& text) override {
        text_ = text;
        return QtFuture::makeReadyFuture();
    }

private:
    QString text_;
};

} // namespace

QString tempRoot() {
    // Created on the first call and removed when the process exits; every path here lives under
    // it.
    static QTemporaryDir dir;
    return dir.path();
}

void prepareEnvironment() {
    const QString root = tempRoot();
    for (const char* name : {"home", "data", "config", "cache", "run"}) {
        QDir().mkpath(QDir(root).filePath(QString::fromLatin1(name)));
    }
    // The runtime directory is restricted to its owner, 0700, which is the mode XDG runtime
    // directories are expected to have.
    QFile::setPermissions(QDir(root).filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(QDir(root).filePath("home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(root).filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(root).filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(QDir(root).filePath("cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir(root).filePath("run")));
    // Both bus addresses point at a socket path that does not exist, so no D-Bus connection can be
    // made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-no-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/koravent-no-bus");
    qputenv("KORAVENT_CORE_LIB", KORAVENT_TEST_CORE_LIB);
    // Cleared so that only autoConnectFromTheEnvironment dials on its own.
    qunsetenv("KORAVENT_AUTOCONNECT");
    qunsetenv("KORAVENT_AUTOCONNECT_PW");
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The predicate is checked before each wait, so a condition that is already true returns at
    // once. Otherwise the loop processes events for up to 10 ms and sleeps 2 ms per round until it
    // succeeds or times out.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

void pump(int ms) {
    // The predicate is never true, so the event loop simply runs for about ms milliseconds.
    waitUntil([] { return false; }, ms);
}

std::shared_ptr<SecureStore> freshStore(const QString& name) {
    const QString dir = QDir(tempRoot()).filePath(QStringLiteral("stores/") + name);
    // Leftovers from an earlier use of the same name are deleted, so every store starts empty.
    QDir(dir).removeRecursively();
    return std::make_shared<SecureStore>(dir);
}

std::unique_ptr<ConnectScreenController> makeController(std::shared_ptr<SecureStore> store) {
    auto controller = std::make_unique<ConnectScreenController>(std::move(store));
    controller->setSessionFactory([](KoraventCore& core, std::shared_ptr<SecureStore> sessionStore) {
        return std::make_unique<SessionController>(core, std::move(sessionStore), nullptr,
                                                   std::make_unique<ReadyMedia>(),
                                                   std::make_unique<MemoryClipboard>());
    });
    return controller;
}

bool loadCore(ConnectScreenController& controller) {
    controller.loadCoreInfo();
    // Waits for either a session or a core error. It returns true only if a session exists.
    return waitUntil([&] { return controller.session() != nullptr || !controller.coreError().isEmpty(); }) &&
           controller.session() != nullptr;
}

void endSession(ConnectScreenController& controller) {
    SessionController* session = controller.session();
    if (session == nullptr) {
        return;
    }
    // Disconnects only if a transport is open or the state is not idle. The 50 ms pump then lets
    // the signals that follow the disconnect run.
    if (session->hasTransport() || session->state() != SessionController::SessionState::idle) {
        await(session->disconnect());
    }
    pump(50);
}

} // namespace connect_test
