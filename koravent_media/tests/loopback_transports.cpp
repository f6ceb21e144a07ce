/*
 * Starts a host transport of the core on a free loopback port and connects a viewer to it. It
 * waits up to 5 s for both sides to report connected, then has the host admit the viewer with
 * every permission. isReady_ is true only if the viewer also sees that admission within another 5
 * s.
 */
#include "loopback_transports.h"

#include "koravent_ffi.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace viewer_test {

using namespace std::chrono_literals;

namespace {

// Binding port 0 makes the kernel pick a free port, which is read back before the socket is
// closed.
uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

LoopbackTransports::LoopbackTransports() {
    const uint16_t port = freePort();
    host_ = koravent_transport_host_start(port);
    viewer_ = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    const bool connected = waitFor(
        [&] {
            return koravent_transport_status(host_) == KORAVENT_STATUS_CONNECTED &&
                   koravent_transport_status(viewer_) == KORAVENT_STATUS_CONNECTED;
        },
        5s);
    koravent_transport_send_auth_result(host_, 1, KORAVENT_PERM_ALL);
    uint32_t perms = 0;
    isReady_ =
        connected && waitFor([&] { return koravent_transport_poll_auth_result(viewer_, &perms) == 1; }, 5s);
}

LoopbackTransports::~LoopbackTransports() {
    koravent_transport_close(viewer_);
    koravent_transport_close(host_);
}

// Checks every 2 ms, then once more after the deadline.
bool LoopbackTransports::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

} // namespace viewer_test
