// The host capturer end to end: a private Xvfb, the real core over loopback, and the viewer's frames
// decoded with FFmpeg and compared with what was drawn on the screen.
#include "koravent_ffi.h"
#include "video_viewer.h"
#include "workers/screen_capturer.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>

using namespace video_test;
using namespace std::chrono_literals;
using koravent::media::ScreenCapturer;

namespace {

uint32_t bgra(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000U | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// A smooth picture (sums of slow waves), so that a scaled copy can be compared with the same function.
void waves(double x, double y, double width, double height, double phase, uint8_t* rgb) {
    const double tau = 2 * std::numbers::pi;
    rgb[0] = static_cast<uint8_t>(128 + 90 * std::sin(tau * 2 * x / width + phase));
    rgb[1] = static_cast<uint8_t>(128 + 90 * std::cos(tau * 1.5 * y / height + phase));
    rgb[2] = static_cast<uint8_t>(128 + 90 * std::sin(tau * 2 * (x + y) / (width + height) + 2 * phase));
}

Pattern wavePattern(uint32_t width, uint32_t height, double phase) {
    return [=](uint32_t x, uint32_t y) {
        uint8_t rgb[3];
        waves(x, y, width, height, phase, rgb);
        return bgra(rgb[0], rgb[1], rgb[2]);
    };
}

// The waves as they should look at the decoded size.
std::function<void(uint32_t, uint32_t, uint8_t*)> scaledWaves(uint32_t width, uint32_t height,
                                                              const RgbPicture& p, double phase) {
    return [=](uint32_t x, uint32_t y, uint8_t* rgb) {
        const double sx = (x + 0.5) * width / p.width - 0.5;
        const double sy = (y + 0.5) * height / p.height - 0.5;
        waves(sx, sy, width, height, phase, rgb);
    };
}

bool near(const uint8_t* got, int r, int g, int b, int tolerance) {
    return std::abs(got[0] - r) <= tolerance && std::abs(got[1] - g) <= tolerance &&
           std::abs(got[2] - b) <= tolerance;
}

std::string rgbText(const uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

class HostVideo : public ::testing::Test {
protected:
    void startDisplay(const std::string& screen, XvfbServer::Number number = XvfbServer::Number::AnyFree) {
        xvfb_ = std::make_unique<XvfbServer>(screen, number);
        ASSERT_TRUE(xvfb_->isRunning()) << "Xvfb could not start";
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        painter_ = std::make_unique<XPainter>(xvfb_->display());
        ASSERT_TRUE(painter_->isConnected());
        viewer_ = std::make_unique<VideoViewer>();
        ASSERT_TRUE(viewer_->isReady()) << "the core pair did not connect over loopback";
    }

    void startCapture() {
        std::string errorText;
        capturer_ = ScreenCapturer::create(viewer_->host(), errorText);
        ASSERT_TRUE(capturer_) << errorText;
        capturer_->start();
    }

    void sendCaps(uint32_t dimension, uint32_t bitrate) {
        koravent_transport_send_viewer_caps(viewer_->viewer(), dimension, bitrate);
        uint32_t d = 0, b = 0;
        ASSERT_TRUE(viewer_->waitFor(
            [&] {
                return koravent_transport_peek_viewer_caps(viewer_->host(), &d, &b) == 1 && d == dimension;
            },
            3s));
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XPainter> painter_;
    std::unique_ptr<VideoViewer> viewer_;
    std::unique_ptr<ScreenCapturer> capturer_;
};

TEST_F(HostVideo, PatternDecodesAtTheCapsSizeAndFollowsAChange) {
    startDisplay("1920x1080x24");
    painter_->movePointer(1919, 1079);
    painter_->paint(0, 0, 1920, 1080, wavePattern(1920, 1080, 0));
    sendCaps(960, 8'000'000);
    startCapture();
    double quality = 0;
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) {
            quality = p.width == 960 && p.height == 540 ? psnr(p, scaledWaves(1920, 1080, p, 0)) : 0;
            return quality >= 32;
        },
        6s))
        << "PSNR " << quality << " size " << viewer_->latest().width << "x" << viewer_->latest().height;
    std::cout << "first pattern PSNR " << quality << " dB\n";

    painter_->paint(0, 0, 1920, 1080, wavePattern(1920, 1080, 2.0));
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) {
            quality = psnr(p, scaledWaves(1920, 1080, p, 2.0));
            return quality >= 32;
        },
        4s))
        << "PSNR after the change " << quality;
    std::cout << "changed pattern PSNR " << quality << " dB\n";
    EXPECT_LT(psnr(viewer_->latest(), scaledWaves(1920, 1080, viewer_->latest(), 0)), 25);
    EXPECT_EQ(viewer_->decodeErrors(), 0);
}

TEST_F(HostVideo, RedGreenBlueAndGreyPatchesComeBackWithinTwo) {
    startDisplay("640x480x24");
    painter_->movePointer(639, 479);
    painter_->paint(0, 0, 640, 480, [](uint32_t x, uint32_t y) {
        if (y < 240) {
            return x < 320 ? bgra(255, 0, 0) : bgra(0, 255, 0);
        }
        return x < 320 ? bgra(0, 0, 255) : bgra(128, 128, 128);
    });
    sendCaps(640, 8'000'000);
    startCapture();
    std::string seen;
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) {
            if (p.width != 640 || p.height != 480) {
                return false;
            }
            seen = rgbText(p.at(160, 120)) + " " + rgbText(p.at(480, 120)) + " " + rgbText(p.at(160, 360)) +
                   " " + rgbText(p.at(480, 360));
            return near(p.at(160, 120), 255, 0, 0, 2) && near(p.at(480, 120), 0, 255, 0, 2) &&
                   near(p.at(160, 360), 0, 0, 255, 2) && near(p.at(480, 360), 128, 128, 128, 2);
        },
        5s))
        << "decoded red, green, blue, grey: " << seen;
}

TEST_F(HostVideo, PointerIsDrawnAtItsHotspotCorrectedPlace) {
    startDisplay("640x480x24");
    painter_->paint(0, 0, 640, 480, [](uint32_t, uint32_t) { return bgra(255, 255, 255); });
    painter_->setSquarePointer(16, 5, 7);
    painter_->movePointer(300, 200);
    sendCaps(640, 8'000'000);
    startCapture();
    // The square covers x 295..310, y 193..208.
    auto squareAt = [](const RgbPicture& p, uint32_t left, uint32_t top) {
        return p.width == 640 && near(p.at(left + 1, top + 1), 0, 0, 0, 40) &&
               near(p.at(left + 14, top + 14), 0, 0, 0, 40) &&
               near(p.at(left - 3, top + 8), 255, 255, 255, 40) &&
               near(p.at(left + 19, top + 8), 255, 255, 255, 40) &&
               near(p.at(left + 8, top - 3), 255, 255, 255, 40) &&
               near(p.at(left + 8, top + 19), 255, 255, 255, 40);
    };
    EXPECT_TRUE(viewer_->waitForPicture([&](const RgbPicture& p) { return squareAt(p, 295, 193); }, 5s));
    // Pointer-only motion re-sends the picture with the pointer at its new place.
    painter_->movePointer(100, 400);
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) { return squareAt(p, 95, 393) && near(p.at(300, 200), 255, 255, 255, 40); },
        3s));
}

TEST_F(HostVideo, StillScreenRepeatsEvery500MsWithKeyframesEverySecondAndOnRequest) {
    startDisplay("640x480x24");
    painter_->movePointer(639, 479);
    painter_->paint(0, 0, 640, 480, wavePattern(640, 480, 1.0));
    sendCaps(640, 4'000'000);
    startCapture();
    ASSERT_TRUE(viewer_->waitFor([&] { return !viewer_->frames().empty(); }, 5s));
    std::this_thread::sleep_for(3100ms);
    auto frames = viewer_->frames();
    ASSERT_GE(frames.size(), 2U);
    EXPECT_TRUE(frames.front().isKeyframe && frames.front().hasParameterSets);
    // Only repeats from here on: about one every 500 ms, a key frame at least every second.
    size_t repeats = 0;
    auto lastKey = frames.front().arrival;
    for (size_t i = 1; i < frames.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(frames[i].arrival - frames[i - 1].arrival);
        if (frames[i].arrival - frames.front().arrival > 600ms) {
            ++repeats;
            EXPECT_GE(gap.count(), 380) << "frame " << i;
            EXPECT_LE(gap.count(), 700) << "frame " << i;
        }
        EXPECT_EQ(frames[i].isKeyframe, frames[i].hasParameterSets) << "frame " << i;
        if (frames[i].isKeyframe) {
            EXPECT_LE(
                std::chrono::duration_cast<std::chrono::milliseconds>(frames[i].arrival - lastKey).count(),
                1150);
            lastKey = frames[i].arrival;
        }
    }
    EXPECT_GE(repeats, 4U);
    EXPECT_LE(repeats, 7U);

    // Right after a periodic key frame the next repeat would be a delta frame; a request makes it a key
    // frame.
    size_t seen = viewer_->frames().size();
    ASSERT_TRUE(viewer_->waitFor(
        [&] {
            const auto now = viewer_->frames();
            const bool isKey = now.size() > seen && now.back().isKeyframe;
            seen = now.size();
            return isKey;
        },
        3s));
    koravent_transport_request_keyframe(viewer_->viewer());
    ASSERT_TRUE(viewer_->waitFor([&] { return viewer_->frames().size() > seen; }, 2s));
    const auto next = viewer_->frames()[seen];
    EXPECT_TRUE(next.isKeyframe && next.hasParameterSets);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(next.arrival -
                                                                    viewer_->frames()[seen - 1].arrival)
                  .count(),
              800);
}

// Standard error into a file while alive.
class StderrCapture {
public:
    StderrCapture() : path_("/tmp/koravent_video_test_" + std::to_string(getpid()) + ".log") {
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::remove(path_.c_str());
    }
    std::string text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(HostVideo, LowReceiverRateLowersTheBitrate) {
    startDisplay("640x480x24");
    painter_->movePointer(639, 479);
    sendCaps(640, 4'000'000);
    StderrCapture log;
    startCapture();
    std::mt19937 random(7);
    const auto deadline = std::chrono::steady_clock::now() + 9s;
    bool isLowered = false;
    while (!isLowered && std::chrono::steady_clock::now() < deadline) {
        // Noise keeps the encoder at its target; the viewer says it gets only 100 kbit/s.
        painter_->paint(0, 0, 640, 480, [&](uint32_t, uint32_t) { return random() | 0xFF000000U; });
        koravent_transport_send_receiver_rate(viewer_->viewer(), 100);
        std::this_thread::sleep_for(40ms);
        isLowered = log.text().find("-> bitrate=3000kbps (tavan 4000)") != std::string::npos;
    }
    const std::string text = log.text();
    EXPECT_TRUE(isLowered) << text;
    EXPECT_NE(text.find("koravent: izleyici caps max_dim=640 bitrate=4000000"), std::string::npos) << text;
}

TEST_F(HostVideo, TwoMonitorsAreCountedAndMonitorOneCanBeSelected) {
    startDisplay("3840x1080x24");
    ASSERT_EQ(xvfb_->run("xrandr --setmonitor M0 1920/508x1080/286+0+0 screen"), 0);
    ASSERT_EQ(xvfb_->run("xrandr --setmonitor M1 1920/508x1080/286+1920+0 none"), 0);
    painter_->movePointer(3839, 1079);
    painter_->paint(0, 0, 3840, 1080,
                    [](uint32_t x, uint32_t) { return x < 1920 ? bgra(220, 20, 20) : bgra(20, 20, 220); });
    sendCaps(960, 4'000'000);
    startCapture();
    ASSERT_TRUE(
        viewer_->waitFor([&] { return koravent_transport_peek_monitor_count(viewer_->viewer()) == 2; }, 4s));
    auto centreIs = [](const RgbPicture& p, int r, int b) {
        return p.width == 960 && p.height == 540 && near(p.at(480, 270), r, 20, b, 12) &&
               near(p.at(10, 10), r, 20, b, 12);
    };
    EXPECT_TRUE(viewer_->waitForPicture([&](const RgbPicture& p) { return centreIs(p, 220, 20); }, 5s));
    koravent_transport_send_select_monitor(viewer_->viewer(), 1);
    EXPECT_TRUE(viewer_->waitForPicture([&](const RgbPicture& p) { return centreIs(p, 20, 220); }, 5s));
    // The pointer on monitor 1 is placed relative to that monitor's origin: the 16-pixel square with its
    // hotspot at (5, 7) covers 295..310 × 193..208 of the monitor, half that in the picture.
    painter_->setSquarePointer(16, 5, 7);
    painter_->movePointer(1920 + 300, 200);
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) {
            return p.width == 960 && near(p.at(151, 100), 0, 0, 0, 40) &&
                   near(p.at(140, 100), 20, 20, 220, 30) && near(p.at(162, 100), 20, 20, 220, 30);
        },
        3s));
    painter_->movePointer(3839, 1079);
    koravent_transport_send_select_monitor(viewer_->viewer(), 2); // 2 modulo 2: monitor 0
    EXPECT_TRUE(viewer_->waitForPicture([&](const RgbPicture& p) { return centreIs(p, 220, 20); }, 5s));
    // A later change of the count is not sent again; capture goes on with what is left.
    ASSERT_EQ(xvfb_->run("xrandr --delmonitor M1"), 0);
    painter_->paint(0, 0, 1920, 1080, [](uint32_t, uint32_t) { return bgra(20, 220, 20); });
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) { return p.width == 960 && near(p.at(480, 270), 20, 220, 20, 12); }, 5s));
    EXPECT_EQ(koravent_transport_peek_monitor_count(viewer_->viewer()), 2);
}

TEST_F(HostVideo, WithoutCapsThePictureIsLimitedTo1280AfterHalfASecond) {
    startDisplay("1920x1080x24");
    painter_->movePointer(1919, 1079);
    painter_->paint(0, 0, 1920, 1080, wavePattern(1920, 1080, 0.5));
    const auto start = std::chrono::steady_clock::now();
    startCapture();
    ASSERT_TRUE(viewer_->waitFor([&] { return !viewer_->frames().empty(); }, 5s));
    EXPECT_GE(viewer_->frames().front().arrival - start, 450ms);
    double quality = 0;
    EXPECT_TRUE(viewer_->waitForPicture(
        [&](const RgbPicture& p) {
            quality = p.width == 1280 && p.height == 720 ? psnr(p, scaledWaves(1920, 1080, p, 0.5)) : 0;
            return quality >= 32;
        },
        4s))
        << quality;
}

TEST_F(HostVideo, ACapsSizeChangeRebuildsAtTheNewSize) {
    startDisplay("1280x720x24");
    painter_->movePointer(1279, 719);
    painter_->paint(0, 0, 1280, 720, wavePattern(1280, 720, 1.5));
    sendCaps(640, 2'000'000);
    startCapture();
    EXPECT_TRUE(
        viewer_->waitForPicture([](const RgbPicture& p) { return p.width == 640 && p.height == 360; }, 5s));
    sendCaps(960, 2'000'000);
    EXPECT_TRUE(
        viewer_->waitForPicture([](const RgbPicture& p) { return p.width == 960 && p.height == 540; }, 3s));
    const auto frames = viewer_->frames();
    size_t withHeaders = 0;
    for (const auto& frame : frames) {
        withHeaders += frame.hasParameterSets ? 1 : 0;
    }
    EXPECT_GE(withHeaders, 2U);
    EXPECT_EQ(viewer_->decodeErrors(), 0);
}

TEST_F(HostVideo, ServerRestartAndSizeChangeDoNotStopCapture) {
    startDisplay("1280x720x24", XvfbServer::Number::Reserved);
    painter_->movePointer(1279, 719);
    painter_->paint(0, 0, 1280, 720, [](uint32_t, uint32_t) { return bgra(200, 60, 60); });
    sendCaps(1280, 4'000'000);
    startCapture();
    auto uniform = [](uint32_t width, int r, int g, int b) {
        return [=](const RgbPicture& p) {
            return p.width == width && near(p.at(p.width / 3, p.height / 3), r, g, b, 8) &&
                   near(p.at(p.width - 40, p.height / 2), r, g, b, 8);
        };
    };
    ASSERT_TRUE(viewer_->waitForPicture(uniform(1280, 200, 60, 60), 5s));

    painter_.reset();
    xvfb_->stop();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(xvfb_->restart("1280x720x24")) << "Xvfb did not come back on " << xvfb_->display();
    painter_ = std::make_unique<XPainter>(xvfb_->display());
    painter_->movePointer(1279, 719);
    painter_->paint(0, 0, 1280, 720, [](uint32_t, uint32_t) { return bgra(60, 200, 60); });
    EXPECT_TRUE(viewer_->waitForPicture(uniform(1280, 60, 200, 60), 8s)) << "capture did not resume";

    ASSERT_EQ(xvfb_->run("sh -c 'xrandr --newmode 640x480_t 25.175 640 656 752 800 480 490 492 525 && "
                         "xrandr --addmode screen 640x480_t && xrandr --output screen --mode 640x480_t'"),
              0);
    painter_->paint(0, 0, 640, 480, [](uint32_t, uint32_t) { return bgra(60, 60, 200); });
    EXPECT_TRUE(viewer_->waitForPicture(uniform(640, 60, 60, 200), 6s)) << "no picture at the new size";
}

} // namespace

namespace {

TEST(HostVideoLifecycle, NoDisplayAtStartEndsTheThreadAndStopIsHarmless) {
    VideoViewer viewer;
    ASSERT_TRUE(viewer.isReady());
    setenv("DISPLAY", ":65000", 1); // nobody serves this display
    StderrCapture log;
    std::string errorText;
    auto capturer = ScreenCapturer::create(viewer.host(), errorText);
    ASSERT_TRUE(capturer) << errorText;
    capturer->start();
    capturer->start(); // a second start while running changes nothing
    EXPECT_TRUE(viewer.waitFor([&] { return log.text().find("capture kapalı") != std::string::npos; }, 3s));
    capturer->stop();
    capturer->stop();
    EXPECT_NE(log.text().find("koravent: xcb_connect hr=0x"), std::string::npos) << log.text();
    EXPECT_TRUE(viewer.frames().empty());
    std::string missing;
    EXPECT_FALSE(ScreenCapturer::create(nullptr, missing));
    EXPECT_EQ(missing, "transport handle null");
}

TEST_F(HostVideo, StopIsPromptWhileTheServerIsGone) {
    startDisplay("640x480x24", XvfbServer::Number::Reserved);
    sendCaps(640, 2'000'000);
    startCapture();
    ASSERT_TRUE(viewer_->waitFor([&] { return !viewer_->frames().empty(); }, 5s));
    painter_.reset();
    xvfb_->stop();
    std::this_thread::sleep_for(1200ms); // inside the retry pauses
    const auto start = std::chrono::steady_clock::now();
    capturer_->stop();
    // The retry pauses (up to 1 s) wake at once; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
    capturer_.reset();
}

} // namespace
