// Viewer video figures at 1920x1080:
//  1. decode + convert time per frame (median, p95) on scrolling text-like content made by libx264;
//  2. glass-to-glass latency on loopback: a marker on the host's Xvfb display changes -> the viewer's
//     published RGBA picture shows it (host capturer, real core, renderer), median and p95;
//  3. the same marker through ffmpeg's own x11grab -> libx264 -> h264 decode, as the floor, and our
//     figure as a ratio to it.
#include "ffmpeg_reference.h"
#include "ffmpeg_remote_renderer.h"
#include "h264_picture_decoder.h"
#include "koravent_ffi.h"
#include "loopback_transports.h"
#include "marker_texture_host.h"
#include "test_h264_stream.h"
#include "workers/remote_renderer.h"
#include "workers/screen_capturer.h"
#include "xvfb_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// The marker is a 64x64 square at (64, 64). The samplers read its centre pixel, (96, 96).
constexpr uint32_t kMarkerLeft = 64;
constexpr uint32_t kMarkerTop = 64;
constexpr uint32_t kMarkerSize = 64;
constexpr int kTrials = 40;

// Nearest-rank percentile on a sorted copy, so the caller's order is left alone. With 40 values,
// share 0.95 gives ceil(38)-1 = index 37 and share 0.5 gives index 19. An empty input gives 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Light page with dark "text" lines that scroll by scroll rows.
viewer_test::Colour page(uint32_t x, uint32_t y, uint32_t scroll) {
    const uint32_t row = y + scroll;
    // Rows repeat every 24. Rows 6..17 of each band are text lines, so y=10 with scroll 0 lies on
    // a line while y=20 does not.
    const bool isLine = (row % 24) >= 6 && (row % 24) < 18;
    // Ink appears only for x from 41 to 1799, in a pattern that shifts from line to line.
    const bool isInk = isLine && ((x * 7 + (row / 24) * 13) % 23) < 14 && x > 40 && x < 1800;
    return isInk ? viewer_test::Colour{30, 30, 40} : viewer_test::Colour{245, 245, 240};
}

void benchDecodeAndConvert() {
    viewer_test::TestH264Stream stream(kWidth, kHeight);
    std::vector<viewer_test::AccessUnit> units;
    // There are 120 frames, each scrolled 8 rows further. Frames 0 and 60 are encoded as key
    // frames.
    for (uint32_t i = 0; i < 120; ++i) {
        units.push_back(
            stream.encode([i](uint32_t x, uint32_t y) { return page(x, y, i * 8); }, i % 60 == 0));
    }
    auto decoder = koravent::media::H264PictureDecoder::create();
    std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
    std::vector<double> total, convert;
    for (const auto& unit : units) {
        const auto started = Clock::now();
        // If decode delivers no picture for a unit, converting stays zero and that frame records a
        // conversion time of 0.
        Clock::duration converting{};
        decoder->decode(unit.bytes.data(), unit.bytes.size(),
                        [&](const koravent::media::DecodedYuv& planes, uint32_t width, uint32_t height) {
                            const auto convertStart = Clock::now();
                            koravent::media::convertYuv420ToRgba(planes, width, height, rgba.data());
                            converting = Clock::now() - convertStart;
                        });
        // The total includes the conversion time measured inside the callback.
        total.push_back(ms(Clock::now() - started));
        convert.push_back(ms(converting));
    }
    // Frame 60 is a key frame of the running decoder (frame 0 also pays the decoder's set-up).
    std::printf("decode+convert per 1080p frame (scrolling text, %zu frames): median %.2f ms, p95 %.2f ms; "
                "key frame %.2f ms (%zu KB); convert alone: median %.2f ms\n",
                total.size(), percentile(total, 0.5), percentile(total, 0.95), total[60],
                units[60].bytes.size() / 1024, percentile(convert, 0.5));
}

video_test::Pattern screen(bool isMarkerWhite) {
    return [=](uint32_t x, uint32_t y) -> uint32_t {
        if (x >= kMarkerLeft && x < kMarkerLeft + kMarkerSize && y >= kMarkerTop &&
            y < kMarkerTop + kMarkerSize) {
            // Pixels are packed as 0xAARRGGBB with alpha always 0xFF, matching the packing of the
            // page colours below.
            return isMarkerWhite ? 0xFFFFFFFFU : 0xFF000000U;
        }
        const viewer_test::Colour c = page(x, y, 0);
        return 0xFF000000U | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    };
}

// Toggles the marker kTrials times and waits for each change; seen(when) reports the arrival.
template <typename Seen, typename Expect>
std::vector<double> runTrials(video_test::XPainter& painter, Expect expect, Seen seen) {
    std::vector<double> latencies;
    // The fixed seed gives both benchOurs and benchReference the same delay sequence, 40 to 79 ms
    // per trial.
    std::mt19937 random(5);
    bool isWhite = false;
    for (int trial = 0; trial < kTrials; ++trial) {
        isWhite = !isWhite;
        // Random phase against the capture cadence.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 40));
        // The run is armed before painting. A picture that arrives while not waiting is never
        // recorded, so arming afterwards could lose a fast arrival.
        expect(isWhite);
        painter.paint(kMarkerLeft, kMarkerTop, kMarkerSize, kMarkerSize,
                      [=](uint32_t, uint32_t) { return isWhite ? 0xFFFFFFFFU : 0xFF000000U; });
        // The change time is taken after paint returns. A notice stamped before that gives a
        // negative difference, which is clamped to 0.
        const auto changed = Clock::now();
        Clock::time_point when;
        const auto deadline = changed + 1s;
        // Each trial waits at most 1 s. Misses are left out of the latencies and show up in
        // print's "of kTrials" count.
        while (!seen(when) && Clock::now() < deadline) {
            std::this_thread::sleep_for(200us);
        }
        // Checking once more catches an arrival that lands right at the deadline.
        if (seen(when)) {
            latencies.push_back(std::max(0.0, ms(when - changed)));
        }
    }
    return latencies;
}

std::vector<double> benchOurs(video_test::XPainter& painter) {
    viewer_test::LoopbackTransports transports;
    if (!transports.isReady()) {
        std::printf("glass-to-glass: the core pair did not connect\n");
        return {};
    }
    // The viewer offers a largest dimension of 1920 and 8,000,000 bit/s. The result of waitFor is
    // ignored, so the run goes on even if the host never sees the caps within 3 s.
    koravent_transport_send_viewer_caps(transports.viewer(), kWidth, 8'000'000);
    uint32_t dimension = 0, bitrate = 0;
    viewer_test::LoopbackTransports::waitFor(
        [&] { return koravent_transport_peek_viewer_caps(transports.host(), &dimension, &bitrate) == 1; },
        3s);
    MarkerTextureHost textures(kMarkerLeft + kMarkerSize / 2, kMarkerTop + kMarkerSize / 2);
    std::string errorText;
    std::shared_ptr<koravent::media::RemoteRenderer> renderer =
        koravent::media::RemoteRenderer::create(textures.registrar(), transports.viewer(), errorText);
    auto capturer = koravent::media::ScreenCapturer::create(transports.host(), errorText);
    if (!renderer || !capturer) {
        std::printf("glass-to-glass: %s\n", errorText.c_str());
        return {};
    }
    capturer->start();
    // This waits for a published picture at full width, then lets the pipeline settle for 300 ms
    // before the first trial.
    viewer_test::LoopbackTransports::waitFor([&] { return renderer->publishedWidth() == kWidth; }, 5s);
    std::this_thread::sleep_for(300ms);
    auto latencies = runTrials(
        painter, [&](bool isWhite) { textures.expect(isWhite); },
        [&](Clock::time_point& when) { return textures.seenAt(when); });
    capturer->stop();
    renderer->stop();
    textures.registrar()->unregisterTexture(renderer->textureId(),
                                            [held = renderer]() mutable { held.reset(); });
    return latencies;
}

std::vector<double> benchReference(video_test::XPainter& painter, const std::string& display) {
    FfmpegReference reference(kMarkerLeft + kMarkerSize / 2, kMarkerTop + kMarkerSize / 2);
    if (!reference.start(display, kWidth, kHeight)) {
        std::printf("reference: ffmpeg could not start\n");
        return {};
    }
    // The reference must have decoded more than 10 pictures, within 10 s, before trials start. The
    // outcome of this wait is not checked.
    viewer_test::LoopbackTransports::waitFor([&] { return reference.pictures() > 10; }, 10s);
    auto latencies = runTrials(
        painter, [&](bool isWhite) { reference.expect(isWhite); },
        [&](Clock::time_point& when) { return reference.seenAt(when); });
    reference.stop();
    return latencies;
}

void print(const char* name, const std::vector<double>& latencies) {
    std::printf("%s: median %.1f ms, p95 %.1f ms (%zu of %d changes seen)\n", name,
                percentile(latencies, 0.5), percentile(latencies, 0.95), latencies.size(), kTrials);
}

} // namespace

int main() {
    benchDecodeAndConvert();

    video_test::XvfbServer xvfb("1920x1080x24");
    if (!xvfb.isRunning()) {
        std::printf("glass-to-glass: Xvfb could not start\n");
        return 1;
    }
    // The last argument overwrites any DISPLAY already set, so X clients created later in this
    // process default to the Xvfb display.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    video_test::XPainter painter(xvfb.display());
    // The pointer goes to the last pixel, far from the marker at 64..127.
    painter.movePointer(1919, 1079);
    // The first screen has a black marker, so the first trial's switch to white is a real change.
    painter.paint(0, 0, kWidth, kHeight, screen(false));

    const auto ours = benchOurs(painter);
    print("glass-to-glass (capturer -> core on loopback -> renderer, published RGBA)", ours);
    const auto reference = benchReference(painter, xvfb.display());
    print("reference floor (ffmpeg x11grab -> libx264 -> h264 decode)", reference);
    // This guard avoids dividing by zero. The p95 divisor needs no separate check, because p95 is
    // at least the median of the same sorted values.
    if (!ours.empty() && !reference.empty() && percentile(reference, 0.5) > 0) {
        std::printf("ratio to the reference: median %.2f, p95 %.2f\n",
                    percentile(ours, 0.5) / percentile(reference, 0.5),
                    percentile(ours, 0.95) / percentile(reference, 0.95));
    }
    return 0;
}
