// koravent-rendezvous on loopback: registration, look-ups, relaying, limits and persistence.
#include "server.h"
#include "test_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <thread>

namespace koravent::rendezvous::test {
namespace {

namespace fs = std::filesystem;

// A server on its own io thread, on an ephemeral loopback port.
class RunningServer {
public:
    explicit RunningServer(const fs::path& db, ServerOptions options = {}) {
        // options arrive by value and only the address, port and database path are overridden, so
        // the other settings a test chose are kept.
        options.listenAddress = "127.0.0.1";
        options.port = 0;
        options.databasePath = db.string();
        std::string error;
        store_ = BindingStore::open(options.databasePath, error);
        EXPECT_TRUE(store_) << error;
        // The sink runs on the io thread while tests call log() from the main thread, so both
        // sides lock logMutex_.
        server_ = std::make_unique<Server>(io_, options, *store_, [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_ += line + "\n";
        });
        EXPECT_TRUE(server_->start(error)) << error;
        port_ = server_->port();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RunningServer() { shutdown(); }
    void shutdown() {
        if (thread_.joinable()) {
            // server_->stop is posted so that it runs on the io thread, where the server state
            // lives.
            asio::post(io_, [this] { server_->stop(); });
            asio::post(io_, [this] { io_.stop(); });
            thread_.join();
        }
    }
    std::uint16_t port() const { return port_; }
    std::string log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    // The lambda runs on the io thread and hands the result back through the promise. get() blocks
    // until then, so the io thread must still be running.
    ServerStats stats() {
        std::promise<ServerStats> p;
        asio::post(io_, [&] { p.set_value(server_->stats()); });
        return p.get_future().get();
    }

private:
    asio::io_context io_;
    std::unique_ptr<BindingStore> store_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::mutex logMutex_;
    std::string log_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        dir_ = fs::temp_directory_path() / ("koravent-rdv-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path db() const { return dir_ / "bindings.db"; }

    fs::path dir_;
};

// A host that answers Incoming by attaching a data connection; returns that connection.
std::unique_ptr<Client> attachFor(Client& control, std::uint16_t port) {
    // Answers each Ping with a Pong until some other message arrives. Anything other than Incoming
    // yields nullptr.
    auto incoming = control.receive();
    while (is<Ping>(incoming)) {
        control.send(Pong{});
        incoming = control.receive();
    }
    if (!is<Incoming>(incoming)) {
        return nullptr;
    }
    // A new connection sends the token from Incoming, which ties this data connection to the
    // waiting viewer.
    auto data = std::make_unique<Client>(port);
    data->send(DataAttach{std::get<Incoming>(*incoming).token});
    return data;
}

// read blocks until exactly the requested byte count arrives, so data the relay splits into pieces
// still compares whole. The 100000-byte reply is larger than the default 65536-byte relay buffer.
void expectRelays(Client& a, Client& b) {
    const std::string up = "viewer says hello through the relay";
    const std::string down(100000, 'x');
    asio::write(a.socket(), asio::buffer(up));
    std::string got(up.size(), '\0');
    asio::read(b.socket(), asio::buffer(got));
    EXPECT_EQ(got, up);
    asio::write(b.socket(), asio::buffer(down));
    std::string back(down.size(), '\0');
    asio::read(a.socket(), asio::buffer(back));
    EXPECT_EQ(back, down);
}

TEST_F(ServerTest, IdHostingAndViewingThroughTheRelay) {
    RunningServer server(db());
    const Identity host = Identity::fresh();
    Client control(server.port());
    ASSERT_TRUE(is<Registered>(registerId(control, host, host.id)));
    Client viewer(server.port());
    viewer.send(ViewerConnect{host.id});
    auto data = attachFor(control, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    expectRelays(viewer, *data);
    // A second viewer of an ID gets its own session while the first goes on.
    Client viewer2(server.port());
    viewer2.send(ViewerConnect{host.id});
    auto data2 = attachFor(control, server.port());
    ASSERT_TRUE(data2);
    ASSERT_TRUE(is<Accepted>(viewer2.receive()));
    expectRelays(viewer2, *data2);
    expectRelays(viewer, *data);
    // Both sessions are live at the same time, so two relays are counted.
    EXPECT_EQ(server.stats().relays, 2u);
    // The relayed reply was 100000 'x' bytes, so any run of 80 of them in the log would mean
    // payload had been logged.
    EXPECT_EQ(server.log().find(std::string(80, 'x')), std::string::npos); // no relayed bytes in the log
}

TEST_F(ServerTest, RegistrationRefusals) {
    RunningServer server(db());
    const Identity host = Identity::fresh();
    const Identity other = Identity::fresh();
    struct Case {
        const char* name;
        std::string claimedId;
        const Identity* signer;
        RefuseReason expected;
    };
    // Claiming one's own ID while another key signs, claiming another device's ID, and a ten-digit
    // ID with a leading zero each draw their own refusal.
    const Case cases[] = {
        {"proof signed by another key", host.id, &other, RefuseReason::BadProof},
        {"ID that is not this key's", other.id, nullptr, RefuseReason::BadProof},
        {"not ten digits", "0123456789", nullptr, RefuseReason::Malformed},
    };
    for (const Case& c : cases) {
        Client control(server.port());
        EXPECT_EQ(refusal(registerId(control, host, c.claimedId, c.signer)), c.expected) << c.name;
    }
}

TEST_F(ServerTest, BoundIdRefusesAnotherKeyAlsoAfterRestartAndWhileOffline) {
    const Identity rightful = Identity::fresh();
    {
        // The ID is bound to a key first (as by its rightful device earlier); here it is a stranger key,
        // since finding a second key with the same ID takes a search no test can run.
        std::string error;
        auto store = BindingStore::open(db().string(), error);
        ASSERT_TRUE(store) << error;
        const Identity first = Identity::fresh();
        // Binding the same ID again with the same key reports AlreadyBound, and binding it with
        // any other key reports OtherKey.
        EXPECT_EQ(store->bind(rightful.id, first.publicKey, 1), BindingStore::BindResult::Bound);
        EXPECT_EQ(store->bind(rightful.id, first.publicKey, 2), BindingStore::BindResult::AlreadyBound);
        EXPECT_EQ(store->bind(rightful.id, rightful.publicKey, 3), BindingStore::BindResult::OtherKey);
    }
    RunningServer server(db()); // a restart: the binding comes from the file, its device is offline
    Client control(server.port());
    // The server reads the binding from the file, so the rightful key is refused here. A viewer of
    // that ID finds no target, because no host holding the bound key is online.
    EXPECT_EQ(refusal(registerId(control, rightful, rightful.id)), RefuseReason::IdBoundToOtherKey);
    Client viewer(server.port());
    viewer.send(ViewerConnect{rightful.id});
    EXPECT_EQ(refusal(viewer.receive()), RefuseReason::UnknownTarget);
}

TEST_F(ServerTest, FirstComeBindingSurvivesRestart) {
    const Identity host = Identity::fresh();
    {
        RunningServer server(db());
        Client control(server.port());
        // The server that stored the binding is destroyed when this block ends; the next server
        // opens the same file and accepts the same key again.
        ASSERT_TRUE(is<Registered>(registerId(control, host, host.id)));
    }
    RunningServer server(db());
    Client control(server.port());
    EXPECT_TRUE(is<Registered>(registerId(control, host, host.id)));
}

TEST_F(ServerTest, SupportCodePairsOnceAndGoesWithItsHost) {
    RunningServer server(db());
    auto control = std::make_unique<Client>(server.port());
    // While the first host holds the code, a second host asking for it is refused with CodeInUse.
    control->send(HostCodeHello{"012345678"});
    ASSERT_TRUE(is<Registered>(control->receive()));
    Client taken(server.port());
    taken.send(HostCodeHello{"012345678"});
    EXPECT_EQ(refusal(taken.receive()), RefuseReason::CodeInUse);

    Client viewer(server.port());
    viewer.send(ViewerConnect{"012345678"});
    auto data = attachFor(*control, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    expectRelays(viewer, *data);
    Client second(server.port());
    second.send(ViewerConnect{"012345678"});
    // Once one viewer is paired with the code, a second viewer gets TargetBusy.
    EXPECT_EQ(refusal(second.receive()), RefuseReason::TargetBusy);

    control.reset(); // the host leaves: the code is gone
    // 100 ms lets the server notice the closed control connection and drop the code before the
    // late viewer looks it up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client late(server.port());
    late.send(ViewerConnect{"012345678"});
    EXPECT_EQ(refusal(late.receive()), RefuseReason::UnknownTarget);
    EXPECT_EQ(server.log().find("012345678"), std::string::npos); // codes are never logged whole
}

TEST_F(ServerTest, StrangersDoNotDisturbHosting) {
    RunningServer server(db());
    const Identity host = Identity::fresh();
    Client control(server.port());
    ASSERT_TRUE(is<Registered>(registerId(control, host, host.id)));
    {
        Client garbage(server.port());
        // The length prefix announces a 0xFFFF-byte body but only three bytes follow. The server
        // must close this connection without touching the registered host.
        garbage.sendRaw({0xFF, 0xFF, 1, 2, 3});
        EXPECT_TRUE(garbage.closedByPeer());
        Client silent(server.port()); // connects and leaves
        Client wrongKind(server.port());
        // A data attach that no viewer's look-up asked for must also be closed.
        wrongKind.send(DataAttach{Token{}});
        EXPECT_TRUE(wrongKind.closedByPeer());
    }
    Client viewer(server.port());
    viewer.send(ViewerConnect{host.id});
    auto data = attachFor(control, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    expectRelays(viewer, *data);
}

TEST_F(ServerTest, FailedLookupsAreRateLimited) {
    ServerOptions options;
    // Burst 3 at 0.01 tokens/s, so refilling one token takes 100 s, far longer than the ten quick
    // look-ups of unknown nine-digit codes. The first 3 fail as UnknownTarget and the other 7 as
    // RateLimited.
    options.failedLookupBurst = 3;
    options.failedLookupRate = 0.01;
    RunningServer server(db(), options);
    int unknown = 0;
    int limited = 0;
    for (int i = 0; i < 10; ++i) {
        Client viewer(server.port());
        viewer.send(ViewerConnect{"99999999" + std::to_string(i)});
        const auto reason = refusal(viewer.receive());
        unknown += reason == RefuseReason::UnknownTarget;
        limited += reason == RefuseReason::RateLimited;
    }
    EXPECT_EQ(unknown, 3);
    EXPECT_EQ(limited, 7);
}

TEST_F(ServerTest, SlowViewerHoldsBackItsHostWithoutServerMemory) {
    ServerOptions options;
    // A 16384-byte relay buffer per direction; the viewer never reads, so only kernel buffers and
    // that relay buffer can take up the host's data.
    options.sessionBufferBytes = 16384;
    RunningServer server(db(), options);
    const Identity host = Identity::fresh();
    Client control(server.port());
    ASSERT_TRUE(is<Registered>(registerId(control, host, host.id)));
    Client viewer(server.port());
    viewer.send(ViewerConnect{host.id});
    auto data = attachFor(control, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    // The viewer reads nothing; the host writes until its socket would block.
    const int fd = data->socket().native_handle();
    // Non-blocking, so send returns at once when the path is full instead of hanging; the loop
    // then sleeps 20 ms and tries again until 3 s have passed.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(65536, 'y');
    std::size_t accepted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            accepted += static_cast<std::size_t>(n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Kernel socket buffers on both legs plus one relay buffer: a few MB at most, never the stream.
    EXPECT_LT(accepted, 32u * 1024 * 1024);
    EXPECT_GT(accepted, 0u);
}

TEST_F(ServerTest, StoppingTheServerEndsBothSides) {
    auto server = std::make_unique<RunningServer>(db());
    const Identity host = Identity::fresh();
    Client control(server->port());
    ASSERT_TRUE(is<Registered>(registerId(control, host, host.id)));
    Client viewer(server->port());
    viewer.send(ViewerConnect{host.id});
    auto data = attachFor(control, server->port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    // shutdown stops the server and joins its thread. The viewer, the data connection and the
    // control connection must all see the close.
    server->shutdown();
    EXPECT_TRUE(viewer.closedByPeer());
    EXPECT_TRUE(data->closedByPeer());
    EXPECT_TRUE(control.closedByPeer());
}

TEST_F(ServerTest, KeepAlivesCloseSilentHostsAndKeepAnsweringOnes) {
    ServerOptions options;
    // Pings every 100 ms, and a control connection silent for 1000 ms is closed.
    options.pingIntervalMs = 100;
    options.deadPeerTimeoutMs = 1000;
    RunningServer server(db(), options);
    const Identity live = Identity::fresh();
    const Identity silent = Identity::fresh();
    Client liveControl(server.port());
    ASSERT_TRUE(is<Registered>(registerId(liveControl, live, live.id)));
    Client silentControl(server.port());
    ASSERT_TRUE(is<Registered>(registerId(silentControl, silent, silent.id)));

    std::atomic<bool> done{false};
    int pings = 0;
    int pongs = 0;
    std::thread answerer([&] {
        // Exactly one Pong is expected, the answer to this ping; every Ping that follows comes
        // from the server and is answered.
        liveControl.send(Ping{}); // the server answers a host's own ping too
        while (!done) {
            auto message = liveControl.receive();
            if (is<Ping>(message)) {
                ++pings;
                liveControl.send(Pong{});
            } else if (is<Pong>(message)) {
                ++pongs;
            } else {
                break;
            }
        }
    });
    // The silent host reads nothing and sends nothing: pings pile up unread, then it is closed.
    EXPECT_TRUE(silentControl.closedByPeer());
    done = true;
    answerer.join();
    EXPECT_GE(pings, 2);
    EXPECT_EQ(pongs, 1);
    // Only the answering host is still registered after the silent one was closed.
    EXPECT_EQ(server.stats().registeredHosts, 1u);
    EXPECT_NE(server.log().find("host control silent, closing id=" + silent.id), std::string::npos);
    EXPECT_EQ(server.log().find("host control silent, closing id=" + live.id), std::string::npos);

    Client viewer(server.port());
    viewer.send(ViewerConnect{live.id});
    auto data = attachFor(liveControl, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    expectRelays(viewer, *data);
}

TEST_F(ServerTest, ControlConnectionCarriesOnlyPingAndPong) {
    RunningServer server(db());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"another message", encode(Registered{})},
        {"a long message", encode(ViewerConnect{"0123456789"})},
        {"an empty frame", {0, 0}},
        {"an unknown type", {0, 1, 0xEE}},
        {"a ping with trailing bytes", {0, 2, static_cast<std::uint8_t>(MessageType::Ping), 0}},
    };
    for (const Case& c : cases) {
        Client control(server.port());
        // Every case reuses code 123456789. Registration succeeds only because the previous case's
        // host was removed when its connection closed.
        control.send(HostCodeHello{"123456789"});
        ASSERT_TRUE(is<Registered>(control.receive())) << c.name;
        // The frames are an unsolicited Registered, a ViewerConnect, an empty body, an unknown
        // type and a Ping with a trailing byte; none of them is a plain Ping or Pong.
        control.sendRaw(c.frame);
        EXPECT_TRUE(control.closedByPeer()) << c.name;
        EXPECT_EQ(server.stats().registeredHosts, 0u) << c.name; // the code is free again
    }
    // Every closed case has given its connection count back.
    EXPECT_EQ(server.stats().connections, 0u);
}

TEST_F(ServerTest, ReconnectingOwnerReplacesItsStaleConnection) {
    RunningServer server(db());
    const Identity host = Identity::fresh();
    Client stale(server.port());
    ASSERT_TRUE(is<Registered>(registerId(stale, host, host.id)));
    Client fresh(server.port());
    // The same key registering again replaces the earlier connection: the stale one is closed and
    // only one host and one connection remain counted.
    ASSERT_TRUE(is<Registered>(registerId(fresh, host, host.id)));
    EXPECT_TRUE(stale.closedByPeer());
    EXPECT_EQ(server.stats().registeredHosts, 1u);
    EXPECT_EQ(server.stats().connections, 1u);
    Client viewer(server.port());
    viewer.send(ViewerConnect{host.id});
    auto data = attachFor(fresh, server.port());
    ASSERT_TRUE(data);
    ASSERT_TRUE(is<Accepted>(viewer.receive()));
    expectRelays(viewer, *data);
}

} // namespace
} // namespace koravent::rendezvous::test
