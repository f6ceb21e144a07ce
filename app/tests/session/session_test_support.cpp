#include "session_test_support.h"

#include "audit/audit_log.h"

#include <QDir>
#include <QFile>

namespace session_test {

// The function-local static loads the library on first use and keeps it for the rest of the
// process, so every side and every raw transport shares one core.
KoraventCore& core() {
    static KoraventCore instance = KoraventCore::openFrom(
        QStringLiteral(KORAVENT_TEST_CORE_LIB), QString::fromLatin1(KoraventCore::kLibraryFileName));
    return instance;
}

QString tempRoot() {
    // The directory is created on the first call and stays the same for the whole process; every
    // later call returns that path.
    static QTemporaryDir dir;
    return dir.path();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any waiting, so one that already holds returns at once. Each
    // round processes events for up to 10 ms and then sleeps 2 ms, so a change is noticed within
    // roughly 12 ms. The timeout is only compared after a failed check.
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
    // With a condition that never holds this always runs the full `ms` while processing events;
    // the false result is ignored.
    waitUntil([] { return false; }, ms);
}

QFuture<void> FakeMedia::startHostCapture(qint64 handleAddress) {
    // Stored so the delayed answer can ask the core about this handle; the stop calls take no
    // address and reuse the last one recorded.
    log_->handleAddress = handleAddress;
    return answer(QStringLiteral("startHostCapture"));
}

QFuture<void> FakeMedia::startAudioPlayback(qint64 handleAddress) {
    log_->handleAddress = handleAddress;
    return answer(QStringLiteral("startAudioPlayback"));
}

QFuture<void> FakeMedia::answer(const QString& call) {
    log_->calls.append(call);
    // The promise is held by a shared pointer because the timer lambda must own it until it fires.
    // The log pointer is copied for the same reason, so a late answer still records after this
    // object is gone.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto log = log_;
    QTimer::singleShot(delayMs_, [promise, log] {
        using StatusFn = int32_t (*)(void*);
        auto status = hostFn<StatusFn>("koravent_transport_status");
        // Read before finish(), so the value shows whether the transport was still open at the
        // moment the controller's awaited call completed.
        log->statusAtAnswer.append(status(reinterpret_cast<void*>(log->handleAddress)));
        promise->finish();
    });
    return future;
}

std::unique_ptr<Side> makeSide(const QString& name, bool withIdentity) {
    auto side = std::make_unique<Side>();
    const QString dir = QDir(tempRoot()).filePath(name);
    // Wiping the directory gives the side no stored identity or trust, even if an earlier side
    // used the same name.
    QDir(dir).removeRecursively();
    side->store = std::make_shared<SecureStore>(dir);
    if (withIdentity) {
        // `await` blocks until the load finishes, so this local context outlives the future that
        // uses it.
        QObject context;
        const DeviceIdentity identity = await(DeviceIdentity::loadOrCreate(side->store, core(), &context));
        side->deviceId = identity.deviceId();
        side->secret = *await(DeviceIdentity::loadSecret(side->store));
    }
    side->controller = std::make_unique<SessionController>(core(), side->store, nullptr,
                                                           std::make_unique<FakeMedia>(side->media),
                                                           std::make_unique<FakeClipboard>(side->clipboard));
    Side* raw = side.get();
    // Consecutive repeats of the same error are recorded once. The connection ends when the
    // controller, its sender, is destroyed with the Side.
    QObject::connect(raw->controller.get(), &SessionController::changed, [raw] {
        const QString error = raw->controller->lastError();
        if (!error.isEmpty() && (raw->errors.isEmpty() || raw->errors.last() != error)) {
            raw->errors.append(error);
        }
    });
    return side;
}

bool waitAdmitted(Side& host, Side& viewer, int timeoutMs) {
    return waitUntil([&] { return host->authGranted() && viewer->authGranted(); }, timeoutMs);
}

void endSession(Side& host, Side& viewer) {
    // Both checks are needed: a side can be retrying with no transport, or hold a transport while
    // already idle.
    if (viewer->hasTransport() || viewer->state() != SessionController::SessionState::idle) {
        await(viewer->disconnect());
    }
    if (host->hasTransport() || host->state() != SessionController::SessionState::idle) {
        await(host->disconnect());
    }
    // The host's single listener is gone once its handle is closed.
    pump(100);
}

QStringList auditLines() {
    QFile file(AuditLog::logPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            lines.append(QString::fromUtf8(line));
        }
    }
    return lines;
}

QStringList auditKinds() {
    QStringList kinds;
    // The limit is large enough to take every event in the file. Prepending reverses the order
    // parseRecent returns; the joined text no longer contains the empty lines that were dropped.
    for (const AuditEvent& event :
         AuditLog::parseRecent(QStringList(auditLines()).join('\n').toUtf8(), 100000)) {
        kinds.prepend(event.k);
    }
    return kinds;
}

QString lanAddress() {
    return QStringLiteral("127.0.0.1:47810");
}

} // namespace session_test
