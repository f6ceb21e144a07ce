// Viewer video end to end on one machine: the host capturer on a private Xvfb, the real core over
// loopback, and the viewer's renderer from its factory; the published RGBA picture against the screen.
#include "koravent_ffi.h"
#include "loopback_transports.h"
#include "recording_texture_host.h"
#include "test_h264_stream.h"
#include "workers/remote_renderer.h"
#include "workers/screen_capturer.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>

namespace {

using namespace std::chrono_literals;
using koravent::media::RemoteRenderer;
using koravent::media::ScreenCapturer;
using viewer_test::Colour;
using viewer_test::CopiedPicture;
using viewer_test::LoopbackTransports;
using viewer_test::RecordingTextureHost;

// Slow waves: smooth enough for a screen codec to keep, different for every phase.
Colour waves(uint32_t x, uint32_t y, double phase) {
    // Each channel is 128 plus 90 times a sine or cosine, so it stays within 38..218 and never
    // clips before the cast truncates. At x = 0, y = 0, phase 0 the colour is {128, 218, 128}.
    const double tau = 2 * std::numbers::pi;
    // Red runs two periods across 1920 columns, green 1.5 periods down 1080 rows and blue two
    // periods every 3000 of x + y, with blue moving at twice the phase.
    return {static_cast<uint8_t>(128 + 90 * std::sin(tau * 2 * x / 1920.0 + phase)),
            static_cast<uint8_t>(128 + 90 * std::cos(tau * 1.5 * y / 1080.0 + phase)),
            static_cast<uint8_t>(128 + 90 * std::sin(tau * 2 * (x + y) / 3000.0 + 2 * phase))};
}

// Packs the same colour as an opaque 0xAARRGGBB value for painting the X screen, so {128, 218,
// 128} becomes 0xFF80DA80.
video_test::Pattern screenPattern(double phase) {
    return [=](uint32_t x, uint32_t y) {
        const Colour c = waves(x, y, phase);
        return 0xFF000000U | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    };
}

// The unpacked colour, for comparing with the viewer's RGBA copy.
viewer_test::Pattern viewerPattern(double phase) {
    return [=](uint32_t x, uint32_t y) {
        return waves(x, y, phase);
    };
}

TEST(RemoteVideoEndToEnd, PublishedPictureMatchesTheHostScreenAndFollowsAChange) {
    video_test::XvfbServer xvfb("1920x1080x24");
    ASSERT_TRUE(xvfb.isRunning()) << "Xvfb could not start";
    // DISPLAY is set before any capturer exists, so X connections this process opens without a
    // display name reach the private server.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    video_test::XPainter painter(xvfb.display());
    ASSERT_TRUE(painter.isConnected());
    painter.movePointer(1919, 1079);
    painter.paint(0, 0, 1920, 1080, screenPattern(0));

    LoopbackTransports transports;
    ASSERT_TRUE(transports.isReady()) << "the core pair did not connect over loopback";
    // The viewer announces 1920 as its largest side and 8 Mbit/s. The wait polls the host end for
    // up to 3 s, so those caps have crossed loopback before the renderer and capturer start.
    koravent_transport_send_viewer_caps(transports.viewer(), 1920, 8'000'000);
    uint32_t dimension = 0, bitrate = 0;
    ASSERT_TRUE(LoopbackTransports::waitFor(
        [&] { return koravent_transport_peek_viewer_caps(transports.host(), &dimension, &bitrate) == 1; },
        3s));

    RecordingTextureHost textures;
    std::string errorText;
    std::shared_ptr<RemoteRenderer> renderer =
        RemoteRenderer::create(textures.registrar(), transports.viewer(), errorText);
    ASSERT_TRUE(renderer) << errorText;
    auto capturer = ScreenCapturer::create(transports.host(), errorText);
    ASSERT_TRUE(capturer) << errorText;
    capturer->start();

    // Holds the last PSNR measured, so a failed wait and the printouts can report it.
    double quality = 0;
    const auto matches = [&](double phase) {
        CopiedPicture picture;
        // A failed copy, or any size other than 1920 × 1080, counts as no match, and waitFor keeps
        // polling until its time runs out.
        if (!textures.copy(picture) || picture.width != 1920 || picture.height != 1080) {
            return false;
        }
        // The pointer sits in the bottom-right corner; a few pixels of it cost little PSNR.
        quality = viewer_test::psnrRgba(picture.rgba.data(), 1920, 1080, viewerPattern(phase));
        // In psnrRgba, 32 dB corresponds to a mean squared error of about 41 per channel, roughly
        // 6 levels RMS.
        return quality >= 32;
    };
    EXPECT_TRUE(LoopbackTransports::waitFor([&] { return matches(0); }, 8s)) << "PSNR " << quality;
    std::cout << "first picture PSNR " << quality << " dB\n";
    EXPECT_EQ(renderer->publishedWidth(), 1920U);
    EXPECT_EQ(renderer->publishedHeight(), 1080U);

    // Phase 2.0 shifts all three channels, so the second wait checks that the published picture
    // follows the screen.
    painter.paint(0, 0, 1920, 1080, screenPattern(2.0));
    EXPECT_TRUE(LoopbackTransports::waitFor([&] { return matches(2.0); }, 5s)) << "PSNR " << quality;
    std::cout << "changed picture PSNR " << quality << " dB\n";

    // Capture and rendering stop first. The unregister completion holds its own copy of the
    // renderer pointer, so the renderer lives until the completion runs and drops it, whatever the
    // reset below does.
    capturer->stop();
    renderer->stop();
    textures.registrar()->unregisterTexture(renderer->textureId(),
                                            [held = renderer]() mutable { held.reset(); });
    renderer.reset();
    EXPECT_FALSE(textures.isRegistered());
}

} // namespace
