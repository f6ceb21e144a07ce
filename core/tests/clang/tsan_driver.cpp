// One host and one viewer handle driven from several threads at once while frames, input and control
// flow, then both closed while the threads keep calling. Built with ThreadSanitizer; any report fails.
#include "koravent_ffi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The address is zero-initialised and its port left at 0, so bind() lets the system choose a free
// loopback port. That port is read back, and the socket is closed so the host can listen on it.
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

bool waitFor(auto condition) {
    // The loop polls every 5 ms, 4000 times.
    for (int i = 0; i < 4000; ++i) { // up to 20 s: ThreadSanitizer on a busy machine is slow
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

} // namespace

int main() {
    const auto port = freePort();
    void* host = koravent_transport_host_start(port);
    koravent_transport_set_paused(host, 1);
    void* viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    // Auth and caps must not be sent until the connection is up.
    if (!waitFor([&] { return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED; })) {
        std::puts("no connection");
        return 1;
    }
    // The viewer is admitted with every permission before the worker threads start.
    koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
    koravent_transport_send_viewer_caps(viewer, 1920, 40'000'000);
    // running is the stop flag that every worker reads. The counters are atomic because workers
    // increment them while main reads them only after joining.
    std::atomic<bool> running{true};
    std::atomic<long> framesPolled{0};
    std::atomic<long> inputPolled{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { // encoder
        std::vector<std::uint8_t> frame(20000, 7);
        for (int i = 0; running; ++i) {
            // Every 30th frame is marked as a keyframe.
            koravent_transport_push_frame(host, frame.data(), frame.size(), i % 30 == 0);
            koravent_transport_take_keyframe_request(host);
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] { // renderer
        // The buffer is sized to the largest frame, so any polled frame fits.
        std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
        while (running) {
            if (koravent_transport_poll_frame(viewer, buffer.data(), buffer.size()) > 0) {
                ++framesPolled;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    threads.emplace_back([&] { // viewer input
        for (int i = 0; running; ++i) {
            koravent_transport_send_mouse_move(viewer, (i % 100) / 100.0, 0.5);
            koravent_transport_send_key(viewer, static_cast<uint32_t>(i % 50), i % 2 == 0);
            if (i % 50 == 0) {
                koravent_transport_send_text_input(viewer, "abc");
                koravent_transport_send_remote_command(viewer, KORAVENT_CMD_PRIVACY_ON);
                koravent_transport_send_receiver_rate(viewer, 5000);
            }
            std::this_thread::sleep_for(200us);
        }
    });
    threads.emplace_back([&] { // injector
        InputEvent event{};
        while (running) {
            // Each tick drains all queued input events before sleeping.
            while (koravent_transport_poll_input(host, &event) != 0) {
                ++inputPolled;
            }
            koravent_string_free(koravent_transport_take_input_text(host));
            koravent_transport_poll_remote_command(host);
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] { // app ticks on both sides
        // These arrays hold fixed filler bytes. The test only exercises the calls and never checks
        // their results.
        std::uint8_t seed[32] = {1}, pk[32] = {2}, key[32];
        uint32_t a = 0, b = 0;
        while (running) {
            koravent_transport_status(host);
            koravent_transport_status(viewer);
            koravent_string_free(koravent_transport_session_sas(viewer));
            koravent_transport_send_identity_proof(viewer, seed, pk);
            koravent_transport_verify_peer_identity(host, key);
            koravent_transport_peek_viewer_caps(host, &a, &b);
            koravent_transport_peek_receiver_rate(host);
            koravent_transport_received_kbps(viewer);
            koravent_transport_send_monitor_list(host, 2);
            koravent_transport_peek_monitor_count(viewer);
            std::this_thread::sleep_for(2ms);
        }
    });
    // Traffic runs on all threads for 2.5 s before any handle is closed.
    std::this_thread::sleep_for(2500ms);
    koravent_transport_close(viewer); // threads still calling: the closed handle must be a no-op
    std::this_thread::sleep_for(300ms);
    // The host is closed while the workers are still calling it.
    koravent_transport_close(host);
    std::this_thread::sleep_for(300ms);
    // The workers stop only after both closes, so calls on closed handles are part of the run.
    running = false;
    for (auto& t : threads) {
        t.join();
    }
    std::printf("frames polled %ld, input events polled %ld\n", framesPolled.load(), inputPolled.load());
    // Success also requires that frames and input events actually flowed in each direction.
    return framesPolled > 0 && inputPolled > 0 ? 0 : 1;
}
