// The privacy screen on Xorg with the dummy driver (with-xorg-dummy.sh): every CRTC's gamma ramp goes
// to zero and comes back, the captured picture keeps the desktop, stopping restores, a process that
// ends while blanked is repaired at the next start. On Xvfb (run with --gtest_filter=*WithoutGamma*)
// no CRTC has a usable ramp and nothing is blanked.
#include "input/gamma_ramp_file.h"
#include "input/privacy_overlay.h"
#include "input/x_input_injector.h"
#include "input/xcb_handle.h"
#include "scripted_core.h"

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace koravent::media {
namespace {

using test::ScriptedCore;

// Reads the gamma ramp of each CRTC in the screen's current resources. A CRTC whose gamma request
// fails or reports size 0 is left out, so an empty result means no usable ramp. The result is also
// empty when the resources cannot be fetched.
std::vector<CrtcGammaRamp> readRamps(xcb_connection_t* c, xcb_window_t root) {
    std::vector<CrtcGammaRamp> ramps;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                     nullptr));
    if (!resources) {
        return ramps;
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
        XcbReply<xcb_randr_get_crtc_gamma_reply_t> gamma(
            xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, crtcs[i]), nullptr));
        if (gamma && gamma->size > 0) {
            const uint16_t* r = xcb_randr_get_crtc_gamma_red(gamma.get());
            const uint16_t* g = xcb_randr_get_crtc_gamma_green(gamma.get());
            const uint16_t* b = xcb_randr_get_crtc_gamma_blue(gamma.get());
            // Copies each channel into a vector of gamma->size entries, so the ramps can be kept
            // and compared after the reply is gone.
            ramps.push_back({crtcs[i], {r, r + gamma->size}, {g, g + gamma->size}, {b, b + gamma->size}});
        }
    }
    return ramps;
}

bool isAllZero(const std::vector<CrtcGammaRamp>& ramps) {
    auto zero = [](const std::vector<uint16_t>& v) {
        return std::all_of(v.begin(), v.end(), [](uint16_t x) { return x == 0; });
    };
    // An empty list is never "all zero", so a server without ramps can never pass as blanked.
    return !ramps.empty() && std::all_of(ramps.begin(), ramps.end(), [&](const CrtcGammaRamp& r) {
        return zero(r.red) && zero(r.green) && zero(r.blue);
    });
}

// The ramps are compared pairwise in the order they were read, which is the order of the CRTCs in
// the screen resources.
bool sameRamps(const std::vector<CrtcGammaRamp>& a, const std::vector<CrtcGammaRamp>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.crtc == y.crtc && x.red == y.red && x.green == y.green && x.blue == y.blue;
           });
}

class PrivacyScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through with-xorg-dummy.sh (or with-xvfb.sh)";
        runtime_ =
            std::filesystem::temp_directory_path() / ("koravent-privacy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime_);
        // XDG_RUNTIME_DIR points at a fresh owner-only directory for this process. Anything placed
        // there during the test is removed in TearDown.
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        int screenNumber = 0;
        connection_ = connectToDisplay(&screenNumber);
        ASSERT_TRUE(connection_);
        screen_ = screenOf(connection_.get(), screenNumber);
        // original_ is read before any test changes a ramp. Every restore is checked against it.
        original_ = readRamps(connection_.get(), screen_->root);
    }
    void TearDown() override {
        // The injector is stopped before the runtime directory is removed.
        if (injector_) {
            injector_->stop();
        }
        std::filesystem::remove_all(runtime_);
    }
    std::vector<CrtcGammaRamp> ramps() { return readRamps(connection_.get(), screen_->root); }
    bool waitFor(const std::function<bool()>& condition) {
        // Polls up to 300 times at 10 ms, about three seconds. It then evaluates the condition
        // once more, so the result reflects the final state.
        for (int i = 0; i < 300 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
    void startInjector() {
        // The injector is driven through the scripted core. Tests send commands with
        // core_.command().
        injector_ = std::make_unique<XInputInjector>(&core_, core_.functions());
        injector_->start();
    }
    // A desktop to capture: a window of one colour over the whole screen.
    void paintDesktop(uint32_t rgb) {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t window = xcb_generate_id(c);
        // XCB takes the values in the order of their mask bits: back pixel, then
        // override-redirect. Override-redirect keeps a window manager from moving or decorating
        // the window.
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, screen_->width_in_pixels,
                          screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        // This round trip makes the server handle the create, map and clear before the test reads
        // any pixel.
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    uint32_t capturedPixel(int16_t x, int16_t y) {
        xcb_connection_t* c = connection_.get();
        XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x, y, 1, 1, ~0u), nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4) {
            // 0xffffffff stands for "no picture". It never equals a 24-bit colour, so comparisons
            // with one fail.
            return 0xffffffff;
        }
        const uint8_t* p = xcb_get_image_data(image.get());
        // Takes the bytes as blue, green, red. For example, 0x336699 stored as 0x99, 0x66, 0x33
        // comes back as 0x336699.
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    std::filesystem::path savedFile() const { return GammaRampFile::pathForDisplay(); }

    std::filesystem::path runtime_;
    XcbConnection connection_;
    xcb_screen_t* screen_ = nullptr;
    std::vector<CrtcGammaRamp> original_;
    ScriptedCore core_;
    std::unique_ptr<XInputInjector> injector_;
};

TEST_F(PrivacyScreen, OnZeroesEveryRampOffRestoresAndCaptureKeepsTheDesktop) {
    ASSERT_FALSE(original_.empty()) << "this server offers no gamma ramps (use with-xorg-dummy.sh)";
    // A server whose ramps are already zero could not show any blanking.
    ASSERT_FALSE(isAllZero(original_));
    paintDesktop(0x336699);
    startInjector();
    core_.command(KORAVENT_CMD_PRIVACY_ON);
    ASSERT_TRUE(waitFor([&] { return isAllZero(ramps()); }));
    EXPECT_EQ(ramps().size(), original_.size());
    EXPECT_TRUE(std::filesystem::exists(savedFile()));
    // The capture reads the root window's pixels, not the ramp-adjusted output, so it must still
    // see the painted colour while the screen is dark.
    EXPECT_EQ(capturedPixel(100, 100), 0x336699u) << "the capture must still see the desktop";
    // This is the far corner of a 1280×720 screen.
    EXPECT_EQ(capturedPixel(1279, 719), 0x336699u);

    // If the second ON saved the already-zero ramps, the later comparison with original_ would
    // fail.
    core_.command(KORAVENT_CMD_PRIVACY_ON); // twice: the saved ramps stay the real ones
    core_.command(KORAVENT_CMD_PRIVACY_OFF);
    ASSERT_TRUE(waitFor([&] { return sameRamps(ramps(), original_); }));
    EXPECT_FALSE(std::filesystem::exists(savedFile()));

    // OFF while already off must change nothing. The ON that follows must blank again with the
    // same overlay.
    core_.command(KORAVENT_CMD_PRIVACY_OFF); // off again: nothing
    core_.command(KORAVENT_CMD_PRIVACY_ON);  // the same overlay again
    ASSERT_TRUE(waitFor([&] { return isAllZero(ramps()); }));
}

TEST_F(PrivacyScreen, ARampResetByAnotherClientIsBlankedAgain) {
    ASSERT_FALSE(original_.empty());
    startInjector();
    core_.command(KORAVENT_CMD_PRIVACY_ON);
    ASSERT_TRUE(waitFor([&] { return isAllZero(ramps()); }));
    // A colour daemon (here: xrandr) sets a ramp of its own while the screen is private.
    ASSERT_EQ(std::system("xrandr --output DUMMY0 --gamma 0.8:0.9:1.0"), 0);
    // Confirms the outside change really took effect, so the following wait proves a re-blank
    // rather than a ramp that was never touched.
    ASSERT_FALSE(isAllZero(ramps()));
    ASSERT_TRUE(waitFor([&] { return isAllZero(ramps()); })) << "blanked again within the refresh interval";
    core_.command(KORAVENT_CMD_PRIVACY_OFF);
    ASSERT_TRUE(waitFor([&] { return sameRamps(ramps(), original_); })) << "the original comes back";
}

TEST_F(PrivacyScreen, StoppingHostingRestores) {
    ASSERT_FALSE(original_.empty());
    startInjector();
    core_.command(KORAVENT_CMD_PRIVACY_ON);
    ASSERT_TRUE(waitFor([&] { return isAllZero(ramps()); }));
    injector_->stop();
    // There is no waitFor here: the ramps must already be restored when stop() returns.
    EXPECT_TRUE(sameRamps(ramps(), original_)) << "stop() returns with the screens back";
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
}

TEST_F(PrivacyScreen, AProcessThatEndsWhileBlankedIsRepairedAtTheNextStart) {
    ASSERT_FALSE(original_.empty());
    // The overlay runs in a child process, so it can end without any cleanup while the parent
    // keeps watching the ramps.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<PrivacyOverlay> overlay = PrivacyOverlay::create();
        if (overlay) {
            overlay->show();
        }
        // _Exit skips destructors and atexit handlers, so the ramps stay zeroed and the saved file
        // stays behind. The exit code is 0 only when an overlay was created and shown.
        std::_Exit(overlay && overlay->isShown() ? 0 : 1); // no destructors: as a crash
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Unless the child really blanked the screen, the repair checks below would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(isAllZero(ramps()));
    ASSERT_TRUE(std::filesystem::exists(savedFile()));
    PrivacyOverlay::restoreAfterCrash(); // what the injector's factory does at the next start
    EXPECT_TRUE(sameRamps(ramps(), original_));
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
}

TEST_F(PrivacyScreen, WithoutGammaRampsNothingIsBlanked) {
    // Xvfb's ramps exist but are all zero: nothing there could be blanked or brought back.
    ASSERT_TRUE(original_.empty() || isAllZero(original_))
        << "this server has usable gamma ramps (run this case with with-xvfb.sh)";
    std::unique_ptr<PrivacyOverlay> overlay = PrivacyOverlay::create();
    ASSERT_TRUE(overlay);
    overlay->show();
    // With no usable ramps, show() leaves the overlay not shown.
    EXPECT_FALSE(overlay->isShown());
    overlay.reset();
    startInjector();
    core_.command(KORAVENT_CMD_PRIVACY_ON);
    // Nothing visible changes on such a server, so the test waits for the core to have handled the
    // command instead.
    ASSERT_TRUE(waitFor([&] { return core_.isDrained(); }));
    injector_->stop();
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
    EXPECT_TRUE(sameRamps(ramps(), original_));
}

} // namespace
} // namespace koravent::media
