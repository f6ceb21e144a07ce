// When the plugin object creates, starts, stops and destroys its workers, with recording workers.
#include "channel_client.h"
#include "embedder_host.h"
#include "koravent_media_plugin.h"
#include "recording_workers.h"

using namespace testing_support;
using koravent::embedding::EncodableList;
using koravent::media::AudioPlayer;
using koravent::media::AudioSender;
using koravent::media::InputInjector;
using koravent::media::ScreenCapturer;

namespace {

// Formats the handle as a decimal integer, so events read as in "capturer.create 1".
std::string handleText(void* handle) {
    return std::to_string(reinterpret_cast<intptr_t>(handle));
}

// Each test starts with an empty event list and a new host. The factories log each creation, and
// the expected lists also show start, stop and destroy from the recording workers. Texture
// unregistration is logged too, so its order against renderer teardown can be checked.
class PluginLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        workerEvents().clear();
        host_ = std::make_unique<koravent::embedding::EmbedderHost>();
        QObject::connect(
            &host_->textures(), &koravent::embedding::HostTextureRegistry::textureUnregistered,
            [](qint64 id) { workerEvents().push_back("texture" + std::to_string(id) + ".unregistered"); });
        // Fails with capturerError_ as its text while failCapturer_ is set. The text is empty
        // until a test fills it.
        factory_.capturer = [this](void* handle, std::string& errorText) -> std::unique_ptr<ScreenCapturer> {
            workerEvents().push_back("capturer.create " + handleText(handle));
            if (failCapturer_) {
                errorText = capturerError_;
                return nullptr;
            }
            return std::make_unique<RecordingWorker<ScreenCapturer>>("capturer");
        };
        factory_.injector = [](void* handle, std::string&) -> std::unique_ptr<InputInjector> {
            workerEvents().push_back("injector.create " + handleText(handle));
            return std::make_unique<RecordingWorker<InputInjector>>("injector");
        };
        factory_.audioSender = [](void* handle, std::string&) -> std::unique_ptr<AudioSender> {
            workerEvents().push_back("sender.create " + handleText(handle));
            return std::make_unique<RecordingWorker<AudioSender>>("sender");
        };
        factory_.audioPlayer = [](void* handle, std::string&) -> std::unique_ptr<AudioPlayer> {
            workerEvents().push_back("player.create " + handleText(handle));
            return std::make_unique<RecordingWorker<AudioPlayer>>("player");
        };
        // Fails with empty text while failRenderer_ is set. Otherwise it builds a renderer
        // reporting rendererWidth_ × 720.
        factory_.renderer =
            [this](koravent::embedding::TextureRegistrar* registrar, void*,
                   std::string& errorText) -> std::unique_ptr<koravent::media::RemoteRenderer> {
            if (failRenderer_) {
                errorText = "";
                return nullptr;
            }
            return std::make_unique<RecordingRenderer>(registrar, rendererWidth_, 720);
        };
    }
    // Destroying the host destroys the plugin and every worker it still holds.
    void TearDown() override { host_.reset(); }

    void registerPlugin() {
        koravent::media::KoraventMediaPlugin::RegisterWithRegistrar(
            koravent::embedding::PluginRegistrarManager::instance().getRegistrar(
                host_->createRegistrar().ref()),
            factory_);
    }

    // Builds the argument map that every start and create call expects.
    static EncodableValue handle(int64_t value) {
        return argumentMap({{"handleAddress", EncodableValue(value)}});
    }

    std::unique_ptr<koravent::embedding::EmbedderHost> host_;
    koravent::media::WorkerFactory factory_;
    bool failCapturer_ = false;
    std::string capturerError_;
    bool failRenderer_ = false;
    uint32_t rendererWidth_ = 1280;
};

using Events = std::vector<std::string>;

} // namespace

// On start, the capturer is created first, but the injector is created and started before the
// capturer is started, and the sender comes last. A second start stops and destroys the old set in
// the order injector, capturer, sender before building anything new. Stop uses that same order.
TEST_F(PluginLifecycle, SecondStartReplacesTheFirstSet) {
    registerPlugin();
    expectSuccess(call("startHostCapture", handle(1)), EncodableValue(true));
    EXPECT_EQ(workerEvents(), (Events{"capturer.create 1", "injector.create 1", "injector.start",
                                      "capturer.start", "sender.create 1", "sender.start"}));
    workerEvents().clear();
    expectSuccess(call("startHostCapture", handle(2)), EncodableValue(true));
    EXPECT_EQ(workerEvents(),
              (Events{"injector.stop", "injector.destroy", "capturer.stop", "capturer.destroy", "sender.stop",
                      "sender.destroy", "capturer.create 2", "injector.create 2", "injector.start",
                      "capturer.start", "sender.create 2", "sender.start"}));
    workerEvents().clear();
    expectSuccess(call("stopHostCapture"), EncodableValue());
    EXPECT_EQ(workerEvents(), (Events{"injector.stop", "injector.destroy", "capturer.stop",
                                      "capturer.destroy", "sender.stop", "sender.destroy"}));
}

// A call without a handle is rejected before the running set is touched.
TEST_F(PluginLifecycle, StartWithoutHandleLeavesTheRunningSet) {
    registerPlugin();
    expectSuccess(call("startHostCapture", handle(1)), EncodableValue(true));
    workerEvents().clear();
    expectError(call("startHostCapture"), "bad_args", "handleAddress gerekli");
    EXPECT_TRUE(workerEvents().empty());
}

// The old set is torn down before the new capturer is tried. When it fails, the injector and
// sender are never created. Empty error text falls back to a default message, while custom text
// passes through.
TEST_F(PluginLifecycle, FailedCapturerStopsTheOldSetAndStartsNothing) {
    registerPlugin();
    expectSuccess(call("startHostCapture", handle(1)), EncodableValue(true));
    workerEvents().clear();
    failCapturer_ = true;
    expectError(call("startHostCapture", handle(3)), "ffi", "capture kurulamadı");
    EXPECT_EQ(workerEvents(),
              (Events{"injector.stop", "injector.destroy", "capturer.stop", "capturer.destroy", "sender.stop",
                      "sender.destroy", "capturer.create 3"}));
    capturerError_ = "özel hata";
    expectError(call("startHostCapture", handle(3)), "ffi", "özel hata");
}

// The old player is stopped and destroyed before the new one is created.
TEST_F(PluginLifecycle, AudioPlaybackReplacesThePlayer) {
    registerPlugin();
    expectSuccess(call("startAudioPlayback", handle(4)), EncodableValue(true));
    expectSuccess(call("startAudioPlayback", handle(5)), EncodableValue(true));
    expectSuccess(call("stopAudioPlayback"), EncodableValue());
    EXPECT_EQ(workerEvents(), (Events{"player.create 4", "player.start", "player.stop", "player.destroy",
                                      "player.create 5", "player.start", "player.stop", "player.destroy"}));
}

// The size comes back as a list of two int64 values. drainEvents lets the queued unregistration
// run, after which the renderer stops, its texture leaves the host, and only then is it destroyed.
// A width of 0 makes the size reply null.
TEST_F(PluginLifecycle, SurfaceSizeAndRelease) {
    registerPlugin();
    const Reply created = call("createRemoteSurface", handle(6));
    ASSERT_EQ(created.kind, Reply::Kind::Success);
    const int64_t id = *created.value.getIf<int64_t>();
    expectSuccess(call("getRemoteSurfaceSize", argumentMap({{"textureId", EncodableValue(id)}})),
                  EncodableValue(EncodableList{EncodableValue(int64_t{1280}), EncodableValue(int64_t{720})}));
    expectSuccess(call("disposeRemoteSurface", argumentMap({{"textureId", EncodableValue(id)}})),
                  EncodableValue());
    drainEvents();
    const std::string name = "renderer" + std::to_string(id);
    const std::string texture = "texture" + std::to_string(id);
    // The renderer lives until the texture is gone from the host.
    EXPECT_EQ(workerEvents(), (Events{name + ".stop", texture + ".unregistered", name + ".destroy"}));

    rendererWidth_ = 0;
    const Reply empty = call("createRemoteSurface", handle(6));
    expectSuccess(call("getRemoteSurfaceSize", argumentMap({{"textureId", empty.value}})), EncodableValue());
}

// Empty error text from the renderer factory becomes the default message under the renderer code.
TEST_F(PluginLifecycle, RendererFailureWithoutText) {
    registerPlugin();
    failRenderer_ = true;
    expectError(call("createRemoteSurface", handle(6)), "renderer", "uzak yüzey kurulamadı");
}

// Host teardown stops the capture set first, then the player, then the renderers. Both renderers
// are stopped before either is destroyed, each in creation order.
TEST_F(PluginLifecycle, TeardownOrder) {
    registerPlugin();
    expectSuccess(call("startHostCapture", handle(1)), EncodableValue(true));
    expectSuccess(call("startAudioPlayback", handle(1)), EncodableValue(true));
    const int64_t first = *call("createRemoteSurface", handle(1)).value.getIf<int64_t>();
    const int64_t second = *call("createRemoteSurface", handle(1)).value.getIf<int64_t>();
    workerEvents().clear();
    host_.reset();
    const std::string a = "renderer" + std::to_string(first);
    const std::string b = "renderer" + std::to_string(second);
    EXPECT_EQ(workerEvents(),
              (Events{"injector.stop", "injector.destroy", "capturer.stop", "capturer.destroy", "sender.stop",
                      "sender.destroy", "player.stop", "player.destroy", a + ".stop", b + ".stop",
                      a + ".destroy", b + ".destroy"}));
}
