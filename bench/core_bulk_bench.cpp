// File transfer and tunnel throughput through two core transports on loopback (targets: files
// >= 200 MB/s, tunnel >= 100 MB/s). The app's pattern: 16 KiB file chunks, 64 KiB poll buffers.
#include "koravent_ffi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// 400,000,000 bytes per transfer, in decimal megabytes to match `mbPerSecond`.
constexpr std::size_t kBytes = 400u * 1000u * 1000u;

// Same as a plain listener, but with a backlog of 4. Port 0 lets the kernel choose, and the chosen
// port is written to `port`.
int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The port is free only at the moment of the close; the host core binds it straight afterwards.
std::uint16_t freePort() {
    std::uint16_t port = 0;
    ::close(listenLoopback(port));
    return port;
}

// Polls every 1 ms for up to `limit` (10 s by default). Unlike a final-check variant, it returns
// false without testing once more at the deadline.
template <typename Fn> bool waitFor(Fn condition, std::chrono::seconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Sets up a connected, authorized host/viewer pair. The host is paused before the viewer connects;
// `open` waits for both sides to report CONNECTED, grants every permission, and succeeds once the
// viewer sees the auth result. The destructor closes both handles even when `open` failed.
struct Session {
    void* host = nullptr;
    void* viewer = nullptr;
    bool open() {
        const auto port = freePort();
        host = koravent_transport_host_start(port);
        koravent_transport_set_paused(host, 1);
        viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
        if (!waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED; }) ||
            !waitFor([&] { return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED; })) {
            return false;
        }
        koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
        std::uint32_t perms = 0;
        return waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) == 1; });
    }
    ~Session() {
        koravent_transport_close(viewer);
        koravent_transport_close(host);
    }
};

double mbPerSecond(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// The viewer sends and the host receives. A receiver thread polls file events on the host and adds
// up chunk lengths until they reach `kBytes`. It ignores other event kinds and sleeps only when
// there are no events.
void benchFiles() {
    Session s;
    if (!s.open()) {
        std::printf("files: session did not open\n");
        return;
    }
    std::vector<std::uint8_t> chunk(16384, 0x5a);
    std::atomic<std::size_t> received = 0;
    const auto begin = Clock::now();
    std::thread receiver([&] {
        std::vector<std::uint8_t> buffer(65536);
        // The receiver ends only when the whole payload has been counted; that total is what the
        // join below waits for.
        while (received < kBytes) {
            WFileEvent event{};
            const auto kind = koravent_transport_poll_file(s.host, &event, buffer.data(), buffer.size());
            if (kind == KORAVENT_FILE_CHUNK) {
                received += static_cast<std::size_t>(event.length);
            } else if (kind == KORAVENT_FILE_NONE) {
                std::this_thread::sleep_for(100us);
            }
        }
    });
    // The offer for transfer id 1, carrying the total size, is sent before any chunk.
    koravent_transport_send_file_offer(s.viewer, 1, "bench.bin", kBytes);
    // Paced like an app that yields between chunks: never more than 64 MB ahead of the receiver.
    for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) {
        // `received` never exceeds `sent`, so the unsigned difference cannot wrap. The 64 MB
        // window is about 3900 chunks of 16384 bytes.
        while (sent - received > 64u * 1000u * 1000u) {
            std::this_thread::sleep_for(100us);
        }
        koravent_transport_send_file_chunk(s.viewer, 1, chunk.data(), chunk.size());
    }
    koravent_transport_send_file_end(s.viewer, 1);
    receiver.join();
    // The time runs from just before the offer until the receiver has counted the last byte, so it
    // includes the offer and the end message.
    std::printf("file transfer: %.0f MB/s (%zu MB, target >= 200 MB/s)\n",
                mbPerSecond(kBytes, Clock::now() - begin), kBytes / 1000000);
}

// A local TCP sink stands in for a service on the host side. Tunnel 1 is opened to it and the
// viewer sends 64 KiB pieces. Timing stops once the sink has counted `kBytes`.
void benchTunnelUpload(Session& s) {
    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::atomic<std::size_t> sunk = 0;
    std::thread sink([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<std::uint8_t> buffer(256 * 1024);
        // The loop ends at `kBytes` or when the peer closes, whichever comes first.
        for (ssize_t n; sunk < kBytes && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            sunk += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    koravent_transport_tunnel_open(s.viewer, 1, "127.0.0.1", port);
    std::vector<std::uint8_t> piece(65536, 0x33);
    const auto begin = Clock::now();
    for (std::size_t sent = 0; sent < kBytes; sent += piece.size()) {
        // The 8 MB window is about 122 pieces of 64 KiB in flight.
        while (sent - sunk > 8u * 1000u * 1000u) { // the app's local socket paces it the same way
            std::this_thread::sleep_for(50us);
        }
        koravent_transport_tunnel_send(s.viewer, 1, piece.data(), piece.size());
    }
    sink.join();
    std::printf("tunnel viewer->service: %.0f MB/s (target >= 100 MB/s)\n",
                mbPerSecond(kBytes, Clock::now() - begin));
    koravent_transport_tunnel_close(s.viewer, 1);
    ::close(listener);
}

// A local source writes `kBytes` into tunnel 2, and the viewer polls tunnel events until it has
// received them all or 60 s pass.
void benchTunnelDownload(Session& s) {
    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::thread source([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<std::uint8_t> buffer(256 * 1024, 0x44);
        for (std::size_t sent = 0; sent < kBytes;) {
            // MSG_NOSIGNAL makes a closed peer show up as an error return rather than a SIGPIPE,
            // so the loop simply stops.
            const auto n = ::send(fd, buffer.data(), std::min(buffer.size(), kBytes - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    koravent_transport_tunnel_open(s.viewer, 2, "127.0.0.1", port);
    std::vector<std::uint8_t> buffer(65536);
    std::size_t received = 0;
    const auto begin = Clock::now();
    // The rate is computed from `received`, not `kBytes`, so a run cut off by the 60 s cap still
    // reports what actually arrived.
    while (received < kBytes && Clock::now() - begin < 60s) {
        WTunnelEvent event{};
        const auto kind = koravent_transport_tunnel_poll(s.viewer, &event, buffer.data(), buffer.size());
        if (kind == KORAVENT_TUNNEL_DATA) {
            received += static_cast<std::size_t>(event.length);
        } else if (kind == KORAVENT_TUNNEL_NONE) {
            std::this_thread::sleep_for(100us);
        }
    }
    source.join();
    std::printf("tunnel service->viewer: %.0f MB/s (target >= 100 MB/s)\n",
                mbPerSecond(received, Clock::now() - begin));
    ::close(listener);
}

} // namespace

// The file bench opens its own session; the two tunnel benches share one, using separate tunnel
// ids 1 and 2.
int main() {
    benchFiles();
    Session s;
    if (!s.open()) {
        std::printf("tunnel: session did not open\n");
        return 1;
    }
    benchTunnelUpload(s);
    benchTunnelDownload(s);
    return 0;
}
