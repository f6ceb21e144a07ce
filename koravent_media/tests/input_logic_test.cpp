// The injector's platform-neutral rules: the key table, the wheel remainder rule, the monitor choice
// and pointer mapping, the peer's UTF-8, and the saved gamma ramp file.
#include "input/gamma_ramp_file.h"
#include "input/key_table.h"
#include "input/monitor_layout.h"
#include "input/utf8_text.h"
#include "input/wheel_accumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

namespace koravent::media {
namespace {

// Counts every code from 0 to 999 that has a mapping. The listed codes are then probed one by one,
// because they must stay unmapped even though they sit between or just above mapped ones.
TEST(KeyTable, MapsExactlyTheEightyTwoCodes) {
    int mapped = 0;
    for (uint32_t code = 0; code < 1000; ++code) {
        mapped += mapKeyCode(code).has_value() ? 1 : 0;
    }
    EXPECT_EQ(mapped, kMappedKeyCodeCount);
    for (const uint32_t code : {10u,  52u,  63u,  64u,  80u,  95u,  102u, 104u, 105u, 106u,
                                107u, 108u, 110u, 112u, 113u, 114u, 127u, 128u, 255u, 0xffffffffu}) {
        EXPECT_FALSE(mapKeyCode(code).has_value()) << code;
    }
}

// Code 0 resolves by keysym to 'a', while code 123 resolves by keycode to evdev 113. The set at
// the end collects the evdevKeycode of every mapped target, keysym entries included. Its size can
// match the count only if keysym entries also carry distinct keycodes.
TEST(KeyTable, LettersDigitsAndPunctuationGoByKeysymTheRestByKeycode) {
    EXPECT_EQ(mapKeyCode(0)->keysym, 'a');
    EXPECT_EQ(mapKeyCode(0)->lookup, KeyLookup::byKeysym);
    EXPECT_EQ(mapKeyCode(6)->keysym, 'z');
    EXPECT_EQ(mapKeyCode(22)->keysym, '6');
    EXPECT_EQ(mapKeyCode(23)->keysym, '5');
    EXPECT_EQ(mapKeyCode(50)->keysym, '`');
    EXPECT_EQ(mapKeyCode(42)->keysym, '\\');
    const KeyTarget left = *mapKeyCode(123);
    EXPECT_EQ(left.lookup, KeyLookup::byKeycode);
    EXPECT_EQ(left.evdevKeycode, 113);
    EXPECT_EQ(mapKeyCode(61)->evdevKeycode, 108); // right Alt: AltGr where the layout has one
    EXPECT_EQ(mapKeyCode(122)->evdevKeycode, 67); // F1
    EXPECT_EQ(mapKeyCode(111)->evdevKeycode, 96); // F12
    std::set<uint8_t> keycodes;
    for (uint32_t code = 0; code < 128; ++code) {
        if (const auto target = mapKeyCode(code)) {
            keycodes.insert(target->evdevKeycode);
        }
    }
    EXPECT_EQ(keycodes.size(), static_cast<size_t>(kMappedKeyCodeCount)); // no two codes share a key
}

// Each unit of amount adds 40 units, and 120 units make one click. Three adds of 1 go 40, 80, 120,
// which gives one click and leaves 0. Then 3 is 120, one click, and -6 is -240, two clicks down.
TEST(WheelAccumulator, OneLineIsFortyUnitsAndANotchAClick) {
    WheelAccumulator wheel;
    EXPECT_EQ(wheel.add(0, 1).vertical, 0);
    EXPECT_DOUBLE_EQ(wheel.verticalRemainder(), 40);
    EXPECT_EQ(wheel.add(0, 1).vertical, 0);
    EXPECT_EQ(wheel.add(0, 1).vertical, 1);
    EXPECT_DOUBLE_EQ(wheel.verticalRemainder(), 0);
    EXPECT_EQ(wheel.add(0, 3).vertical, 1);
    EXPECT_EQ(wheel.add(0, -6).vertical, -2);
}

// A step of 0.01 is 0.4 units, so three steps leave 1.2. Three hundred steps reach 120 units and
// one click, which is only possible if each fraction is carried over rather than dropped.
TEST(WheelAccumulator, SmallStepsAddUpAndKeepTheirRemainder) {
    WheelAccumulator wheel;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wheel.add(0, 0.01).vertical, 0);
    }
    EXPECT_NEAR(wheel.verticalRemainder(), 1.2, 1e-9);
    WheelAccumulator fine;
    int clicks = 0;
    for (int i = 0; i < 300; ++i) {
        clicks += fine.add(0, 0.01).vertical;
    }
    EXPECT_EQ(clicks, 1); // 300 * 0.4 = 120 units
}

// The horizontal sign is inverted. An amount of +3 is 120 units and gives -1, and -6 gives +2.
TEST(WheelAccumulator, HorizontalPositiveIsTowardsTheLeft) {
    WheelAccumulator wheel;
    EXPECT_EQ(wheel.add(3, 0).horizontal, -1);
    EXPECT_EQ(wheel.add(-6, 0).horizontal, 2);
    EXPECT_EQ(wheel.add(0, 0).horizontal, 0);
}

// 1e12 is cut to kMaxClicksPerEvent. Because of the horizontal inversion, -1e12 also gives a
// positive maximum. NaN and infinity give no clicks and must leave the stored remainder at zero.
TEST(WheelAccumulator, HostileAmountsAreBounded) {
    WheelAccumulator wheel;
    EXPECT_EQ(wheel.add(0, 1e12).vertical, WheelAccumulator::kMaxClicksPerEvent);
    EXPECT_EQ(wheel.add(-1e12, 0).horizontal, WheelAccumulator::kMaxClicksPerEvent);
    WheelAccumulator other;
    const WheelClicks none =
        other.add(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(none.vertical, 0);
    EXPECT_EQ(none.horizontal, 0);
    EXPECT_EQ(other.add(0, 3).vertical, 1); // the remainder was not poisoned
}

// The second monitor spans x from 1920 to 3840, as the left and right checks below read it.
const std::vector<MonitorRect> kTwoMonitors{{0, 0, 1920, 1080, false}, {1920, 0, 3840, 1080, false}};

// With index 1, 0.5 of the 1920-wide span from left 1920 gives 2880, and 0.5 of 1080 gives 540.
TEST(MonitorLayout, SecondaryCentreIsPixel2880x540) {
    const MonitorRect secondary = *chooseMonitor(kTwoMonitors, 1);
    const PixelPosition pixel = pixelOnMonitor(secondary, 0.5, 0.5);
    EXPECT_EQ(pixel.x, 2880);
    EXPECT_EQ(pixel.y, 540);
}

// Index 3 over two monitors wraps to 3 mod 2 = 1. With no index, a primary flag wins. Otherwise
// the monitor at the origin wins, and failing that the first one does. An empty list gives nothing
// for any index.
TEST(MonitorLayout, IndexWrapsAndPrimaryRule) {
    EXPECT_EQ(chooseMonitor(kTwoMonitors, 3)->left, 1920);
    EXPECT_EQ(chooseMonitor(kTwoMonitors, std::nullopt)->left, 0); // the one at (0, 0)
    std::vector<MonitorRect> withPrimary = kTwoMonitors;
    withPrimary[1].isPrimary = true;
    EXPECT_EQ(chooseMonitor(withPrimary, std::nullopt)->left, 1920);
    const std::vector<MonitorRect> noneAtOrigin{{100, 0, 200, 100, false}, {200, 0, 300, 100, false}};
    EXPECT_EQ(chooseMonitor(noneAtOrigin, std::nullopt)->left, 100);
    EXPECT_FALSE(chooseMonitor({}, 0).has_value());
    const std::vector<MonitorRect> mirrored{{0, 0, 1280, 720, false}, {0, 0, 1920, 1080, false}};
    EXPECT_EQ(chooseMonitor(mirrored, std::nullopt)->right, 1280); // the capturer's pick
}

// A fraction of 1.0 gives the last pixel, 1919, not 1920, which belongs to the next monitor.
// Negative values and NaN clamp to the left edge, and results are offset by the monitor's left.
TEST(MonitorLayout, EdgesStayOnTheMonitor) {
    const MonitorRect left = kTwoMonitors[0];
    EXPECT_EQ(pixelOnMonitor(left, 1.0, 1.0).x, 1919);
    EXPECT_EQ(pixelOnMonitor(left, 1.0, 1.0).y, 1079);
    EXPECT_EQ(pixelOnMonitor(left, -5, 7).x, 0);
    EXPECT_EQ(pixelOnMonitor(left, std::nan(""), 0).x, 0);
    EXPECT_EQ(pixelOnMonitor(kTwoMonitors[1], 0, 0).x, 1920);
}

// Each malformed sequence becomes a single U+FFFD: a truncated lead byte, an encoded surrogate
// whose following 'x' is kept, an overlong form and a byte that never starts a sequence.
TEST(Utf8Text, DecodesAndReplacesMalformedBytes) {
    EXPECT_EQ(decodeUtf8("a\xc3\xa9\xc4\x9f\xc4\xb0\xf0\x9f\x98\x80"), std::u32string(U"aéğİ\U0001F600"));
    EXPECT_EQ(decodeUtf8("\xc3"), std::u32string(U"\uFFFD"));
    EXPECT_EQ(decodeUtf8("\xed\xa0\x80x"), std::u32string(U"\uFFFDx")); // a surrogate
    EXPECT_EQ(decodeUtf8("\xc0\xaf"), std::u32string(U"\uFFFD"));       // overlong
    EXPECT_EQ(decodeUtf8("\xff"), std::u32string(U"\uFFFD"));
}

// The folder name carries the process id, so parallel test runs do not share a file. The saved
// file must be readable and writable only by its owner. Cutting one byte off it must make load
// fail, as must a missing file.
TEST(GammaRampFile, RoundTripsAndRejectsDamage) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("koravent-gamma-" + std::to_string(::getpid()));
    const std::filesystem::path file = folder / "ramps.bin";
    // The two ramps have 3 and 1 entries, so the length must be stored for each CRTC.
    const std::vector<CrtcGammaRamp> ramps{{63, {0, 1000, 65535}, {1, 2, 3}, {4, 5, 6}}, {64, {7}, {8}, {9}}};
    ASSERT_TRUE(GammaRampFile::save(file, ramps));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto loaded = GammaRampFile::load(file);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].crtc, 63u);
    EXPECT_EQ((*loaded)[0].red, ramps[0].red);
    EXPECT_EQ((*loaded)[1].blue, ramps[1].blue);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
    EXPECT_FALSE(GammaRampFile::load(file).has_value());
    EXPECT_FALSE(GammaRampFile::load(folder / "missing.bin").has_value());
    std::filesystem::remove_all(folder);
}

// The path is built from XDG_RUNTIME_DIR and DISPLAY, with ':' and '.' turned into '_', so ":17.0"
// becomes "_17_0". setenv overwrites both variables for the rest of the process.
TEST(GammaRampFile, OneFilePerDisplayUnderTheRuntimeFolder) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    ::setenv("DISPLAY", ":17.0", 1);
    EXPECT_EQ(GammaRampFile::pathForDisplay(), "/run/user/4242/koravent/privacy-gamma-_17_0.bin");
}

} // namespace
} // namespace koravent::media
