// Push -> poll frame latency and frame throughput through two core transports on loopback.
#include "koravent_ffi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The socket is bound but never listens; it is used only to learn a port number, and that number
// stays free only until someone else binds it.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Polls every 2 ms for at most 5 s and returns false at the deadline without testing again.
template <typename Fn> bool waitFor(Fn condition) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The steady clock is read in this one process on both the pushing and the polling side, so stamps
// from the two sides can be subtracted.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Waits only for the host to report CONNECTED. It then grants every permission, sends the viewer's
// caps with the values shown, and succeeds once the viewer sees the auth result and the host can
// peek at the caps.
struct Session {
    void* host = nullptr;
    void* viewer = nullptr;
    bool open() {
        const auto port = freePort();
        host = koravent_transport_host_start(port);
        koravent_transport_set_paused(host, 1);
        viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
        if (!waitFor([&] { return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED; })) {
            return false;
        }
        koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
        koravent_transport_send_viewer_caps(viewer, 3840, 40'000'000);
        std::uint32_t perms = 0, dim = 0, rate = 0;
        return waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) == 1; }) &&
               waitFor([&] { return koravent_transport_peek_viewer_caps(host, &dim, &rate) == 1; });
    }
    ~Session() {
        koravent_transport_close(viewer);
        koravent_transport_close(host);
    }
};

// Takes the vector by value and sorts the copy. The index is p × (n − 1) rounded down: with 100
// values, p = 0.95 gives 94.05, so index 94. An empty vector gives 0.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The first 8 bytes of each frame carry its send time. The viewer spins until a frame arrives and
// the stamp is read back from the polled copy. Every 60th frame is flagged as a key frame. A
// refused push is skipped and adds no sample.
void latency(std::size_t frameBytes, int frames) {
    Session s;
    if (!s.open()) {
        std::puts("latency: no session");
        return;
    }
    std::vector<double> latenciesUs;
    std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
    std::vector<std::uint8_t> frame(frameBytes, 0x55);
    for (int i = 0; i < frames; ++i) {
        const std::int64_t sentAt = nowNs();
        std::memcpy(frame.data(), &sentAt, sizeof sentAt);
        if (koravent_transport_push_frame(s.host, frame.data(), frame.size(), i % 60 == 0) != 1) {
            continue;
        }
        std::int64_t got = 0;
        // Busy-polls with no sleep so the moment of arrival is not delayed by a wait.
        while ((got = koravent_transport_poll_frame(s.viewer, buffer.data(), buffer.size())) == 0) {
        }
        std::int64_t stamp = 0;
        std::memcpy(&stamp, buffer.data(), sizeof stamp);
        // Nanoseconds / 1000 gives microseconds.
        latenciesUs.push_back(static_cast<double>(nowNs() - stamp) / 1000.0);
        // The 4 ms gap lets each frame travel alone, so a latency sample does not include queueing
        // behind the frame before it.
        std::this_thread::sleep_for(4ms);
    }
    std::printf(
        "push->poll latency, %zu-byte frames, %zu samples: median %.0f us, p95 %.0f us, p99 %.0f us\n",
        frameBytes, latenciesUs.size(), percentile(latenciesUs, 0.5), percentile(latenciesUs, 0.95),
        percentile(latenciesUs, 0.99));
}

// A reader thread polls the viewer as fast as it can while this thread pushes for `duration`. A
// push is marked as a key frame when the host has a pending keyframe request or on every 60th
// attempt. Refusals are counted and followed by a 200 µs pause.
void throughput(std::size_t frameBytes, std::chrono::milliseconds duration) {
    Session s;
    if (!s.open()) {
        std::puts("throughput: no session");
        return;
    }
    std::atomic<bool> running{true};
    std::atomic<long> polled{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
        while (running) {
            if (koravent_transport_poll_frame(s.viewer, buffer.data(), buffer.size()) > 0) {
                ++polled;
            }
        }
    });
    std::vector<std::uint8_t> frame(frameBytes, 0x33);
    long accepted = 0, refused = 0;
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < duration; ++i) {
        const bool key = koravent_transport_take_keyframe_request(s.host) == 1 || i % 60 == 0;
        if (koravent_transport_push_frame(s.host, frame.data(), frame.size(), key) == 1) {
            ++accepted;
        } else {
            ++refused;
            std::this_thread::sleep_for(200us);
        }
    }
    // The 300 ms wait lets the reader drain frames still in flight before it is stopped.
    std::this_thread::sleep_for(300ms);
    running = false;
    reader.join();
    const double seconds = std::chrono::duration<double>(duration).count();
    // "Dropped by the viewer queue" is computed as accepted minus polled. The rates divide by the
    // nominal duration, not by the time measured including the drain.
    std::printf(
        "throughput, %zu-byte frames: %.0f frames/s polled (%.1f MB/s); %ld queued by the host, %ld held "
        "back by its backlog rule, %ld dropped by the viewer queue\n",
        frameBytes, static_cast<double>(polled) / seconds,
        static_cast<double>(polled) * static_cast<double>(frameBytes) / seconds / 1e6, accepted, refused,
        accepted - polled.load());
}

} // namespace

// Runs latency and throughput for a 20 kB and a 200 kB frame size, each in a fresh session.
int main() {
    latency(20'000, 300);
    latency(200'000, 100);
    throughput(20'000, 2s);
    throughput(200'000, 2s);
    return 0;
}
