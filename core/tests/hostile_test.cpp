// Hostile and failing peers against the core's own transports: forged and replayed proofs, a relay
// in the middle, silence, unreachable hosts, garbage and stalled connections, unfinished fragments,
// and a viewer that stops reading.
#include "loopback_util.h"
#include "session/identity_proof.h"
#include "transport/host_transport.h"
#include "transport/viewer_transport.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

namespace {

using namespace loopback;
using koravent::core::transport::HostTransport;
using koravent::core::transport::ViewerTransport;
namespace session = koravent::core::session;
using channel::RecordType;

// Builds the address string the transports connect to, always on 127.0.0.1.
std::string loopbackAddress(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Pairs a real HostTransport with a RawPeer viewer driven by hand; members initialise in
// declaration order, so the port is chosen before the host starts on it and before the viewer
// dials it.
struct HostWithRawViewer {
    std::uint16_t port = freePort();
    std::shared_ptr<HostTransport> host = HostTransport::start(port);
    RawPeer viewer{connectFrom("127.0.0.1", port), channel::ChannelRole::Viewer};

    // Each step runs only if the previous one succeeded; false means the handshake, the empty
    // KeepAlive send, or the 3 s wait for CONNECTED failed.
    bool connect() {
        return viewer.handshake() && viewer.send(RecordType::KeepAlive, {}) &&
               waitFor([&] { return host->state().status() == KORAVENT_STATUS_CONNECTED; }, 3s);
    }
    // Runs before the members are destroyed, so the host closes while the raw viewer's socket is
    // still open.
    ~HostWithRawViewer() { host->close(); }
};

TEST(Hostile, ProofMadeForAnotherChannelFails) {
    HostWithRawViewer t;
    ASSERT_TRUE(t.connect());
    Identity id;
    // A random digest stands in for the handshake hash of some other channel; key and role are
    // otherwise correct.
    koravent::core::noise::Digest otherHash{};
    randombytes_buf(otherHash.data(), otherHash.size());
    ASSERT_TRUE(
        t.viewer.send(RecordType::IdentityProof,
                      session::makeIdentityProof(id.seed.data(), session::ProofRole::Viewer, otherHash)));
    // verifyPeerIdentity gives -1 for a rejected proof and 1 for an accepted one, and 0 is what
    // the relay test waits past before reading a verdict.
    EXPECT_TRUE(waitFor([&] { return t.host->state().verifyPeerIdentity(nullptr) == -1; }, 3s));
}

TEST(Hostile, ProofWithAnotherKeyOrReflectedRoleFails) {
    // With swapKey, a correctly signed Viewer proof has its first 32 bytes replaced by another
    // identity's public key; without it, the right key signs with the Host role, as if a host's
    // proof were sent back.
    for (const bool swapKey : {true, false}) {
        HostWithRawViewer t;
        ASSERT_TRUE(t.connect());
        Identity signer;
        Identity claimed;
        const auto& hash = t.viewer.channel().handshakeHash();
        auto proof = session::makeIdentityProof(
            signer.seed.data(), swapKey ? session::ProofRole::Viewer : session::ProofRole::Host, hash);
        if (swapKey) {
            std::memcpy(proof.data(), claimed.publicKey.data(), 32);
        }
        ASSERT_TRUE(t.viewer.send(RecordType::IdentityProof, proof));
        EXPECT_TRUE(waitFor([&] { return t.host->state().verifyPeerIdentity(nullptr) == -1; }, 3s));
        // A bad proof is refused without ending the session, unlike the repeated proof in the next
        // test.
        EXPECT_EQ(t.host->state().status(), KORAVENT_STATUS_CONNECTED);
    }
}

TEST(Hostile, SecondProofEndsTheSession) {
    HostWithRawViewer t;
    ASSERT_TRUE(t.connect());
    Identity id;
    const auto proof = session::makeIdentityProof(id.seed.data(), session::ProofRole::Viewer,
                                                  t.viewer.channel().handshakeHash());
    ASSERT_TRUE(t.viewer.send(RecordType::IdentityProof, proof));
    ASSERT_TRUE(waitFor([&] { return t.host->state().verifyPeerIdentity(nullptr) == 1; }, 3s));
    // The same proof again after one was accepted must take the host to FAILED.
    ASSERT_TRUE(t.viewer.send(RecordType::IdentityProof, proof));
    EXPECT_TRUE(waitFor([&] { return t.host->state().status() == KORAVENT_STATUS_FAILED; }, 3s));
}

// Terminates both legs, forwarding every record between them.
class RelayInTheMiddle {
public:
    // port_ is declared before listener_, so it is chosen before listenOn uses it; the worker
    // thread starts only after every member exists.
    explicit RelayInTheMiddle(std::uint16_t hostPort) : port_(freePort()), listener_(listenOn(port_, 4)) {
        thread_ = std::thread([this, hostPort] { run(hostPort); });
    }
    // run also returns by itself if nobody connects within 3 s, a handshake fails or either leg
    // closes, so join does not wait on a dead relay.
    ~RelayInTheMiddle() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    // Accepts one viewer, dials the host, and completes a separate handshake on each leg, so each
    // side ends up bound to a handshake hash that the far side never sees.
    void run(std::uint16_t hostPort) {
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) {
            return;
        }
        RawPeer toViewer(Socket(::accept(listener_.fd(), nullptr, nullptr)), channel::ChannelRole::Host);
        RawPeer toHost(connectFrom("127.0.0.1", hostPort), channel::ChannelRole::Viewer);
        if (!toHost.handshake() || !toViewer.handshake()) {
            return;
        }
        while (!stop_) {
            std::vector<channel::Record> fromViewer, fromHost;
            // Each pump waits at most 5 ms, so one round takes about 10 ms and stop_ is noticed
            // that soon; a closed leg ends the relay.
            if (!toViewer.pump(fromViewer, 5ms) || !toHost.pump(fromHost, 5ms)) {
                return;
            }
            for (const auto& r : fromViewer) {
                toHost.send(r.type, r.payload);
            }
            for (const auto& r : fromHost) {
                toViewer.send(r.type, r.payload);
            }
        }
    }

    std::uint16_t port_;
    Socket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Hostile, RelayRunningTwoHandshakesGetsDifferentSasAndFailingProofs) {
    const auto hostPort = freePort();
    auto host = HostTransport::start(hostPort);
    RelayInTheMiddle relay(hostPort);
    auto viewer = ViewerTransport::connect(loopbackAddress(relay.port()));
    ASSERT_TRUE(waitFor(
        [&] {
            return host->state().status() == KORAVENT_STATUS_CONNECTED &&
                   viewer->state().status() == KORAVENT_STATUS_CONNECTED;
        },
        5s));
    Identity hostId, viewerId;
    // Each side signs over the hash of its own leg, which differs from the hash on the far leg.
    ASSERT_EQ(host->state().sendIdentityProof(hostId.seed.data()), 1);
    ASSERT_EQ(viewer->state().sendIdentityProof(viewerId.seed.data()), 1);
    ASSERT_TRUE(waitFor(
        [&] {
            return host->state().verifyPeerIdentity(nullptr) != 0 &&
                   viewer->state().verifyPeerIdentity(nullptr) != 0;
        },
        3s));
    EXPECT_EQ(host->state().verifyPeerIdentity(nullptr), -1);
    EXPECT_EQ(viewer->state().verifyPeerIdentity(nullptr), -1);
    // Both facts are computed so that the first expectation still holds in a run where the two SAS
    // values collide by chance.
    const bool sasEqual = host->state().sas() == viewer->state().sas();
    const bool proofsHeld =
        host->state().verifyPeerIdentity(nullptr) == 1 || viewer->state().verifyPeerIdentity(nullptr) == 1;
    EXPECT_FALSE(sasEqual && proofsHeld);
    EXPECT_FALSE(sasEqual); // one chance in a million per run
    viewer->close();
    host->close();
}

TEST(Hostile, SilentPeersEndTheSessionAfterAboutTenSeconds) {
    // A viewer that goes quiet after the handshake, against a real host.
    HostWithRawViewer quietViewer;
    ASSERT_TRUE(quietViewer.connect());
    // A host that goes quiet after the handshake, against a real viewer.
    const auto port = freePort();
    Socket listener = listenOn(port, 4);
    auto viewer = ViewerTransport::connect(loopbackAddress(port));
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    RawPeer quietHost(Socket(::accept(listener.fd(), nullptr, nullptr)), channel::ChannelRole::Host);
    ASSERT_TRUE(quietHost.handshake());
    ASSERT_TRUE(waitFor([&] { return viewer->state().status() == KORAVENT_STATUS_CONNECTED; }, 3s));
    // Timing starts once both sessions are connected, so the 8 s lower bound measures only the
    // silence; 13 s leaves slack beyond the ten seconds the test name gives.
    const auto start = Clock::now();
    ASSERT_TRUE(waitFor(
        [&] {
            return quietViewer.host->state().status() == KORAVENT_STATUS_FAILED &&
                   viewer->state().status() == KORAVENT_STATUS_FAILED;
        },
        13s));
    EXPECT_GE(Clock::now() - start, 8s);
    viewer->close();
}

TEST(Hostile, UnreachableOrMuteHostsFailWithinTenSeconds) {
    // Full accept queue: the connect attempt's SYNs go unanswered, as with an unreachable address.
    const auto fullPort = freePort();
    Socket full = listenOn(fullPort, 0);
    Socket filler = connectFrom("127.0.0.1", fullPort); // a backlog of 0 still queues one
    // Accepts the TCP connection but never speaks.
    const auto mutePort = freePort();
    Socket mute = listenOn(mutePort, 4);
    const auto start = Clock::now();
    auto unreachable = ViewerTransport::connect(loopbackAddress(fullPort));
    auto silent = ViewerTransport::connect(loopbackAddress(mutePort));
    // Checked right after connect returns, so connect must not block until the outcome is known.
    EXPECT_EQ(unreachable->state().status(), KORAVENT_STATUS_CONNECTING);
    ASSERT_TRUE(waitFor(
        [&] {
            return unreachable->state().status() == KORAVENT_STATUS_FAILED &&
                   silent->state().status() == KORAVENT_STATUS_FAILED;
        },
        11s));
    // Measured after both have failed, so the later failure must land between 9 and 10.5 s after
    // the two connects.
    EXPECT_LE(Clock::now() - start, 10500ms);
    EXPECT_GE(Clock::now() - start, 9s);
    unreachable->close();
    silent->close();
}

TEST(Hostile, GarbageStalledAndHalfFinishedConnectionsNeitherChangeStatusNorKeepTheViewerOut) {
    const auto port = freePort();
    auto host = HostTransport::start(port);
    std::vector<Socket> hostile;
    const std::string garbage = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 5; ++i) {
        hostile.push_back(connectFrom("127.0.0.2", port));
        sendAll(hostile.back().fd(), channel::Bytes(garbage.begin(), garbage.end()));
    }
    for (int i = 0; i < 6; ++i) {
        hostile.push_back(connectFrom("127.0.0.3", port)); // connect and say nothing
    }
    for (int i = 0; i < 3; ++i) {
        // Reads the commitment, sends a valid first message, then stalls.
        Socket s = connectFrom("127.0.0.4", port);
        // A real Viewer-role channel: the host speaks first, and receive turns its opening bytes
        // into the reply held in first.
        channel::SecureChannel half(channel::ChannelRole::Viewer);
        half.start();
        const auto commitment = readSome(s.fd(), 1000ms);
        channel::Bytes first;
        std::vector<channel::Record> none;
        ASSERT_TRUE(commitment && half.receive(*commitment, first, none));
        sendAll(s.fd(), first);
        hostile.push_back(std::move(s));
    }
    // The socket is destroyed at the end of each pass, so all 40 connections open and close at
    // once.
    for (int i = 0; i < 40; ++i) {
        Socket flood = connectFrom("127.0.0.5", port); // connect and hang up at once
    }
    // For six seconds, checked every 500 ms, none of these connections may move the host out of
    // CONNECTING.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(host->state().status(), KORAVENT_STATUS_CONNECTING) << "after " << i * 500 << " ms";
    }
    hostile.push_back(connectFrom("127.0.0.3", port)); // still stalling when the viewer arrives
    auto viewer = ViewerTransport::connect(loopbackAddress(port));
    // The real viewer must still connect within 2 s while a stalled connection is open.
    EXPECT_TRUE(waitFor(
        [&] {
            return host->state().status() == KORAVENT_STATUS_CONNECTED &&
                   viewer->state().status() == KORAVENT_STATUS_CONNECTED;
        },
        2s));
    viewer->close();
    host->close();
}

TEST(Hostile, UnfinishedFragmentsStayWithinTheSessionBound) {
    HostWithRawViewer t;
    ASSERT_TRUE(t.connect());
    // Three 20 KiB fragments, each marked as having more, build 60 KiB of one unfinished TextInput
    // record.
    const channel::Bytes piece(20 * 1024, 'a');
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(t.viewer.sendFragment(RecordType::TextInput, true, piece));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(t.host->state().status(), KORAVENT_STATUS_CONNECTED);
    // The allowance is kMaxTextInput plus four maximum-size messages with 2 more bytes each, so
    // buffered fragments cannot grow past it.
    EXPECT_LE(t.host->state().queuedBytes(), channel::kMaxTextInput + 4 * (channel::kMaxNoiseMessage + 2));
    // The fourth piece brings the record to 80 KiB.
    ASSERT_TRUE(t.viewer.sendFragment(RecordType::TextInput, true, piece)); // past the 64 KiB maximum
    EXPECT_TRUE(waitFor([&] { return t.host->state().status() == KORAVENT_STATUS_FAILED; }, 3s));
}

// Fills the frame with the low byte of id and puts id's four bytes first in host byte order, so
// the receiver can read it back with memcpy; on a little-endian machine numberedFrame(300, 8)
// gives 2C 01 00 00 2C 2C 2C 2C.
std::vector<std::uint8_t> numberedFrame(std::uint32_t id, std::size_t size) {
    std::vector<std::uint8_t> data(size, static_cast<std::uint8_t>(id));
    std::memcpy(data.data(), &id, sizeof id);
    return data;
}

TEST(Hostile, ViewerThatStopsReadingCannotGrowHostMemoryAndGetsAKeyFrameAfterDrops) {
    HostWithRawViewer t;
    ASSERT_TRUE(t.connect());
    auto& host = t.host->state();
    // The grant comes first; frames pushed before it are not meant to reach the viewer.
    host.sendAuthResult(true, KORAVENT_PERM_ALL);
    std::vector<std::uint32_t> accepted;
    std::vector<bool> isKey;
    std::size_t peak = 0;
    // 400 frames of 100 KiB, about 39 MiB, roughly 1 ms apart, with a key frame at every 25th id
    // (0, 25, 50 ...), while the raw viewer reads nothing.
    for (std::uint32_t id = 0; id < 400; ++id) {
        const bool key = id % 25 == 0;
        const auto frame = numberedFrame(id, 100 * 1024);
        // Only a return of 1 counts as accepted; any other value is taken as a drop.
        if (host.pushFrame(frame.data(), frame.size(), key) == 1) {
            accepted.push_back(id);
            isKey.push_back(key);
        }
        peak = std::max(peak, host.queuedBytes());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(accepted.size(), 400U);
    EXPECT_TRUE(host.takeKeyframeRequest());
    // Queued bytes may exceed 16 MiB by at most 256 KiB, about two and a half of these frames.
    EXPECT_LE(peak, 16U * 1024U * 1024U + 256U * 1024U);
    // Now read everything that was let through.
    std::vector<std::uint32_t> received;
    std::vector<channel::Record> records;
    // pump returns false only when the connection closes or a record fails to open, so an idle 500
    // ms read does not end the loop.
    while (received.size() < accepted.size() && t.viewer.pump(records, 500ms)) {
        for (const auto& r : records) {
            if (r.type == RecordType::VideoFrame) {
                std::uint32_t id = 0;
                // The record payload carries one byte ahead of the frame, so the id starts at
                // offset 1.
                std::memcpy(&id, r.payload.data() + 1, sizeof id);
                received.push_back(id);
            }
        }
        records.clear();
    }
    ASSERT_EQ(received, accepted);
    // Every jump in accepted ids must land on a key frame; for example, 37 followed by 50 is valid
    // because 50 is a key frame.
    for (std::size_t i = 1; i < accepted.size(); ++i) {
        if (accepted[i] != accepted[i - 1] + 1) {
            EXPECT_TRUE(isKey[i]) << "frame " << accepted[i] << " follows a gap";
        }
    }
}

TEST(Hostile, ViewerQueueDropsOldestThenWaitsForAKeyFrame) {
    const auto port = freePort();
    auto host = HostTransport::start(port);
    auto viewer = ViewerTransport::connect(loopbackAddress(port));
    ASSERT_TRUE(waitFor([&] { return host->state().status() == KORAVENT_STATUS_CONNECTED; }, 3s));
    host->state().sendAuthResult(true, KORAVENT_PERM_ALL);
    ASSERT_TRUE(waitFor([&] { return viewer->state().pollAuthResult(nullptr) == 1; }, 3s));
    viewer->state().sendViewerCaps(1920, 40'000'000); // room for the burst below
    std::uint32_t dim = 0, rate = 0;
    // Waits until the host holds the caps so that the burst is sent under them.
    ASSERT_TRUE(waitFor([&] { return host->state().peekViewerCaps(&dim, &rate); }, 3s));
    for (std::uint32_t id = 0; id < 100; ++id) {
        const auto frame = numberedFrame(id, 1000);
        // Only frames 0 and 80 are key frames, and the host must accept all 100.
        ASSERT_EQ(host->state().pushFrame(frame.data(), frame.size(), id == 0 || id == 80), 1);
    }
    ASSERT_TRUE(waitFor([&] { return host->state().takeKeyframeRequest(); }, 3s)); // asked by the viewer
    std::vector<std::uint8_t> buffer(2000);
    std::vector<std::uint32_t> polled;
    // The drained ids must be exactly 80 to 99: older frames were dropped, and the queue resumed
    // at key frame 80. pollFrame returns the frame without the leading payload byte, so here the
    // id sits at offset 0.
    waitFor(
        [&] {
            while (viewer->state().pollFrame(buffer.data(), buffer.size()) > 0) {
                std::uint32_t id = 0;
                std::memcpy(&id, buffer.data(), sizeof id);
                polled.push_back(id);
            }
            return polled.size() >= 20;
        },
        3s);
    ASSERT_FALSE(polled.empty());
    EXPECT_EQ(polled.front(), 80U);
    EXPECT_EQ(polled.size(), 20U);
    EXPECT_EQ(polled.back(), 99U);
    viewer->close();
    host->close();
}

TEST(Hostile, FramesSentBeforeTheGrantNeverReachTheViewer) {
    const auto port = freePort();
    Socket listener = listenOn(port, 4);
    auto viewer = ViewerTransport::connect(loopbackAddress(port));
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    RawPeer rogueHost(Socket(::accept(listener.fd(), nullptr, nullptr)), channel::ChannelRole::Host);
    ASSERT_TRUE(rogueHost.handshake());
    // A six-byte payload; the viewer hands out the last five bytes as the frame, hence the 5
    // expected below.
    channel::Bytes frame = {1, 0, 0, 0, 1, 0x65};
    ASSERT_TRUE(rogueHost.send(RecordType::VideoFrame, frame));
    // Sent after the frame, so once the count shows up the earlier frame has been handled too, and
    // an empty poll shows it was discarded.
    ASSERT_TRUE(rogueHost.send(RecordType::MonitorCount, {0, 0, 0, 3}));
    ASSERT_TRUE(waitFor([&] { return viewer->state().peekMonitorCount() == 3; }, 3s));
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(viewer->state().pollFrame(buffer.data(), buffer.size()), 0);
    // After the grant, the same frame bytes are delivered.
    ASSERT_TRUE(rogueHost.send(RecordType::AuthResult, {1, 0, 0, 0, 127}));
    ASSERT_TRUE(rogueHost.send(RecordType::VideoFrame, frame));
    EXPECT_TRUE(waitFor([&] { return viewer->state().pollFrame(buffer.data(), buffer.size()) == 5; }, 3s));
    viewer->close();
}

TEST(Hostile, ReliableFloodBeyondTheBudgetEndsTheSession) {
    HostWithRawViewer t;
    ASSERT_TRUE(t.connect());
    t.host->state().sendAuthResult(true, KORAVENT_PERM_ALL);
    const channel::Bytes text(60 * 1024, 'z');
    // At most 320 records of 60 KiB, about 18.75 MiB in all; the loop stops early once the host
    // leaves CONNECTED or a send fails.
    for (int i = 0; i < 320 && t.host->state().status() == KORAVENT_STATUS_CONNECTED; ++i) {
        if (!t.viewer.send(RecordType::TextInput, text)) {
            break;
        }
    }
    EXPECT_TRUE(waitFor([&] { return t.host->state().status() == KORAVENT_STATUS_FAILED; }, 5s));
    // Even while failing, the host's queue must stay at or under 17 MiB.
    EXPECT_LE(t.host->state().queuedBytes(), 17U * 1024U * 1024U);
}

TEST(Hostile, SecondViewerIsRefusedWhileTheFirstIsServed) {
    const auto port = freePort();
    auto host = HostTransport::start(port);
    auto first = ViewerTransport::connect(loopbackAddress(port));
    ASSERT_TRUE(waitFor([&] { return first->state().status() == KORAVENT_STATUS_CONNECTED; }, 3s));
    auto second = ViewerTransport::connect(loopbackAddress(port));
    EXPECT_TRUE(waitFor([&] { return second->state().status() == KORAVENT_STATUS_FAILED; }, 3s));
    EXPECT_EQ(first->state().status(), KORAVENT_STATUS_CONNECTED);
    EXPECT_EQ(host->state().status(), KORAVENT_STATUS_CONNECTED);
    second->close();
    first->close();
    // Once its only served viewer leaves, the host reports CLOSED rather than FAILED.
    EXPECT_TRUE(waitFor([&] { return host->state().status() == KORAVENT_STATUS_CLOSED; }, 3s));
    host->close();
}

} // namespace
