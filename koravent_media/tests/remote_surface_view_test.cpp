// KoraventRemoteView with stand-in channel calls whose answers the test releases: creation, the two
// polling rates, size changes, the aspect-ratio box, release, and a surface that arrives after release.
#include "remote_surface_calls.h"
#include "remote_surface_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Links in the statically built QML module so the inline QML below can import KoraventMedia.
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

namespace {

// The create call's future stays pending until the test answers or fails it, so the order of
// creation, removal and destruction is under test control; size and dispose calls resolve at once.
// Every call records its argument.
class StandInCalls final : public RemoteSurfaceCalls {
public:
    QFuture<qint64> createRemoteSurface(qint64 handleAddress) override {
        createdFor.push_back(handleAddress);
        // A new create replaces the held promise; tests answer the latest one.
        pendingCreate = std::make_unique<QPromise<qint64>>();
        pendingCreate->start();
        return pendingCreate->future();
    }
    QFuture<std::optional<QSizeF>> getRemoteSurfaceSize(qint64 textureId) override {
        sizeQueries.push_back(textureId);
        QPromise<std::optional<QSizeF>> promise;
        promise.start();
        // Answers with whatever size is set at query time, so changing size changes the next
        // poll's result.
        promise.addResult(size);
        promise.finish();
        return promise.future();
    }
    QFuture<void> disposeRemoteSurface(qint64 textureId) override {
        disposed.push_back(textureId);
        QPromise<void> promise;
        promise.start();
        promise.finish();
        return promise.future();
    }

    void answerCreate(qint64 textureId) {
        ASSERT_TRUE(pendingCreate);
        pendingCreate->addResult(textureId);
        pendingCreate->finish();
    }
    void failCreate() {
        ASSERT_TRUE(pendingCreate);
        pendingCreate->setException(std::make_exception_ptr(std::runtime_error("no surface")));
        pendingCreate->finish();
    }

    std::unique_ptr<QPromise<qint64>> pendingCreate;
    std::vector<qint64> createdFor;
    std::vector<qint64> sizeQueries;
    std::vector<qint64> disposed;
    std::optional<QSizeF> size;
};

QStringList& logLines() {
    static QStringList lines;
    return lines;
}

// Lines with the view's prefix are kept for checking; everything else still goes to stderr so
// other warnings stay visible.
void recordLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QStringLiteral("koravent-remote: "))) {
        logLines().append(message);
    } else {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// Pumps the event loop in steps of up to 10 ms, so future continuations and timers run, until the
// condition holds or timeoutMs has passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void settle(int ms) {
    // A condition that is never true turns waitUntil into a plain event-pumping wait of ms.
    waitUntil([] { return false; }, ms);
}

// Depth-first search of the visual children for the first item with that objectName.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

class RemoteSurfaceView : public ::testing::Test {
protected:
    void SetUp() override {
        calls_ = std::make_shared<StandInCalls>();
        RemoteSurfaceCalls::install(calls_);
        logLines().clear();
        previousHandler_ = qInstallMessageHandler(&recordLog);
        QQmlComponent component(&engine_);
        // The root is 400 × 300, and the view's two signals append to arrays on the root that the
        // helpers below read back.
        component.setData(R"(
            import QtQuick
            import KoraventMedia
            Item {
                width: 400; height: 300
                property var handle
                property var created: []
                property var sizes: []
                KoraventRemoteView {
                    objectName: "view"
                    anchors.fill: parent
                    handleAddress: parent.handle
                    placeholder: Component { Rectangle { objectName: "placeholder" } }
                    onSurfaceCreated: id => parent.created.push(id)
                    onVideoSize: size => parent.sizes.push(Qt.size(size.width, size.height))
                }
            })",
                          QUrl());
        root_.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root_) << component.errorString().toStdString();
    }

    void TearDown() override {
        root_.reset();
        qInstallMessageHandler(previousHandler_);
        RemoteSurfaceCalls::install(nullptr);
    }

    void setHandle(const QVariant& handle) { root_->setProperty("handle", handle); }
    int createdCount() const { return root_->property("created").toList().size(); }
    QVariantList sizes() const { return root_->property("sizes").toList(); }
    // The placeholder counts when it exists in the tree; the texture must also be visible.
    bool showsPlaceholder() const { return findItem(root_.get(), "placeholder") != nullptr; }
    QQuickItem* texture() const {
        QQuickItem* item = findItem(root_.get(), "remoteTexture");
        return item != nullptr && item->isVisible() ? item : nullptr;
    }
    RemoteSurfaceController* controller() const {
        return root_ ? root_->findChild<RemoteSurfaceController*>() : nullptr;
    }

    QQmlEngine engine_;
    std::shared_ptr<StandInCalls> calls_;
    std::unique_ptr<QQuickItem> root_;
    QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(RemoteSurfaceView, AbsentOrZeroHandleShowsThePlaceholderWithoutCalls) {
    settle(50);
    EXPECT_TRUE(showsPlaceholder());
    setHandle(0);
    settle(50);
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_TRUE(calls_->createdFor.empty());
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(RemoteSurfaceView, CreationShowsTheTextureAndPollsEvery300Ms) {
    // Given as a double, as QML numbers are; the create call is expected to receive the same value
    // as an integer.
    setHandle(140737488355000.0);
    ASSERT_EQ(calls_->createdFor.size(), 1U);
    EXPECT_EQ(calls_->createdFor[0], 140737488355000LL);
    // The creation answer is still pending, so the placeholder stays.
    EXPECT_TRUE(showsPlaceholder());
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_EQ(logLines()[0],
              QStringLiteral("koravent-remote: createRemoteSurface çağrılıyor handle=140737488355000"));

    calls_->answerCreate(7);
    ASSERT_TRUE(waitUntil([&] { return texture() != nullptr; }, 1000));
    EXPECT_FALSE(showsPlaceholder());
    EXPECT_EQ(createdCount(), 1);
    EXPECT_EQ(root_->property("created").toList()[0].toDouble(), 7.0);
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_EQ(logLines()[1], QStringLiteral("koravent-remote: surface created textureId=7"));
    EXPECT_EQ(texture()->property("textureId").toDouble(), 7.0);
    // No size yet: the texture fills its parent, and polling stays at 300 ms.
    EXPECT_EQ(texture()->width(), 400);
    EXPECT_EQ(texture()->height(), 300);
    ASSERT_TRUE(controller());
    EXPECT_EQ(controller()->pollIntervalMs(), 300);
    // With 300 ms polling, 700 ms allows two or three size queries.
    settle(700);
    EXPECT_GE(calls_->sizeQueries.size(), 2U);
    EXPECT_LE(calls_->sizeQueries.size(), 3U);
    EXPECT_EQ(controller()->pollIntervalMs(), 300);
    EXPECT_TRUE(sizes().isEmpty());
    EXPECT_EQ(logLines().size(), 2);
}

TEST_F(RemoteSurfaceView, SameSizeIsReportedOnceThenAChangeOnceMore) {
    setHandle(42);
    calls_->answerCreate(3);
    calls_->size = QSizeF(1920, 1080);
    // 1920 × 1080 in the 400 × 300 box is limited by width: 400 wide and 400 × 1080 / 1920 = 225
    // high.
    ASSERT_TRUE(waitUntil([&] { return sizes().size() == 1; }, 1000));
    // Once a size is known, the poll interval slows to 2000 ms.
    EXPECT_EQ(controller()->pollIntervalMs(), 2000);
    EXPECT_EQ(logLines().last(),
              QStringLiteral("koravent-remote: DECODED frame size=1920x1080 (decode+texture OK)"));
    ASSERT_TRUE(texture());
    EXPECT_DOUBLE_EQ(texture()->width(), 400);
    EXPECT_DOUBLE_EQ(texture()->height(), 225);
    // Further ticks with the same size: no log line, no callback.
    const qsizetype lines = logLines().size();
    // Just over one 2000 ms tick, so at least one more query returns the same size.
    settle(2200);
    EXPECT_GE(calls_->sizeQueries.size(), 2U);
    EXPECT_EQ(sizes().size(), 1);
    EXPECT_EQ(logLines().size(), lines);

    // Height 720.6 reaches the callback unchanged while the log line shows 720, and the box height
    // becomes 400 × 720.6 / 1280 ≈ 225.19.
    calls_->size = QSizeF(1280, 720.6);
    ASSERT_TRUE(waitUntil([&] { return sizes().size() == 2; }, 2500));
    EXPECT_EQ(logLines().last(),
              QStringLiteral("koravent-remote: DECODED frame size=1280x720 (decode+texture OK)"));
    EXPECT_EQ(sizes()[1].toSizeF(), QSizeF(1280, 720.6));
    EXPECT_EQ(controller()->pollIntervalMs(), 2000);
    EXPECT_NEAR(texture()->height(), 400 * 720.6 / 1280, 0.01);
}

TEST_F(RemoteSurfaceView, RemovalCancelsPollingAndDisposesOnce) {
    setHandle(42);
    calls_->answerCreate(5);
    ASSERT_TRUE(waitUntil([&] { return texture() != nullptr; }, 1000));
    setHandle(0);
    settle(50);
    EXPECT_TRUE(showsPlaceholder());
    ASSERT_EQ(calls_->disposed.size(), 1U);
    EXPECT_EQ(calls_->disposed[0], 5);
    const size_t queries = calls_->sizeQueries.size();
    settle(700);
    // No further size queries after removal shows the poll timer stopped.
    EXPECT_EQ(calls_->sizeQueries.size(), queries);
    EXPECT_EQ(calls_->disposed.size(), 1U);
}

TEST_F(RemoteSurfaceView, SurfaceArrivingAfterRemovalIsDisposedWithoutCallback) {
    setHandle(42);
    ASSERT_EQ(calls_->createdFor.size(), 1U);
    setHandle(0);
    // Removed while creation is still pending, so there is nothing to dispose yet.
    settle(20);
    EXPECT_TRUE(calls_->disposed.empty());
    calls_->answerCreate(9);
    // The late answer is disposed as soon as it arrives, with no created callback and no size
    // poll.
    ASSERT_TRUE(waitUntil([&] { return calls_->disposed.size() == 1; }, 1000));
    EXPECT_EQ(calls_->disposed[0], 9);
    settle(400);
    EXPECT_EQ(createdCount(), 0);
    EXPECT_TRUE(calls_->sizeQueries.empty());
    // Only the line logged when creation started.
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(RemoteSurfaceView, WholeViewDestroyedBeforeTheAnswerStillDisposes) {
    setHandle(42);
    // The whole item tree goes before the answer, yet the surface it asked for must still be
    // disposed.
    root_.reset();
    calls_->answerCreate(11);
    ASSERT_TRUE(waitUntil([&] { return calls_->disposed.size() == 1; }, 1000));
    EXPECT_EQ(calls_->disposed[0], 11);
}

TEST_F(RemoteSurfaceView, FailedCreationKeepsThePlaceholderSilently) {
    setHandle(42);
    // The failure writes no log line and leaves the placeholder in place.
    calls_->failCreate();
    settle(500);
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_EQ(texture(), nullptr);
    EXPECT_EQ(createdCount(), 0);
    EXPECT_TRUE(calls_->sizeQueries.empty());
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(RemoteSurfaceView, ANewHandleReplacesTheSurface) {
    setHandle(42);
    calls_->answerCreate(1);
    ASSERT_TRUE(waitUntil([&] { return texture() != nullptr; }, 1000));
    // Switching straight to another handle creates for the new one and disposes the old surface.
    setHandle(43);
    settle(20);
    ASSERT_EQ(calls_->createdFor.size(), 2U);
    EXPECT_EQ(calls_->createdFor[1], 43);
    ASSERT_EQ(calls_->disposed.size(), 1U);
    EXPECT_EQ(calls_->disposed[0], 1);
}

} // namespace

int main(int argc, char** argv) {
    // Set before QGuiApplication is constructed, since the platform plugin is chosen then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
