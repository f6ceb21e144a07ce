// XTest injection on Xvfb (3840x1080 split into two RandR monitors), seen by a real X client window:
// pointer, buttons, wheel, every key code under US, Turkish and German keymaps, text, and release of
// what is held when the injector stops. Run through with-xvfb.sh.
#include "input/key_table.h"
#include "input/x_input_injector.h"
#include "scripted_core.h"
#include "x_event_recorder.h"

#include "input/xcb_xkb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace koravent::media {
namespace {

using test::RecordedEvent;
using test::ScriptedCore;
using test::XEventRecorder;

size_t countOf(const std::vector<RecordedEvent>& events, uint8_t type) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [type](const RecordedEvent& e) { return e.type == type; }));
}

class InputInjection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/testenv/with-xvfb.sh";
        ASSERT_EQ(std::system("xrandr --setmonitor koravent-left 1920/508x1080/286+0+0 screen >/dev/null && "
                              "xrandr --setmonitor koravent-right 1920/508x1080/286+1920+0 none >/dev/null"),
                  0)
            << "two RandR monitors need xrandr and a 3840x1080 screen";
    }
    void SetUp() override {
        ASSERT_TRUE(recorder_.isReady());
        setLayout("us");
    }
    static void setLayout(const std::string& layout) {
        ASSERT_EQ(std::system(("setxkbmap -layout " + layout).c_str()), 0) << "setxkbmap (x11-xkb-utils)";
    }
    void startInjector(bool hasPeek = true) {
        injector_ = std::make_unique<XInputInjector>(&core_, core_.functions(hasPeek));
        injector_->start();
    }
    // Motion events land where the pointer is; the last one is where a move ended.
    RecordedEvent moveAndWait(double x, double y, int16_t expectedX, int16_t expectedY) {
        core_.move(x, y);
        recorder_.waitFor([&](const auto& events) {
            return !events.empty() && events.back().type == XCB_MOTION_NOTIFY &&
                   events.back().rootX == expectedX && events.back().rootY == expectedY;
        });
        const auto events = recorder_.events();
        return events.empty() ? RecordedEvent{} : events.back();
    }

    XEventRecorder recorder_;
    ScriptedCore core_;
    std::unique_ptr<XInputInjector> injector_;
};

TEST_F(InputInjection, MovesLandOnTheSelectedMonitor) {
    startInjector();
    core_.selectMonitor(1);
    RecordedEvent event = moveAndWait(0.5, 0.5, 2880, 540);
    EXPECT_EQ(event.rootX, 2880);
    EXPECT_EQ(event.rootY, 540);
    core_.selectMonitor(0);
    event = moveAndWait(0.25, 0.75, 480, 810);
    EXPECT_EQ(event.rootX, 480);
    EXPECT_EQ(event.rootY, 810);
    event = moveAndWait(1.0, 1.0, 1919, 1079); // the right edge stays on the left monitor
    EXPECT_EQ(event.rootX, 1919);
    core_.selectMonitor(3); // wraps to 1
    event = moveAndWait(0, 0, 1920, 0);
    EXPECT_EQ(event.rootX, 1920);
    EXPECT_EQ(event.rootY, 0);
}

TEST_F(InputInjection, WithoutASelectionMovesMapToThePrimary) {
    startInjector(false);
    const RecordedEvent event = moveAndWait(0.5, 0.5, 960, 540);
    EXPECT_EQ(event.rootX, 960);
    EXPECT_EQ(event.rootY, 540);
}

TEST_F(InputInjection, ButtonsPressAndRelease) {
    startInjector();
    moveAndWait(0.5, 0.5, 960, 540);
    recorder_.clear();
    for (const uint32_t code : {0u, 1u, 2u, 7u}) {
        core_.button(code, true);
        core_.button(code, false);
    }
    core_.button(1, false); // not pressed: nothing
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) { return events.size() >= 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 8u);
    const uint8_t expected[] = {1, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[2 * i].type, XCB_BUTTON_PRESS);
        EXPECT_EQ(events[2 * i].detail, expected[i]);
        EXPECT_EQ(events[2 * i + 1].type, XCB_BUTTON_RELEASE);
        EXPECT_EQ(events[2 * i + 1].detail, expected[i]);
        EXPECT_EQ(events[2 * i].rootX, 960);
    }
}

TEST_F(InputInjection, WheelClicksKeepTheirRemainders) {
    startInjector();
    moveAndWait(0.5, 0.5, 960, 540);
    recorder_.clear();
    core_.wheel(0, 1);
    core_.wheel(0, 1); // 80 units: nothing yet
    core_.wheel(0, 0.01);
    core_.wheel(0, 1);     // 120.4: one click up, 0.4 kept
    core_.wheel(0, -6);    // -239.6: one click down (-120), -119.6 kept
    core_.wheel(3, 0);     // one click left
    core_.wheel(-6, 0);    // two clicks right
    core_.wheel(0, -0.01); // -120: one more click down
    auto presses = [](const auto& events) {
        std::vector<uint8_t> buttons;
        for (const RecordedEvent& e : events) {
            if (e.type == XCB_BUTTON_PRESS) {
                buttons.push_back(e.detail);
            }
        }
        return buttons;
    };
    recorder_.waitFor([&](const auto& events) { return presses(events).size() >= 6; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(presses(recorder_.events()), (std::vector<uint8_t>{4, 5, 6, 7, 7, 5}));
    EXPECT_EQ(countOf(recorder_.events(), XCB_BUTTON_RELEASE), 6u);
}

// Each mapped code's press and release must reach the window as its key: byKeysym keys as the
// keysym the code names, the others on their fixed keycode; unmapped codes send nothing.
void checkEveryKeyCode(XEventRecorder& recorder, ScriptedCore& core, const std::string& layout) {
    recorder.clear();
    std::vector<uint32_t> mapped;
    for (uint32_t code = 0; code < 140; ++code) {
        core.key(code, true);
        core.key(code, false);
        if (mapKeyCode(code)) {
            mapped.push_back(code);
        }
    }
    core.key(57, true); // Caps Lock again, so it ends switched off
    core.key(57, false);
    mapped.push_back(57);
    const size_t expected = mapped.size() * 2;
    ASSERT_TRUE(recorder.waitFor([&](const auto& events) { return events.size() >= expected; }))
        << layout << ": " << recorder.events().size() << " of " << expected << " key events";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), expected) << layout;
    for (size_t i = 0; i < mapped.size(); ++i) {
        const KeyTarget target = *mapKeyCode(mapped[i]);
        const RecordedEvent& press = events[2 * i];
        const RecordedEvent& release = events[2 * i + 1];
        EXPECT_EQ(press.type, XCB_KEY_PRESS) << layout << " code " << mapped[i];
        EXPECT_EQ(release.type, XCB_KEY_RELEASE) << layout << " code " << mapped[i];
        EXPECT_EQ(release.detail, press.detail) << layout << " code " << mapped[i];
        if (target.lookup == KeyLookup::byKeysym) {
            EXPECT_EQ(press.keysym, target.keysym) << layout << " code " << mapped[i];
        } else {
            EXPECT_EQ(press.detail, target.evdevKeycode) << layout << " code " << mapped[i];
        }
    }
}

TEST_F(InputInjection, EveryKeyCodeUnderUsTurkishAndGermanKeymaps) {
    startInjector();
    for (const std::string layout : {"us", "tr", "de"}) {
        setLayout(layout);
        checkEveryKeyCode(recorder_, core_, layout);
    }
}

TEST_F(InputInjection, LayoutAwareLettersFollowTheKeymap) {
    startInjector();
    setLayout("de");
    recorder_.clear();
    core_.key(6, true); // Z: on the German keyboard where the US Y is
    core_.key(6, false);
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) { return events.size() >= 2; }));
    EXPECT_EQ(recorder_.events()[0].detail, 29);
    setLayout("tr");
    recorder_.clear();
    core_.key(34, true); // I: the Turkish Q keyboard's dotted i
    core_.key(34, false);
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) { return events.size() >= 2; }));
    EXPECT_EQ(recorder_.events()[0].keysym, static_cast<uint32_t>('i'));
    EXPECT_EQ(recorder_.events()[0].detail, 48);
}

void lockGroup(xcb_connection_t* c, uint8_t group) {
    XcbReply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    ASSERT_TRUE(xkb && xkb->supported);
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
    XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_F(InputInjection, LettersFollowTheActiveLayoutGroup) {
    XcbConnection probe = connectToDisplay();
    ASSERT_TRUE(probe);
    startInjector();
    auto pressOf = [&](uint32_t code) {
        recorder_.clear();
        core_.key(code, true);
        core_.key(code, false);
        EXPECT_TRUE(recorder_.waitFor([](const auto& events) { return events.size() >= 2; }));
        return recorder_.events().empty() ? RecordedEvent{} : recorder_.events()[0];
    };
    setLayout("tr,us");
    lockGroup(probe.get(), 1); // the US layout is in effect
    EXPECT_EQ(pressOf(34).detail, 31) << "I: where the US layout has it";
    lockGroup(probe.get(), 0); // Turkish Q
    EXPECT_EQ(pressOf(34).detail, 48) << "I: the Turkish dotted i";
    setLayout("us,tr,de");
    lockGroup(probe.get(), 2); // German, the third group
    const RecordedEvent z = pressOf(6);
    EXPECT_EQ(z.keysym, static_cast<uint32_t>('z')) << "a spare keycode reads the same in every group";
    EXPECT_NE(z.detail, 52);
    lockGroup(probe.get(), 0);
}

TEST_F(InputInjection, TextArrivesAsThatTextAlsoWithShiftHeld) {
    startInjector();
    const std::u32string expected = U"é ğ İ \U0001F600 aÄ;";
    core_.text("é ğ İ \xf0\x9f\x98\x80 aÄ;");
    ASSERT_TRUE(
        recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= expected.size(); }));
    EXPECT_EQ(recorder_.typedText(), expected);
    EXPECT_EQ(core_.stringsOutstanding(), 0);

    recorder_.clear();
    core_.key(56, true); // Shift held, as the viewer sends shifted characters
    core_.text("éğİ\xf0\x9f\x98\x80"
               "a");
    core_.key(0, false); // the viewer's release of a key whose press went as text: nothing
    core_.key(56, false);
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) {
        return !events.empty() && events.back().type == XCB_KEY_RELEASE && events.back().detail == 50;
    }));
    EXPECT_EQ(recorder_.typedText(), std::u32string(U"éğİ\U0001F600a"));
    for (const RecordedEvent& event : recorder_.events()) {
        if (event.type == XCB_KEY_PRESS && event.detail != 50) {
            EXPECT_NE(event.state & XCB_MOD_MASK_SHIFT, 0) << "Shift was held";
        }
    }
}

TEST_F(InputInjection, TextIsNotUpperCasedByCapsLock) {
    XcbConnection probe = connectToDisplay();
    ASSERT_TRUE(probe);
    auto isLockOn = [&] {
        XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
            probe.get(), xcb_query_pointer(probe.get(), screenOf(probe.get(), 0)->root), nullptr));
        return pointer && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
    };
    startInjector();
    core_.key(57, true); // the viewer switches Caps Lock on
    core_.key(57, false);
    core_.key(0, true); // a key still follows Caps Lock
    core_.key(0, false);
    core_.text("éaİ");
    ASSERT_TRUE(recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder_.typedText(), std::u32string(U"Aéaİ"));
    EXPECT_TRUE(isLockOn()) << "Caps Lock is on again after the text";
    core_.key(57, true);
    core_.key(57, false);
    EXPECT_TRUE(recorder_.waitFor([&](const auto&) { return !isLockOn(); }));
}

TEST_F(InputInjection, TextUnderTurkishKeymapAndEmptyQueue) {
    startInjector();
    setLayout("tr");
    core_.push(KORAVENT_INPUT_TEXT, 0, 0, 0, 0); // no text waiting: nothing
    core_.push(99, 0, 0, 0, 0);                  // unknown kind: nothing
    core_.text("ığüşöçİĞ");
    const std::u32string expected = U"ığüşöçİĞ";
    ASSERT_TRUE(
        recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= expected.size(); }));
    EXPECT_EQ(recorder_.typedText(), expected);
}

TEST_F(InputInjection, RepeatedCharactersShareAKeycodeAndLongTextsOutlastTheSpares) {
    startInjector();
    core_.text("eee");
    ASSERT_TRUE(recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= 3; }));
    std::set<uint8_t> keycodes;
    for (const RecordedEvent& event : recorder_.events()) {
        keycodes.insert(event.detail);
    }
    EXPECT_EQ(keycodes.size(), 1u);

    // More distinct characters than the keymap has spare keycodes.
    std::u32string expected;
    for (char32_t c = U'\u03b1'; c <= U'\u03c9'; ++c) { // Greek small letters
        expected.push_back(c);
    }
    for (char32_t c = U'\u0430'; c < U'\u0440'; ++c) { // Cyrillic
        expected.push_back(c);
    }
    std::string utf8;
    for (const char32_t c : expected) {
        utf8 += static_cast<char>(0xc0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
    recorder_.clear();
    core_.text(utf8);
    ASSERT_TRUE(
        recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= expected.size(); },
                          std::chrono::milliseconds(8000)));
    EXPECT_EQ(recorder_.typedText(), expected);
}

TEST_F(InputInjection, StoppingDuringAVeryLongTextIsPrompt) {
    std::string utf8;
    for (int round = 0; round < 4; ++round) {
        for (char32_t c = 0x4e00; c < 0x4e00 + 2000; ++c) { // CJK: far more than the spare keycodes
            utf8 += static_cast<char>(0xe0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    startInjector();
    core_.text(utf8);
    ASSERT_TRUE(recorder_.waitFor([&](const auto&) { return recorder_.typedText().size() >= 40; }));
    const auto started = std::chrono::steady_clock::now();
    injector_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

bool isAnyKeyDown(xcb_connection_t* c) {
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    return !keymap ||
           std::any_of(std::begin(keymap->keys), std::end(keymap->keys), [](uint8_t b) { return b != 0; });
}

TEST_F(InputInjection, StoppingReleasesHeldKeyAndButtonAndRestoresTheKeymap) {
    XcbConnection probe = connectToDisplay();
    ASSERT_TRUE(probe);
    startInjector();
    moveAndWait(0.5, 0.5, 960, 540);
    recorder_.clear();
    core_.key(59, true); // Control
    core_.button(0, true);
    core_.text("ş€");
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) { return countOf(events, XCB_KEY_RELEASE) >= 2; }));
    EXPECT_TRUE(isAnyKeyDown(probe.get()));
    injector_->stop();
    ASSERT_TRUE(recorder_.waitFor([](const auto& events) {
        return countOf(events, XCB_KEY_RELEASE) >= 3 && countOf(events, XCB_BUTTON_RELEASE) >= 1;
    }));
    const auto events = recorder_.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
        return e.type == XCB_KEY_RELEASE && e.detail == 37;
    }));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
        return e.type == XCB_BUTTON_RELEASE && e.detail == 1;
    }));
    EXPECT_FALSE(isAnyKeyDown(probe.get()));
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
        probe.get(), xcb_query_pointer(probe.get(), screenOf(probe.get(), 0)->root), nullptr));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3), 0);
    // The spare keycodes carry nothing of ours any more.
    const xcb_setup_t* setup = xcb_get_setup(probe.get());
    XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(probe.get(),
                                       xcb_get_keyboard_mapping(probe.get(), setup->min_keycode,
                                                                setup->max_keycode - setup->min_keycode + 1),
                                       nullptr));
    ASSERT_TRUE(mapping);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    EXPECT_EQ(std::count(syms, syms + length, 0x0100015fu), 0); // ş
    EXPECT_EQ(std::count(syms, syms + length, 0x010020acu), 0); // €
}

} // namespace
} // namespace koravent::media
