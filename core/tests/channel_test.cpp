// The secure channel without sockets: handshake, records, fragmentation and failure rules.
#include "channel/secure_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace koravent::core::channel;
namespace noise = koravent::core::noise;

// Two channels wired together in memory, each with its own list of received records.
struct Pair {
    SecureChannel host{ChannelRole::Host};
    SecureChannel viewer{ChannelRole::Viewer};
    std::vector<Record> atHost;
    std::vector<Record> atViewer;

    // The host's first output is a commitment frame that the viewer answers. Messages then bounce
    // viewer-to-host and host-to-viewer. The four-round cap makes a stalled handshake return false
    // instead of looping forever.
    bool handshake() {
        Bytes toViewer = host.start();
        Bytes toHost = viewer.start();
        for (int round = 0; round < 4 && !(host.isOpen() && viewer.isOpen()); ++round) {
            Bytes replyFromViewer;
            if (!toViewer.empty() && !viewer.receive(toViewer, replyFromViewer, atViewer)) {
                return false;
            }
            Bytes replyFromHost;
            if (!replyFromViewer.empty() && !host.receive(replyFromViewer, replyFromHost, atHost)) {
                return false;
            }
            toViewer = std::move(replyFromHost);
        }
        return host.isOpen() && viewer.isOpen();
    }
};

// Both ends must derive the same handshake hash, which the session later builds on.
TEST(Channel, HandshakeGivesBothSidesTheSameHash) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(p.host.handshakeHash(), p.viewer.handshakeHash());
}

TEST(Channel, RecordsBothWaysAndFragmentedVideo) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    Bytes wire;
    // An eight-byte ViewerCaps payload is accepted. The three-byte payload in the type test below
    // is refused as too short.
    ASSERT_TRUE(p.viewer.sealRecord(RecordType::ViewerCaps, Bytes{0, 0, 5, 0, 0, 0, 0, 0}, wire));
    Bytes ignored;
    ASSERT_TRUE(p.host.receive(wire, ignored, p.atHost));
    ASSERT_EQ(p.atHost.size(), 1U);
    EXPECT_EQ(p.atHost[0].type, RecordType::ViewerCaps);

    // This is the largest frame accepted, one byte below the size the oversize test rejects. The
    // i*7 fill makes any misplaced byte show up in the payload comparison.
    Bytes video(kMaxVideoFrame + kVideoHeader);
    for (std::size_t i = 0; i < video.size(); ++i) {
        video[i] = static_cast<std::uint8_t>(i * 7);
    }
    wire.clear();
    // A control record sealed between video fragments still arrives, and first.
    ASSERT_TRUE(p.host.sealFragment(RecordType::VideoFrame, true, ByteView(video).first(1000), wire));
    ASSERT_TRUE(p.host.sealRecord(RecordType::MonitorCount, Bytes{0, 0, 0, 2}, wire));
    // sealRecord() carries the rest of the same frame, so the viewer joins the 1000-byte fragment
    // and this remainder into one payload.
    ASSERT_TRUE(p.host.sealRecord(RecordType::VideoFrame, ByteView(video).subspan(1000), wire));
    // Feed in odd-sized pieces to exercise deframing.
    for (std::size_t off = 0; off < wire.size(); off += 7777) {
        const std::size_t n = std::min<std::size_t>(7777, wire.size() - off);
        ASSERT_TRUE(p.viewer.receive(ByteView(wire.data() + off, n), ignored, p.atViewer));
    }
    // MonitorCount comes first because the video record is only delivered once its final part
    // arrives.
    ASSERT_EQ(p.atViewer.size(), 2U);
    EXPECT_EQ(p.atViewer[0].type, RecordType::MonitorCount);
    EXPECT_EQ(p.atViewer[1].type, RecordType::VideoFrame);
    EXPECT_EQ(p.atViewer[1].payload, video);
}

TEST(Channel, OversizedVideoEndsTheChannel) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    Bytes wire;
    Bytes video(kMaxVideoFrame + kVideoHeader + 1, 1);
    ASSERT_TRUE(p.host.sealRecord(RecordType::VideoFrame, video, wire));
    Bytes ignored;
    EXPECT_FALSE(p.viewer.receive(wire, ignored, p.atViewer));
    EXPECT_TRUE(p.viewer.isFailed());
    EXPECT_TRUE(p.atViewer.empty());
    // The oversized payload is rejected without being kept in the receive buffer.
    EXPECT_LT(p.viewer.bufferedBytes(), 1024U);
}

TEST(Channel, TypeNotAcceptedFromThatSideEndsTheChannel) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    Bytes wire;
    ASSERT_TRUE(p.viewer.sealRecord(RecordType::VideoFrame, Bytes{1, 2, 3}, wire));
    Bytes ignored;
    EXPECT_FALSE(p.host.receive(wire, ignored, p.atHost));
    // A fresh pair is needed because the first host channel stays failed after the rejection.
    Pair q;
    ASSERT_TRUE(q.handshake());
    wire.clear();
    ASSERT_TRUE(q.viewer.sealRecord(RecordType::ViewerCaps, Bytes{1, 2, 3}, wire)); // too short
    EXPECT_FALSE(q.host.receive(wire, ignored, q.atHost));
}

TEST(Channel, TamperedCiphertextFailsAndStaysFailed) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    Bytes wire;
    ASSERT_TRUE(p.viewer.sealRecord(RecordType::KeepAlive, {}, wire));
    // Flipping one bit of the sealed record must break authentication.
    wire[3] ^= 0x40;
    Bytes ignored;
    EXPECT_FALSE(p.host.receive(wire, ignored, p.atHost));
    Bytes good;
    ASSERT_TRUE(p.viewer.sealRecord(RecordType::KeepAlive, {}, good));
    // A genuine record sent after the failure is refused too. A failed channel never recovers.
    EXPECT_FALSE(p.host.receive(good, ignored, p.atHost));
    EXPECT_TRUE(p.atHost.empty());
}

TEST(Channel, GarbageBeforeTheHandshakeFailsAtOnce) {
    SecureChannel host(ChannelRole::Host);
    host.start();
    const std::string garbage = "GET / HTTP/1.1\r\n\r\n";
    Bytes out;
    std::vector<Record> records;
    EXPECT_FALSE(host.receive(noise::view(garbage), out, records));
    // Nothing is written back to a peer that sent non-handshake bytes.
    EXPECT_TRUE(out.empty());
}

TEST(Channel, HostRevealingAnotherKeyThanCommittedFails) {
    SecureChannel viewer(ChannelRole::Viewer);
    viewer.start();
    // A fake host commits to one key and answers with another.
    const auto committed = noise::generateKeyPair();
    Bytes commitFrame(kCommitmentMagic.begin(), kCommitmentMagic.end());
    const auto c = noise::ephemeralCommitment(noise::view(committed.publicKey));
    commitFrame.insert(commitFrame.end(), c.begin(), c.end());
    Bytes prologue = {'k', 'o', 'r', 'a', 'v', 'e', 'n', 't', '-', 's',
                      'e', 's', 's', 'i', 'o', 'n', '-', 'v', '1'};
    // The prologue includes the commitment frame, so the fake host's transcript matches the
    // viewer's. Only the mismatch between the committed key and the revealed key can make the
    // handshake fail.
    prologue.insert(prologue.end(), commitFrame.begin(), commitFrame.end());
    noise::NnHandshake fakeHost(noise::HandshakeRole::Responder, noise::view(prologue));
    Bytes first;
    std::vector<Record> records;
    ASSERT_TRUE(viewer.receive(frameMessage(commitFrame), first, records));
    // The first message carries a two-byte length prefix, which is stripped before the fake host
    // reads it.
    ASSERT_EQ(first.size(), 2 + kFirstMessageSize);
    ASSERT_TRUE(fakeHost.readMessage(ByteView(first).subspan(2)));
    const auto second = fakeHost.writeMessage({});
    ASSERT_TRUE(second);
    Bytes ignored;
    EXPECT_FALSE(viewer.receive(frameMessage(*second), ignored, records));
    EXPECT_FALSE(viewer.isOpen());
}

TEST(Channel, UnfinishedFragmentsStayWithinTheTypeMaximum) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    Bytes piece(kMaxFragmentPayload, 9);
    Bytes ignored;
    std::size_t sent = 0;
    // Whole fragments are sent while the running total stays within kMaxVideoFrame, and each is
    // accepted.
    while (sent + piece.size() <= kMaxVideoFrame) {
        Bytes wire;
        ASSERT_TRUE(p.host.sealFragment(RecordType::VideoFrame, true, piece, wire));
        ASSERT_TRUE(p.viewer.receive(wire, ignored, p.atViewer));
        sent += piece.size();
    }
    EXPECT_LE(p.viewer.bufferedBytes(), kMaxVideoFrame + kVideoHeader + 4 * 65537);
    Bytes wire;
    // One more fragment pushes the unfinished frame past the type's maximum, and the viewer fails.
    ASSERT_TRUE(p.host.sealFragment(RecordType::VideoFrame, true, piece, wire));
    EXPECT_FALSE(p.viewer.receive(wire, ignored, p.atViewer));
}

} // namespace
