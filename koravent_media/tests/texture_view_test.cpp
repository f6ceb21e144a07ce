// A texture registered from another thread through the C registrar shows its picture in a Qt Quick
// window (X server, real scene graph); unregistering completes only after the picture was let go.
#include "embedder_host.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

// Links the statically built QML plugin so that "import KoraventMedia" in the scene below
// resolves.
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

using koravent::embedding::EmbedderHost;

namespace {

struct Picture {
    int width = 64;
    int height = 32;
    std::vector<uint8_t> rgba;

    // Left half one colour, right half another; alpha 255.
    void fill(QRgb left, QRgb right) {
        // 64 × 32 × 4 = 8192 bytes of RGBA in row order. Columns 0..31 get the left colour and
        // 32..63 the right.
        rgba.resize(static_cast<size_t>(width * height * 4));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb c = x < width / 2 ? left : right;
                uint8_t* p = &rgba[static_cast<size_t>((y * width + x) * 4)];
                p[0] = static_cast<uint8_t>(qRed(c));
                p[1] = static_cast<uint8_t>(qGreen(c));
                p[2] = static_cast<uint8_t>(qBlue(c));
                p[3] = 255;
            }
        }
    }
};

// What the plugin side of a texture does: hands out its picture, records who holds it.
struct TestTexture {
    // Guards picture against the producer thread while copy builds the buffer from it.
    std::mutex mutex;
    Picture picture;
    KoraventPixelBuffer buffer{};
    // True from the start of a copy until its release callback, so it shows whether the render
    // side still holds the picture.
    std::atomic<bool> held{false};
    std::atomic<int> copies{0};
    // slowCopyMs and signalCopy arm a one-off slow copy, and copyEntered is fulfilled when that
    // copy starts.
    std::atomic<int> slowCopyMs{0};
    std::promise<void> copyEntered;
    std::atomic<bool> signalCopy{false};
    std::vector<std::string> events;
    std::mutex eventsMutex;

    void record(const std::string& event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(event);
    }

    // The size arguments are ignored. The returned pointer is to the member buffer, which the next
    // copy overwrites; its data points into picture.rgba, and its release callback gets this
    // texture back as context.
    static const KoraventPixelBuffer* copy(size_t, size_t, void* userData) {
        auto* self = static_cast<TestTexture*>(userData);
        self->held = true;
        ++self->copies;
        // exchange(false) lets only one copy take the slow path, which also keeps set_value from
        // running twice on the same promise.
        if (self->signalCopy.exchange(false)) {
            self->record("copy");
            self->copyEntered.set_value();
            // The sleep comes before the mutex is taken, so the picture's lock is not held while
            // unregistering is tried against a copy in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(self->slowCopyMs.load()));
        }
        std::lock_guard lock(self->mutex);
        self->buffer =
            KoraventPixelBuffer{self->picture.rgba.data(), static_cast<size_t>(self->picture.width),
                                static_cast<size_t>(self->picture.height), &TestTexture::release, self};
        return &self->buffer;
    }
    static void release(void* context) {
        auto* self = static_cast<TestTexture*>(context);
        // Releases are logged only when a slow copy was armed, so the event list holds only the
        // ordering test's entries.
        if (self->slowCopyMs.load() > 0) {
            self->record("release");
        }
        self->held = false;
    }
};

struct Completion {
    std::atomic<bool> done{false};
    // Both fields start at a failing value, so the checks pass only on what the completion
    // actually recorded.
    std::atomic<bool> heldAtCompletion{true};
    int copiesAtCompletion = -1;
    TestTexture* texture = nullptr;
};

// Snapshots, at the moment unregistering completes, whether the picture is held and how many
// copies were made, then sets done.
void onUnregistered(void* userData) {
    auto* completion = static_cast<Completion*>(userData);
    completion->heldAtCompletion = completion->texture->held.load();
    completion->copiesAtCompletion = completion->texture->copies.load();
    completion->texture->record("completion");
    completion->done = true;
}

// Runs the Qt event loop for up to 20 ms at a time on this thread, so the window, the scene graph
// and queued work keep moving while the predicate is polled. Returns false after timeoutMs without
// a match.
template <typename Predicate> bool waitUntil(Predicate predicate, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (predicate()) {
            return true;
        }
    }
    return false;
}

class TextureView : public ::testing::Test {
protected:
    // Builds the embedder host and its registrar, then a QML window whose surface starts at
    // textureId −1. It then waits until the window is exposed, so grabs have something to show.
    void SetUp() override {
        host_ = std::make_unique<EmbedderHost>();
        registrar_ = host_->createRegistrar().ref();
        engine_ = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine_.get());
        component.setData(R"(
            import QtQuick
            import QtQuick.Window
            import KoraventMedia
            Window {
                width: 200; height: 100; visible: true; color: "black"
                RemoteSurfaceTexture { objectName: "surface"; anchors.fill: parent; textureId: -1 }
            })",
                          QUrl());
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window_) << component.errorString().toStdString();
        item_ = window_->findChild<QQuickItem*>(QStringLiteral("surface"));
        ASSERT_TRUE(item_);
        ASSERT_TRUE(waitUntil([this] { return window_->isExposed(); }));
    }
    // Teardown runs in reverse order of creation: the window goes before the engine that created
    // it, and both go before the host.
    void TearDown() override {
        window_.reset();
        engine_.reset();
        host_.reset();
    }

    // Registration and the first frame mark happen on a separate thread. Reading id after join is
    // ordered by the join.
    int64_t registerFromThread(TestTexture& texture) {
        int64_t id = -1;
        std::thread worker([&] {
            id = registrar_->api->texture_register_pixel_buffer(registrar_, &TestTexture::copy, &texture);
            registrar_->api->texture_mark_frame_available(registrar_, id);
        });
        worker.join();
        return id;
    }

    // In the 200 × 100 window the samples are (50, 50), (150, 50), (5, 5) and (195, 95). Each must
    // lie within 7 per channel of its expected colour, and grabs are retried until all four match
    // or 5 s pass.
    bool showsColours(QRgb left, QRgb right) {
        return waitUntil([&] {
            const QImage shot = window_->grabWindow();
            if (shot.isNull()) {
                return false;
            }
            const auto near = [](QRgb a, QRgb b) {
                return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 &&
                       std::abs(qBlue(a) - qBlue(b)) < 8;
            };
            const int w = shot.width();
            const int h = shot.height();
            return near(shot.pixel(w / 4, h / 2), left) && near(shot.pixel(3 * w / 4, h / 2), right) &&
                   near(shot.pixel(5, 5), left) && near(shot.pixel(w - 5, h - 5), right);
        });
    }

    std::unique_ptr<EmbedderHost> host_;
    KoraventPluginRegistrarRef registrar_ = nullptr;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* item_ = nullptr;
};

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlack = qRgb(0, 0, 0);

} // namespace

TEST_F(TextureView, ShowsTheLatestPicture) {
    TestTexture texture;
    texture.picture.fill(kRed, kBlue);
    const int64_t id = registerFromThread(texture);
    ASSERT_GT(id, 0);
    item_->setProperty("textureId", double(id));
    EXPECT_TRUE(showsColours(kRed, kBlue));
    // Once the picture is shown, the render side has let go of it again.
    EXPECT_FALSE(texture.held);

    // The picture changes under the mutex, and the new frame is announced from a thread other than
    // the render side's.
    std::thread producer([&] {
        {
            std::lock_guard lock(texture.mutex);
            texture.picture.fill(kGreen, kRed);
        }
        registrar_->api->texture_mark_frame_available(registrar_, id);
    });
    producer.join();
    EXPECT_TRUE(showsColours(kGreen, kRed));

    // Without a new frame the picture is not asked for again.
    const int copies = texture.copies;
    window_->grabWindow();
    EXPECT_EQ(texture.copies, copies);

    Completion completion;
    completion.texture = &texture;
    // The completion must find the picture released. After it, the surface is black and no further
    // copy happens.
    registrar_->api->texture_unregister(registrar_, id, &onUnregistered, &completion);
    ASSERT_TRUE(waitUntil([&] { return completion.done.load(); }));
    EXPECT_FALSE(completion.heldAtCompletion);
    EXPECT_TRUE(showsColours(kBlack, kBlack));
    EXPECT_EQ(texture.copies, completion.copiesAtCompletion);
}

// The slow copy is armed only after the first picture is up, so only the copy triggered by the
// worker's mark takes 300 ms.
TEST_F(TextureView, UnregisterWaitsForACopyInProgress) {
    TestTexture texture;
    texture.picture.fill(kBlue, kGreen);
    const int64_t id = registerFromThread(texture);
    item_->setProperty("textureId", double(id));
    ASSERT_TRUE(showsColours(kBlue, kGreen));

    texture.slowCopyMs = 300;
    texture.signalCopy = true;
    std::future<void> entered = texture.copyEntered.get_future();
    Completion completion;
    completion.texture = &texture;
    std::thread worker([&] {
        registrar_->api->texture_mark_frame_available(registrar_, id);
        // Waiting here means texture_unregister is called while copy is still sleeping.
        entered.wait();
        // The render side is inside the copy now; unregistering must wait for it to let go.
        registrar_->api->texture_unregister(registrar_, id, &onUnregistered, &completion);
        texture.record("unregistered");
    });
    // This thread keeps pumping Qt events while the worker may be blocked in texture_unregister.
    ASSERT_TRUE(waitUntil([&] { return completion.done.load(); }));
    worker.join();
    EXPECT_FALSE(completion.heldAtCompletion);
    // This order requires texture_unregister to return only after the release, and the completion
    // to run after that return.
    EXPECT_EQ(texture.events, (std::vector<std::string>{"copy", "release", "unregistered", "completion"}));
}

TEST_F(TextureView, UnknownIdsShowNothingAndCompleteAnyway) {
    // No texture has this id. The surface stays black, unregistering still calls the completion,
    // and marking a frame reports failure.
    item_->setProperty("textureId", double(424242));
    EXPECT_TRUE(showsColours(kBlack, kBlack));
    TestTexture texture;
    Completion completion;
    completion.texture = &texture;
    registrar_->api->texture_unregister(registrar_, 424242, &onUnregistered, &completion);
    EXPECT_TRUE(waitUntil([&] { return completion.done.load(); }));
    EXPECT_FALSE(registrar_->api->texture_mark_frame_available(registrar_, 424242));
}

// gtest removes its own flags from argc and argv before Qt sees them. The application object lives
// across all tests, as the QML windows need it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
