// The port tunnel through a real TCP echo service on the host side.
#include "side_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace side;

// Echoes every connection on 127.0.0.1; "bye" makes it hang up. Counts connections and hang-ups seen.
class EchoServer {
public:
    // port_ is declared before listener_, so it is set before listenOn uses it; the thread starts
    // in the body, after every member exists.
    EchoServer() : port_(freePort()), listener_(listenOn(port_, 16)) {
        thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() {
        // The loop checks the stop flag each round, and poll waits at most 20 ms, so join returns
        // shortly after.
        isStopping_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    int peerClosed() const { return peerClosed_; }

private:
    void run() {
        std::vector<Socket> clients;
        while (!isStopping_) {
            // The poll set is rebuilt each round: entry 0 is the listener, and entry i maps to
            // clients[i - 1].
            std::vector<pollfd> fds{{listener_.fd(), POLLIN, 0}};
            for (const auto& c : clients) {
                fds.push_back({c.fd(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                clients.emplace_back(::accept(listener_.fd(), nullptr, nullptr));
                ++accepted_;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // POLLHUP and POLLERR are read too, so a closed peer reaches recv, gets 0 or an
                // error and is counted.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                std::array<std::uint8_t, 65536> buffer{};
                const auto n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                // A read of 0 or less counts as a hang-up by the other end. The socket is reset in
                // place rather than erased, so the fds-to-clients mapping still holds for the rest
                // of this round.
                if (n <= 0) {
                    ++peerClosed_;
                    clients[i - 1] = Socket();
                    continue;
                }
                const std::string text(buffer.begin(), buffer.begin() + n);
                // Only a read that is exactly "bye" ends the connection here. It is not counted in
                // peerClosed_, which counts only hang-ups by the other end.
                if (text == "bye") {
                    clients[i - 1] = Socket();
                    continue;
                }
                // Echoes exactly the bytes just read back to the same connection.
                sendAll(fds[i].fd, channel::Bytes(buffer.begin(), buffer.begin() + n));
            }
            // Reset sockets are removed only after the round, once indexes no longer matter.
            std::erase_if(clients, [](const Socket& c) { return !c.isValid(); });
        }
    }

    std::uint16_t port_;
    Socket listener_;
    std::atomic<bool> isStopping_ = false;
    std::atomic<int> accepted_ = 0;
    std::atomic<int> peerClosed_ = 0;
    std::thread thread_;
};

// Collects the viewer's tunnel events per connection id: bytes in arrival order and how many
// CLOSED events each id got. Reading an id through operator[] adds an empty entry.
struct TunnelEvents {
    std::map<std::uint32_t, std::vector<std::uint8_t>> data;
    std::map<std::uint32_t, int> closed;
    void drain(void* viewer) {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            WTunnelEvent event{};
            // Loops until the queue reports NONE, so one drain call empties it.
            const auto kind = koravent_transport_tunnel_poll(viewer, &event, buffer.data(), buffer.size());
            if (kind == KORAVENT_TUNNEL_NONE) {
                return;
            }
            if (kind == KORAVENT_TUNNEL_DATA) {
                auto& d = data[event.connId];
                d.insert(d.end(), buffer.begin(), buffer.begin() + event.length);
            } else if (kind == KORAVENT_TUNNEL_CLOSED) {
                ++closed[event.connId];
            }
        }
    }
};

TEST(Tunnel, BytesEchoBothWaysAndTheViewersCloseReachesTheService) {
    EchoServer echo;
    Session s;
    ASSERT_TRUE(s.isReady);
    koravent_transport_tunnel_open(s.viewer, 1, "127.0.0.1", echo.port());
    // 3,000,000 bytes go out in 50,000-byte pieces, which makes 60 sends.
    const auto data = pattern(3u * 1000u * 1000u, 11);
    for (std::size_t offset = 0; offset < data.size(); offset += 50000) {
        koravent_transport_tunnel_send(s.viewer, 1, data.data() + offset,
                                       std::min<std::size_t>(50000, data.size() - offset));
    }
    TunnelEvents events;
    ASSERT_TRUE(waitFor(
        [&] {
            events.drain(s.viewer);
            // Waits until at least as many bytes have come back, then compares all of them.
            return events.data[1].size() >= data.size();
        },
        10s));
    EXPECT_TRUE(events.data[1] == data);
    EXPECT_EQ(echo.accepted(), 1);
    koravent_transport_tunnel_close(s.viewer, 1);
    // The viewer's close must reach the service as a hang-up while the session itself stays up.
    ASSERT_TRUE(waitFor([&] { return echo.peerClosed() == 1; }, 3s));
    events.drain(s.viewer);
    EXPECT_EQ(koravent_transport_status(s.viewer), KORAVENT_STATUS_CONNECTED);
}

TEST(Tunnel, TheServicesCloseReachesTheViewerAfterItsData) {
    EchoServer echo;
    Session s;
    ASSERT_TRUE(s.isReady);
    koravent_transport_tunnel_open(s.viewer, 2, "127.0.0.1", echo.port());
    const std::string hello = "merhaba";
    koravent_transport_tunnel_send(s.viewer, 2, reinterpret_cast<const std::uint8_t*>(hello.data()),
                                   hello.size());
    TunnelEvents events;
    // The comma expression drains first, then tests the size.
    ASSERT_TRUE(waitFor([&] { return events.drain(s.viewer), events.data[2].size() == hello.size(); }, 3s));
    const std::string bye = "bye";
    koravent_transport_tunnel_send(s.viewer, 2, reinterpret_cast<const std::uint8_t*>(bye.data()),
                                   bye.size());
    // After "bye" the service hangs up, and the viewer sees one CLOSED for id 2 with the earlier
    // echo still intact.
    ASSERT_TRUE(waitFor([&] { return events.drain(s.viewer), events.closed[2] == 1; }, 3s));
    EXPECT_EQ(std::string(events.data[2].begin(), events.data[2].end()), hello);
    // Data for the closed id goes nowhere and harms nothing.
    koravent_transport_tunnel_send(s.viewer, 2, reinterpret_cast<const std::uint8_t*>(hello.data()),
                                   hello.size());
    koravent_transport_tunnel_close(s.viewer, 2);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(koravent_transport_status(s.host), KORAVENT_STATUS_CONNECTED);
}

TEST(Tunnel, TwoConnectionsAreIndependentAndAnUnreachableTargetCloses) {
    EchoServer echo;
    Session s;
    ASSERT_TRUE(s.isReady);
    koravent_transport_tunnel_open(s.viewer, 5, "127.0.0.1", echo.port());
    koravent_transport_tunnel_open(s.viewer, 6, "127.0.0.1", echo.port());
    koravent_transport_tunnel_open(s.viewer, 7, "127.0.0.1", freePort()); // nobody listens
    const std::string a = "aaaa";
    const std::string b = "bb";
    koravent_transport_tunnel_send(s.viewer, 5, reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    koravent_transport_tunnel_send(s.viewer, 6, reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    TunnelEvents events;
    ASSERT_TRUE(waitFor(
        [&] {
            events.drain(s.viewer);
            // Connections 5 and 6 each get their own echo, while 7, whose target refuses, is
            // closed.
            return events.data[5].size() == 4 && events.data[6].size() == 2 && events.closed[7] == 1;
        },
        5s));
    // Closing 7 left 5 open, and the service accepted exactly the two connections.
    EXPECT_EQ(events.closed[5], 0);
    EXPECT_EQ(echo.accepted(), 2);
}

TEST(Tunnel, OpenWithoutTheTunnelPermissionIsRefused) {
    EchoServer echo;
    // Grants every permission except the tunnel bit.
    Session s(KORAVENT_PERM_ALL & ~KORAVENT_PERM_TUNNEL);
    ASSERT_TRUE(s.isReady);
    koravent_transport_tunnel_open(s.viewer, 1, "127.0.0.1", echo.port());
    const std::string x = "x";
    koravent_transport_tunnel_send(s.viewer, 1, reinterpret_cast<const std::uint8_t*>(x.data()), x.size());
    TunnelEvents events;
    ASSERT_TRUE(waitFor([&] { return events.drain(s.viewer), events.closed[1] == 1; }, 3s));
    // The pause gives a late connect time to show up before accepted() is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_TRUE(events.data[1].empty());
}

TEST(Tunnel, EndingTheSessionClosesTheServiceConnection) {
    EchoServer echo;
    Session s;
    ASSERT_TRUE(s.isReady);
    koravent_transport_tunnel_open(s.viewer, 1, "127.0.0.1", echo.port());
    ASSERT_TRUE(waitFor([&] { return echo.accepted() == 1; }, 3s));
    // Destroying the viewer ends the session, and the host must then close the service connection
    // it opened.
    s.viewer.reset();
    ASSERT_TRUE(waitFor([&] { return echo.peerClosed() == 1; }, 3s));
}

} // namespace
