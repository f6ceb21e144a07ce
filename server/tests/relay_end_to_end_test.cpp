// The core's relay functions against the real server on loopback: the same end-to-end session as on
// the LAN, reached by device ID or support code.
#include "koravent_ffi.h"
#include "server.h"
#include "test_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace koravent::rendezvous::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 10 ms until the deadline. The final call checks once more, so a condition that
// turned true during the last sleep still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Copies the SAS text out of the core, then frees the core's string; a null result becomes an
// empty string.
std::string sas(void* handle) {
    char* text = koravent_transport_session_sas(handle);
    std::string out = text == nullptr ? "" : text;
    koravent_string_free(text);
    return out;
}

// A server on its own io thread, on an ephemeral loopback port.
class LiveServer {
public:
    // Port 0 lets the system pick a free port. port() reads it back after start() has bound, and
    // address is built from it.
    explicit LiveServer(const fs::path& db) {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        options.port = 0;
        std::string error;
        store_ = BindingStore::open(db.string(), error);
        // nullptr works as the log sink because State::logLine tests log before calling it.
        server_ = std::make_unique<Server>(io_, options, *store_, nullptr);
        EXPECT_TRUE(server_->start(error)) << error;
        address = "127.0.0.1:" + std::to_string(server_->port());
        // run() starts only after start() has bound and begun accepting, so address is usable as
        // soon as the constructor returns.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LiveServer() { stop(); }
    // The joinable check makes a second call a no-op. ServerGoingAwayEndsBothSessions calls stop()
    // itself, and the destructor then calls it again.
    void stop() {
        if (thread_.joinable()) {
            // The server is used only on its io thread, so stop is posted there. server_->stop
            // closes every connection, and io_.stop ends run() so that join can return.
            asio::post(io_, [this] {
                server_->stop();
                io_.stop();
            });
            thread_.join();
        }
    }
    std::string address;

private:
    asio::io_context io_;
    std::unique_ptr<BindingStore> store_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// Owns one core transport handle and closes it when it leaves scope; copying is deleted, so the
// close runs exactly once.
struct Handle {
    void* h;
    explicit Handle(void* handle) : h(handle) {}
    ~Handle() { koravent_transport_close(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    std::int32_t status() const { return koravent_transport_status(h); }
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // The directory name holds the pid and the test name, so tests and parallel runs never
        // share a database. It is removed first to clear anything a crashed run left behind.
        dir_ = fs::temp_directory_path() / ("koravent-relay-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        server_ = std::make_unique<LiveServer>(dir_ / "b.db");
    }
    void TearDown() override {
        // Resetting the server first destroys LiveServer and its BindingStore, so the database is
        // closed before the directory is deleted.
        server_.reset();
        fs::remove_all(dir_);
    }
    const char* server() const { return server_->address.c_str(); }

    // Connects, proves both sides, grants, and checks a frame and a file cross the relay.
    void expectFullSession(Handle& host, Handle& viewer, const Identity& hostIdentity) {
        // Both handles get up to 8 s to reach status 2 through the relay; on failure the printed
        // statuses show which side lagged.
        ASSERT_TRUE(waitFor([&] { return host.status() == 2 && viewer.status() == 2; }, 8s))
            << host.status() << " " << viewer.status();
        Identity viewerIdentity = Identity::fresh();
        ASSERT_TRUE(waitFor(
            [&] {
                // The host's proof is retried until the call returns 1, within 3 s, while the
                // viewer sends its proof once.
                return koravent_transport_send_identity_proof(host.h, hostIdentity.seed.data(),
                                                              hostIdentity.publicKey.data()) == 1;
            },
            3s));
        ASSERT_EQ(koravent_transport_send_identity_proof(viewer.h, viewerIdentity.seed.data(),
                                                         viewerIdentity.publicKey.data()),
                  1);
        std::array<std::uint8_t, 32> proven{};
        ASSERT_TRUE(waitFor(
            [&] { return koravent_transport_verify_peer_identity(viewer.h, proven.data()) == 1; }, 3s));
        // The viewer verifies the key that the host proved against the host's own identity key.
        EXPECT_EQ(proven, hostIdentity.publicKey); // the relay cannot swap the host's key
        EXPECT_EQ(sas(host.h), sas(viewer.h));
        // Both ends must derive the same SAS, and it must be 7 characters long.
        EXPECT_EQ(sas(host.h).size(), 7u);
        koravent_transport_send_auth_result(host.h, 1, KORAVENT_PERM_ALL);
        std::uint32_t perms = 0;
        ASSERT_TRUE(waitFor([&] { return koravent_transport_poll_auth_result(viewer.h, &perms) == 1; }, 3s));
        // The host granted KORAVENT_PERM_ALL, and the viewer must receive it as 127.
        EXPECT_EQ(perms, 127u);
        const std::vector<std::uint8_t> frame = {0, 0, 0, 1, 0x65, 1, 2, 3, 4};
        ASSERT_TRUE(waitFor(
            [&] { return koravent_transport_push_frame(host.h, frame.data(), frame.size(), true) == 1; },
            2s));
        std::vector<std::uint8_t> got(64);
        std::int64_t n = 0;
        // Polling stops on a positive return, which is the byte count; got is then cut down to
        // that count before the comparison.
        ASSERT_TRUE(waitFor(
            [&] { return (n = koravent_transport_poll_frame(viewer.h, got.data(), got.size())) > 0; }, 3s));
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, frame);
        const std::vector<std::uint8_t> file(20000, 0x42);
        // The viewer sends 20000 bytes under file id 7 as an offer, one chunk and an end, in that
        // order.
        koravent_transport_send_file_offer(viewer.h, 7, "rapor.pdf", file.size());
        koravent_transport_send_file_chunk(viewer.h, 7, file.data(), file.size());
        koravent_transport_send_file_end(viewer.h, 7);
        std::vector<std::uint8_t> received;
        bool ended = false;
        std::vector<std::uint8_t> buffer(65536);
        // Each kind 2 event appends event.length bytes from buffer, and kind 3 ends the wait.
        // waitFor's own result is not used; EXPECT_TRUE(ended) checks the outcome instead.
        waitFor(
            [&] {
                WFileEvent event{};
                const int kind = koravent_transport_poll_file(host.h, &event, buffer.data(), buffer.size());
                if (kind == 2) {
                    received.insert(received.end(), buffer.begin(), buffer.begin() + event.length);
                }
                ended = ended || kind == 3;
                return ended;
            },
            5s);
        EXPECT_TRUE(ended);
        EXPECT_EQ(received, file);
    }

    fs::path dir_;
    std::unique_ptr<LiveServer> server_;
};

TEST_F(RelayTest, HostAndViewByDeviceId) {
    const Identity identity = Identity::fresh();
    // The host registers by device ID with its seed, so the server can check that it owns the key.
    Handle host(koravent_transport_host_start_relay(server(), identity.id.c_str(), identity.seed.data()));
    koravent_transport_set_paused(host.h, 1);
    // 300 ms gives the host time to register before its status is checked and before any viewer
    // dials the ID.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.status(), 1);
    Handle viewer(koravent_transport_connect_relay(server(), identity.id.c_str()));
    expectFullSession(host, viewer, identity);
}

TEST_F(RelayTest, SupportCodePairsOnce) {
    const Identity identity = Identity::fresh();
    // The host uses a support code without a seed. The identity passed below is a fresh one, used
    // only for the in-session proof.
    Handle host(koravent_transport_host_start_relay(server(), "482913570", nullptr));
    koravent_transport_set_paused(host.h, 1);
    std::this_thread::sleep_for(300ms);
    Handle viewer(koravent_transport_connect_relay(server(), "482913570"));
    expectFullSession(host, viewer, identity);
    // A second viewer of the same code must reach status 3 within 5 s, while the first session
    // stays at status 2.
    Handle second(koravent_transport_connect_relay(server(), "482913570"));
    EXPECT_TRUE(waitFor([&] { return second.status() == 3; }, 5s)) << second.status();
    EXPECT_EQ(viewer.status(), 2);
}

TEST_F(RelayTest, FailuresGiveStatusThreeWithinSeconds) {
    const Identity identity = Identity::fresh();
    const Identity other = Identity::fresh();
    struct Case {
        const char* name;
        std::function<void*()> open;
    };
    // A loopback address on the port that Client::unusedPort returns, used for both "unreachable
    // server" cases.
    const std::string unreachable = "127.0.0.1:" + std::to_string(Client::unusedPort());
    const Case cases[] = {
        {"ID with another device's key",
         [&] {
             return koravent_transport_host_start_relay(server(), identity.id.c_str(), other.seed.data());
         }},
        {"ID without a key",
         [&] {
             return koravent_transport_host_start_relay(server(), identity.id.c_str(), nullptr);
         }},
        {"unreachable server (host)",
         [&] {
             return koravent_transport_host_start_relay(unreachable.c_str(), identity.id.c_str(),
                                                        identity.seed.data());
         }},
        {"unknown target",
         [&] {
             return koravent_transport_connect_relay(server(), "1000000001");
         }},
        {"unreachable server (viewer)",
         [&] {
             return koravent_transport_connect_relay(unreachable.c_str(), "1000000001");
         }},
        {"malformed target",
         [&] {
             return koravent_transport_connect_relay(server(), "12ab");
         }},
    };
    // The cases run one after another. Each Handle is closed at the end of its loop pass, before
    // the next case opens.
    for (const Case& c : cases) {
        Handle handle(c.open());
        EXPECT_TRUE(waitFor([&] { return handle.status() == 3; }, 5s))
            << c.name << " status " << handle.status();
    }
    // The support code of a running host cannot be taken by a second one.
    Handle first(koravent_transport_host_start_relay(server(), "111222333", nullptr));
    // The first host gets 300 ms to register the code before a second host tries to claim it.
    std::this_thread::sleep_for(300ms);
    Handle taken(koravent_transport_host_start_relay(server(), "111222333", nullptr));
    EXPECT_TRUE(waitFor([&] { return taken.status() == 3; }, 5s));
    EXPECT_EQ(first.status(), 1);
}

TEST_F(RelayTest, StrangersDialingTheIdDoNotEndHosting) {
    const Identity identity = Identity::fresh();
    Handle host(koravent_transport_host_start_relay(server(), identity.id.c_str(), identity.seed.data()));
    koravent_transport_set_paused(host.h, 1);
    std::this_thread::sleep_for(300ms);
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server_->address.substr(10)));
    for (int i = 0; i < 3; ++i) {
        Client stranger(port);
        stranger.send(ViewerConnect{identity.id});
        // Garbage is sent only when the server accepted, that is when the host attached a data
        // connection for this stranger.
        if (is<Accepted>(stranger.receive())) {
            stranger.sendRaw(std::vector<std::uint8_t>(300, 0xAB)); // garbage instead of a handshake
        }
    }
    { Client leaver(port); } // connects and leaves
    // Gives the server time to tear down the strangers' sessions before the host's status is
    // checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(host.status(), 1);
    Handle viewer(koravent_transport_connect_relay(server(), identity.id.c_str()));
    expectFullSession(host, viewer, identity);
}

TEST_F(RelayTest, ServerGoingAwayEndsBothSessions) {
    const Identity identity = Identity::fresh();
    Handle host(koravent_transport_host_start_relay(server(), identity.id.c_str(), identity.seed.data()));
    koravent_transport_set_paused(host.h, 1);
    std::this_thread::sleep_for(300ms);
    Handle viewer(koravent_transport_connect_relay(server(), identity.id.c_str()));
    ASSERT_TRUE(waitFor([&] { return host.status() == 2 && viewer.status() == 2; }, 8s));
    // Stops the server while both handles are connected; the fixture's later teardown then finds
    // the thread already joined.
    server_->stop();
    EXPECT_TRUE(waitFor([&] { return host.status() >= 3 && viewer.status() >= 3; }, 12s))
        << host.status() << " " << viewer.status();
}

} // namespace
} // namespace koravent::rendezvous::test
