// The injector as the plugin creates it (its factory, symbols resolved from the real core) with a
// viewer on loopback: the viewer's pointer, buttons, wheel, keys, text and a remote command reach a
// recording X client and a stand-in logind. Run through with-xvfb.sh -screen 3840x1080x24
// with-private-bus.sh.
#include "koravent_ffi.h"
#include "logind_stand_in.h"
#include "workers/input_injector.h"
#include "x_event_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace koravent::media {
namespace {

using namespace std::chrono_literals;
using test::RecordedEvent;
using test::XEventRecorder;

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

bool has(const std::vector<RecordedEvent>& events, uint8_t type, uint8_t detail) {
    return std::any_of(events.begin(), events.end(),
                       [&](const RecordedEvent& e) { return e.type == type && e.detail == detail; });
}

TEST(InputEndToEnd, ViewerInputAndCommandsReachTheHostDesktop) {
    const char* bus = std::getenv("KORAVENT_LOGIND_BUS");
    ASSERT_TRUE(bus != nullptr && *bus != '\0') << "run through scripts/testenv/with-private-bus.sh";
    ASSERT_EQ(std::system("xrandr --setmonitor koravent-left 1920/508x1080/286+0+0 screen >/dev/null && "
                          "xrandr --setmonitor koravent-right 1920/508x1080/286+1920+0 none >/dev/null && "
                          "setxkbmap -layout us"),
              0);
    test::LogindStandIn logind(bus);
    ASSERT_TRUE(logind.isReady());
    XEventRecorder recorder;
    ASSERT_TRUE(recorder.isReady());

    const uint16_t port = freeLoopbackPort();
    void* host = koravent_transport_host_start(port);
    void* viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    ASSERT_TRUE(waitFor([&] {
        return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED &&
               koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED;
    }));
    koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
    uint32_t perms = 0;
    ASSERT_TRUE(waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) == 1; }));

    std::string errorText;
    std::unique_ptr<InputInjector> injector = InputInjector::create(host, errorText);
    ASSERT_TRUE(injector) << "the real core offers koravent_transport_poll_input";
    injector->start();

    koravent_transport_send_select_monitor(viewer, 1);
    std::this_thread::sleep_for(50ms); // the selection travels before the move
    koravent_transport_send_mouse_move(viewer, 0.5, 0.5);
    ASSERT_TRUE(recorder.waitFor([](const auto& events) {
        return !events.empty() && events.back().type == XCB_MOTION_NOTIFY && events.back().rootX == 2880 &&
               events.back().rootY == 540;
    })) << "the move lands on the right monitor's centre";

    koravent_transport_send_mouse_button(viewer, 1, true);
    koravent_transport_send_mouse_button(viewer, 1, false);
    koravent_transport_send_scroll(viewer, 0, 3);
    koravent_transport_send_key(viewer, 14, true); // E
    koravent_transport_send_key(viewer, 14, false);
    koravent_transport_send_text_input(viewer, "ğİ\xf0\x9f\x98\x80");
    koravent_transport_send_key(viewer, 59, true); // Control, still held when hosting stops
    koravent_transport_send_remote_command(viewer, KORAVENT_CMD_LOCK);
    ASSERT_TRUE(recorder.waitFor([](const auto& events) { return has(events, XCB_KEY_PRESS, 37); }));
    ASSERT_TRUE(logind.waitForCalls(1));
    EXPECT_EQ(logind.calls()[0].method, "LockSession");

    const auto events = recorder.events();
    EXPECT_TRUE(has(events, XCB_BUTTON_PRESS, 3) && has(events, XCB_BUTTON_RELEASE, 3));
    EXPECT_TRUE(has(events, XCB_BUTTON_PRESS, 4)) << "three lines are one wheel click up";
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
        return e.type == XCB_KEY_PRESS && e.keysym == 'e';
    }));
    EXPECT_EQ(recorder.typedText(), std::u32string(U"eğİ\U0001F600"));

    injector->stop(); // Control comes up with it
    EXPECT_TRUE(recorder.waitFor([](const auto& events) { return has(events, XCB_KEY_RELEASE, 37); }));
    injector.reset();
    koravent_transport_close(viewer);
    koravent_transport_close(host);
}

} // namespace
} // namespace koravent::media
