// The remote surface calls end to end: KoraventMedia -> the real plugin library -> its renderer on the
// real core (a loopback pair in this process), with libx264 frames pushed by the host side.
#include "channel_client.h"
#include "hosted_plugin.h"
#include "koravent_ffi.h"
#include "koravent_media.h"
#include "loopback_transports.h"
#include "test_h264_stream.h"

#include <QImage>

using namespace testing_support;

namespace {

template <typename T> T value(QFuture<T> future) {
    EXPECT_TRUE(waitFor(future));
    return future.result();
}

// Runs the event loop until condition holds (at most timeoutMs).
bool spinUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

viewer_test::Colour tiles(uint32_t x, uint32_t y) {
    return ((x / 16 + y / 16) % 2) == 0 ? viewer_test::Colour{220, 60, 40} : viewer_test::Colour{30, 90, 200};
}

class RemoteSurfaceChannel : public HostedPluginTest {};

TEST_F(RemoteSurfaceChannel, SizeAppearsWithTheFirstPictureAndDisposeUnregisters) {
    viewer_test::LoopbackTransports transports;
    ASSERT_TRUE(transports.isReady()) << "the core pair did not connect over loopback";
    const auto handle = static_cast<qint64>(reinterpret_cast<intptr_t>(transports.viewer()));

    const qint64 textureId = value(KoraventMedia::createRemoteSurface(handle));
    EXPECT_GT(textureId, 0);
    EXPECT_TRUE(host_->textures().isRegistered(textureId));
    EXPECT_FALSE(value(KoraventMedia::getRemoteSurfaceSize(textureId)).has_value());

    viewer_test::TestH264Stream stream(640, 360);
    const auto unit = stream.encode(&tiles, true);
    ASSERT_EQ(koravent_transport_push_frame(transports.host(), unit.bytes.data(), unit.bytes.size(), true),
              1);
    std::optional<QSizeF> size;
    EXPECT_TRUE(spinUntil(
        [&] {
            size = value(KoraventMedia::getRemoteSurfaceSize(textureId));
            return size.has_value();
        },
        5000));
    EXPECT_EQ(size.value_or(QSizeF()), QSizeF(640, 360));

    // The picture the app's texture item would draw.
    uint64_t generation = 0;
    QImage picture;
    EXPECT_EQ(host_->textures().copyLatest(textureId, generation, picture),
              koravent::embedding::HostTextureRegistry::CopyResult::Copied);
    ASSERT_EQ(picture.size(), QSize(640, 360));
    const QRgb pixel = picture.pixel(8, 8);
    EXPECT_NEAR(qRed(pixel), 220, 8);
    EXPECT_NEAR(qGreen(pixel), 60, 8);
    EXPECT_NEAR(qBlue(pixel), 40, 8);

    EXPECT_TRUE(waitFor(KoraventMedia::disposeRemoteSurface(textureId)));
    drainEvents();
    EXPECT_FALSE(host_->textures().isRegistered(textureId));
    EXPECT_FALSE(value(KoraventMedia::getRemoteSurfaceSize(textureId)).has_value());
    // A second dispose of the same id is harmless.
    EXPECT_TRUE(waitFor(KoraventMedia::disposeRemoteSurface(textureId)));
}

TEST_F(RemoteSurfaceChannel, ZeroHandleIsRefused) {
    const Reply reply =
        call("createRemoteSurface", argumentMap({{"handleAddress", EncodableValue(int64_t{0})}}));
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_EQ(reply.code, "bad_args");
    EXPECT_EQ(reply.message, "handleAddress gerekli");
}

} // namespace
