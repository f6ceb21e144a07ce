// Session teardown with the real media plugin (loaded by the app's plugin host, called through the app's
// media client) and the real core: the host captures the X server, injects input and sends sound; the
// viewer renders the host's picture and plays its sound on PulseAudio. On every way a session ends, the
// plugin's stop answers must come while the transport is still open and after the threads that use it
// are gone; the transport is closed only then.
#include "identity/device_identity.h"
#include "../private_home.h"
#include "media_plugin_host.h"
#include "process_probe.h"
#include "recording_media.h"
#include "session/session.h"
#include "store/secure_store.h"

#include "koravent_media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace teardown_test;
using State = SessionController::SessionState;

namespace {

constexpr const char* kPassword = "teardown-pw";
const QString kAddress = QStringLiteral("127.0.0.1:47810");

KoraventCore& core() {
    static KoraventCore instance = KoraventCore::openFrom(
        QStringLiteral(KORAVENT_TEST_CORE_LIB), QString::fromLatin1(KoraventCore::kLibraryFileName));
    return instance;
}

QString tempRoot() {
    static QTemporaryDir dir;
    return dir.path();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

template <typename T> std::optional<T> await(QFuture<T> future) {
    if (!waitUntil([&] { return future.isFinished(); }) || future.isCanceled()) {
        return std::nullopt;
    }
    try {
        return future.result();
    } catch (...) {
        return std::nullopt;
    }
}

bool awaitDone(QFuture<void> future) {
    return waitUntil([&] { return future.isFinished(); });
}

TransportStatus statusOf(qint64 handle) {
    return core().transportStatus(reinterpret_cast<TransportHandle>(handle));
}

bool isClosed(qint64 handle) {
    return statusOf(handle) == TransportStatus::idle;
}

// The session's own clipboard: host and viewer share this process and must not share one clipboard.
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

// The worker threads a teardown call stops.
QStringList workersStoppedBy(const QString& call) {
    if (call == QLatin1String("stopHostCapture")) {
        return kHostWorkerThreads;
    }
    if (call == QLatin1String("stopAudioPlayback")) {
        return {kAudioPlayerThread};
    }
    if (call.startsWith(QLatin1String("disposeRemoteSurface:"))) {
        return {kDecoderThread};
    }
    return {};
}

QStringList allWorkerThreads() {
    return kHostWorkerThreads + QStringList{kAudioPlayerThread, kDecoderThread};
}

// Names from `names` with at least one live thread.
QStringList liveAmong(const QMap<QString, int>& threads, const QStringList& names) {
    QStringList live;
    for (const QString& name : names) {
        if (threads.value(name) > 0) {
            live.append(name);
        }
    }
    return live;
}

} // namespace

class SessionTeardownTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaPluginHost> plugin_;
    std::shared_ptr<MediaRecord> record_;
    std::shared_ptr<SecureStore> hostStore_;
    std::shared_ptr<SecureStore> viewerStore_;
    std::unique_ptr<SessionController> host_;
    std::unique_ptr<SessionController> viewer_;
    qint64 textureId_ = 0;

    std::shared_ptr<SecureStore> makeStore(const QString& name) {
        auto store = std::make_shared<SecureStore>(QDir(tempRoot()).filePath(name));
        QObject context;
        auto identity = await(DeviceIdentity::loadOrCreate(store, core(), &context));
        return identity ? store : nullptr;
    }

    std::unique_ptr<SessionController> makeController(const std::shared_ptr<SecureStore>& store) {
        auto controller = std::make_unique<SessionController>(
            core(), store, nullptr, std::make_unique<RecordingMedia>(record_, SessionMedia::plugin()),
            std::make_unique<MemoryClipboard>());
        controller->setUnattendedPassword(QString::fromLatin1(kPassword));
        return controller;
    }

    // The viewer's remote surface on its current transport, as the remote surface view makes it.
    void attachSurface() {
        const auto textureId = await(record_->createRemoteSurface(viewer_->handleAddress()));
        QVERIFY2(textureId.has_value(), "createRemoteSurface failed");
        textureId_ = *textureId;
        viewer_->attachRemoteSurface(textureId_);
        QVERIFY(viewer_->audioPlaying());
        // A decoded picture: the host's capture and encoder reached the viewer's renderer.
        QVERIFY2(waitUntil([&] {
                     const auto size = await(KoraventMedia::getRemoteSurfaceSize(textureId_));
                     return size && size->has_value();
                 }),
                 "no picture reached the viewer");
        // Every worker that uses a handle runs (the audio threads end early without a sound server).
        QVERIFY(waitUntil([] { return liveAmong(threadNames(), allWorkerThreads()) == allWorkerThreads(); }));
        QTest::qWait(200);
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), allWorkerThreads());
    }

    // Host hosting, viewer connected and admitted, every worker of both running.
    void startSession() {
        host_->startHost(false);
        viewer_->connect(kAddress, QString::fromLatin1(kPassword), QString());
        QVERIFY2(waitUntil([&] {
                     return host_->authGranted() && viewer_->authGranted() &&
                            host_->state() == State::active && viewer_->state() == State::active;
                 }),
                 qPrintable(QStringLiteral("not admitted: host %1 \"%2\", viewer %3 \"%4\"")
                                .arg(host_->stateLabel(), host_->lastError(), viewer_->stateLabel(),
                                     viewer_->lastError())));
        attachSurface();
    }

    // The teardown calls from `first` on, in the order sent: answered without error, each while its
    // transport was still open and after the threads of the workers it stops were gone.
    // A call may go unanswered only when `cancelAllowed` (the plugin host went away first).
    QString stopsBeforeClose(int first, bool cancelAllowed = false) const {
        for (int i = first; i < record_->size(); ++i) {
            const MediaCall& call = record_->calls()[i];
            const QStringList workers = workersStoppedBy(call.name);
            if (workers.isEmpty()) {
                continue;
            }
            if (!call.answered || call.failed || (call.cancelled && !cancelAllowed)) {
                return call.name + QStringLiteral(": not answered, failed or cancelled");
            }
            if (call.statusAtAnswer == TransportStatus::idle) {
                return call.name + QStringLiteral(": the transport was closed before the plugin answered");
            }
            const QStringList live = liveAmong(call.threadsAtAnswer, workers);
            if (!call.restartedBeforeAnswer && !live.isEmpty()) {
                return call.name + QStringLiteral(": answered while these threads ran: ") + live.join(',');
            }
        }
        return QString();
    }

    QStringList teardownCallsFrom(int first) const {
        QStringList names;
        for (const QString& name : record_->namesFrom(first)) {
            if (!workersStoppedBy(name).isEmpty()) {
                names.append(name);
            }
        }
        return names;
    }

    QString disposeCall() const {
        return QStringLiteral("disposeRemoteSurface:") + QString::number(textureId_);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (scripts/testenv/with-xvfb.sh)");
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "needs a sound server (scripts/testenv/with-pulseaudio.sh)");
        QVERIFY(!core().version().isEmpty());
        plugin_ = std::make_unique<MediaPluginHost>(QStringLiteral(KORAVENT_TEST_PLUGIN));
        QVERIFY(plugin_->isLoaded());
        // Exactly the core and plugin of this build tree are in the process (the plugin takes the core the
        // app loaded).
        QCOMPARE(mappedFiles(QString::fromLatin1(KoraventCore::kLibraryFileName)),
                 QStringList{QFileInfo(QStringLiteral(KORAVENT_TEST_CORE_LIB)).canonicalFilePath()});
        QCOMPARE(mappedFiles(QString::fromLatin1(MediaPluginHost::kLibraryFileName)),
                 QStringList{QFileInfo(QStringLiteral(KORAVENT_TEST_PLUGIN)).canonicalFilePath()});

        record_ = std::make_shared<MediaRecord>(core());
        hostStore_ = makeStore(QStringLiteral("host"));
        viewerStore_ = makeStore(QStringLiteral("viewer"));
        QVERIFY(hostStore_ && viewerStore_);
        host_ = makeController(hostStore_);
        viewer_ = makeController(viewerStore_);
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
    }

    void viewerDisconnectThenHostSeesTheDrop() {
        startSession();
        if (QTest::currentTestFailed()) {
            return;
        }
        const qint64 hostHandle = host_->handleAddress();
        const qint64 viewerHandle = viewer_->handleAddress();
        const int first = record_->size();
        QVERIFY(awaitDone(viewer_->disconnect()));
        QCOMPARE(viewer_->state(), State::idle);
        QVERIFY(isClosed(viewerHandle));
        // The host's tick sees the viewer leave and tears down after the drop.
        QVERIFY(waitUntil([&] { return host_->state() == State::idle && isClosed(hostHandle); }));
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        QCOMPARE(teardownCallsFrom(first), (QStringList{QStringLiteral("stopAudioPlayback"), disposeCall(),
                                                        QStringLiteral("stopHostCapture")}));
        const QString fault = stopsBeforeClose(first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The viewer's own transport was still connected; the host's had seen the viewer leave.
        QCOMPARE(record_->calls()[first].statusAtAnswer, TransportStatus::connected);
        QCOMPARE(record_->calls().last().statusAtAnswer, TransportStatus::closed);
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
    }

    void hostDisconnectThenViewerSeesTheDrop() {
        startSession();
        if (QTest::currentTestFailed()) {
            return;
        }
        const qint64 hostHandle = host_->handleAddress();
        const qint64 viewerHandle = viewer_->handleAddress();
        const int first = record_->size();
        QVERIFY(awaitDone(host_->disconnect()));
        QCOMPARE(host_->state(), State::idle);
        QVERIFY(isClosed(hostHandle));
        // The viewer tears down after the drop and then tries again (nobody hosts any more).
        QVERIFY(waitUntil([&] { return isClosed(viewerHandle); }));
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        QCOMPARE(teardownCallsFrom(first), (QStringList{QStringLiteral("stopHostCapture"),
                                                        QStringLiteral("stopAudioPlayback"), disposeCall()}));
        const QString fault = stopsBeforeClose(first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(record_->calls()[first].statusAtAnswer, TransportStatus::connected);
        QVERIFY(awaitDone(viewer_->disconnect()));
        QCOMPARE(viewer_->state(), State::idle);
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
    }

    void disposeWithWorkersRunning() {
        startSession();
        if (QTest::currentTestFailed()) {
            return;
        }
        const qint64 hostHandle = host_->handleAddress();
        const qint64 viewerHandle = viewer_->handleAddress();
        const int first = record_->size();
        // The viewer is disposed by hand and then destroyed, the host by its destructor; the plugin answers
        // after both controllers are gone.
        viewer_->dispose();
        viewer_.reset();
        host_.reset();
        QCOMPARE(teardownCallsFrom(first), (QStringList{QStringLiteral("stopAudioPlayback"), disposeCall(),
                                                        QStringLiteral("stopHostCapture")}));
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        QVERIFY(waitUntil([&] { return isClosed(hostHandle) && isClosed(viewerHandle); }));
        const QString fault = stopsBeforeClose(first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
        host_ = makeController(hostStore_);
        viewer_ = makeController(viewerStore_);
    }

    void quickRestartAfterDisconnect() {
        startSession();
        if (QTest::currentTestFailed()) {
            return;
        }
        viewer_->setReconnectDelayScale(0.2);
        const qint64 oldHost = host_->handleAddress();
        const qint64 oldViewer = viewer_->handleAddress();
        const int first = record_->size();
        QVERIFY(awaitDone(host_->disconnect()));
        // Hosting again at once; the viewer, dropped meanwhile, reconnects by itself.
        host_->startHost(false);
        QVERIFY(waitUntil([&] { return viewer_->handleAddress() != oldViewer; }));
        QVERIFY2(waitUntil([&] { return viewer_->state() == State::active && viewer_->authGranted(); }),
                 qPrintable(viewer_->stateLabel()));
        QVERIFY(waitUntil([&] { return isClosed(oldViewer); }));
        QVERIFY(isClosed(oldHost));
        attachSurface();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!isClosed(host_->handleAddress()));
        QVERIFY(!isClosed(viewer_->handleAddress()));
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        const QString fault = stopsBeforeClose(first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        viewer_->setReconnectDelayScale(1.0);
    }

    void quickRestartWhileTheDroppedTransportIsStillOpen() {
        // From the previous test: a running session. The viewer leaves; the host restarts hosting in the
        // turn right after its teardown, before the plugin has answered and the old transport is closed.
        QVERIFY(host_->state() == State::active && viewer_->state() == State::active);
        host_->setReconnectDelayScale(0.2);
        const qint64 oldHost = host_->handleAddress();
        const int first = record_->size();
        bool restarted = false;
        TransportStatus oldStatusAtRestart = TransportStatus::idle;
        SessionController* host = host_.get();
        const auto connection = QObject::connect(host, &SessionController::changed, host, [&] {
            if (!restarted && host->state() == State::idle) {
                restarted = true;
                QMetaObject::invokeMethod(
                    host,
                    [&, host] {
                        oldStatusAtRestart = statusOf(oldHost);
                        host->startHost(false);
                    },
                    Qt::QueuedConnection);
            }
        });
        QVERIFY(awaitDone(viewer_->disconnect()));
        QVERIFY(
            waitUntil([&] { return restarted && host->handleAddress() != oldHost && host->hasTransport(); }));
        QObject::disconnect(connection);
        QVERIFY2(oldStatusAtRestart != TransportStatus::idle,
                 "the old transport was closed before the restart");
        QVERIFY(waitUntil([&] { return isClosed(oldHost); }));
        // The old teardown must not have touched the new session: a viewer is served again.
        viewer_->connect(kAddress, QString::fromLatin1(kPassword), QString());
        QVERIFY2(waitUntil([&] { return viewer_->authGranted() && host_->authGranted(); }),
                 qPrintable(host_->stateLabel() + QStringLiteral(" / ") + viewer_->stateLabel()));
        attachSurface();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        const QString fault = stopsBeforeClose(first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        host_->setReconnectDelayScale(1.0);
    }

    void disposeAtExitWithThePluginHostGoingAwayAtOnce() {
        // As at the app's exit: both controllers are disposed with their workers running and the plugin
        // host is destroyed in the same turn, before any stop call has reached the plugin. The plugin's
        // own teardown joins the workers; only then may the transports close.
        if (host_->state() != State::active || viewer_->state() != State::active) {
            startSession();
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        const qint64 hostHandle = host_->handleAddress();
        const qint64 viewerHandle = viewer_->handleAddress();
        const int first = record_->size();
        viewer_.reset();
        host_.reset();
        plugin_.reset();
        QCOMPARE(teardownCallsFrom(first), (QStringList{QStringLiteral("stopAudioPlayback"), disposeCall(),
                                                        QStringLiteral("stopHostCapture")}));
        QVERIFY(waitUntil([&] { return record_->allAnsweredFrom(first); }));
        QVERIFY(waitUntil([&] { return isClosed(hostHandle) && isClosed(viewerHandle); }));
        const QString fault = stopsBeforeClose(first, true);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
    }

    void cleanupTestCase() {
        viewer_.reset();
        host_.reset();
        plugin_.reset();
        QCOMPARE(liveAmong(threadNames(), allWorkerThreads()), QStringList());
    }
};

int main(int argc, char** argv) {
    usePrivateHome(tempRoot());
    QGuiApplication app(argc, argv);
    SessionTeardownTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "session_teardown_test.moc"
