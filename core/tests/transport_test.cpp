// Two real transports over loopback through the C functions: handshake, proofs, SAS, admission,
// permissions, input, media control, frames and teardown.
#include "koravent_ffi.h"
#include "loopback_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace loopback;

}

namespace loopback {
// The viewer starts connecting in the initializer list, so the host is paused only after that
// call. The wait result is dropped; tests check the status or the grant themselves.
Pair::Pair()
    : port(freePort()), host(koravent_transport_host_start(port)),
      viewer(koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str())) {
    koravent_transport_set_paused(host, 1);
    waitFor(
        [&] {
            return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED &&
                   koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED;
        },
        5s);
}

// Sends an accepted result carrying perms, makes the host enforce perms, then returns true only if
// within 3 s the viewer polls a result of 1 whose bits equal perms exactly.
bool Pair::grant(std::uint32_t perms) {
    koravent_transport_send_auth_result(host, 1, perms);
    koravent_transport_set_permissions(host, perms);
    std::uint32_t got = 0;
    return waitFor([&] { return koravent_transport_poll_auth_result(viewer, &got) == 1; }, 3s) &&
           got == perms;
}

} // namespace loopback

namespace {

// Gives an empty string both when the core returns no text and when it returns empty text, so
// results from before and after the handshake compare the same way.
std::string sas(void* handle) {
    return CoreString(koravent_transport_session_sas(handle)).value().value_or("");
}

TEST(Transport, HandshakeGivesConnectedAndTheSameSasOnBothSides) {
    Pair p;
    ASSERT_EQ(koravent_transport_status(p.host), KORAVENT_STATUS_CONNECTED);
    ASSERT_EQ(koravent_transport_status(p.viewer), KORAVENT_STATUS_CONNECTED);
    const std::string hostSas = sas(p.host);
    // The SAS is seven characters with a space at index 3: three characters, a space, three
    // characters.
    EXPECT_EQ(hostSas.size(), 7U);
    EXPECT_EQ(hostSas[3], ' ');
    EXPECT_EQ(hostSas, sas(p.viewer));
}

TEST(Transport, IdleSessionIsKeptAliveBeyondTheSilenceTimeout) {
    Pair p;
    ASSERT_EQ(koravent_transport_status(p.viewer), KORAVENT_STATUS_CONNECTED);
    // 11.5 s pass with no test traffic. Both sides must still report CONNECTED, so the transports
    // keep an idle session alive on their own.
    std::this_thread::sleep_for(11500ms);
    EXPECT_EQ(koravent_transport_status(p.host), KORAVENT_STATUS_CONNECTED);
    EXPECT_EQ(koravent_transport_status(p.viewer), KORAVENT_STATUS_CONNECTED);
}

TEST(Transport, SasIsEmptyBeforeTheHandshake) {
    const auto port = freePort();
    Handle host(koravent_transport_host_start(port));
    EXPECT_EQ(sas(host), "");
    // With no viewer the host stays CONNECTING, and its SAS is empty.
    EXPECT_EQ(koravent_transport_status(host), KORAVENT_STATUS_CONNECTING);
    Identity id;
    // A proof cannot be sent before any handshake: the call returns 0.
    EXPECT_EQ(koravent_transport_send_identity_proof(host, id.seed.data(), id.publicKey.data()), 0);
}

TEST(Transport, ProofsBothWaysVerifyWithTheSenderKeys) {
    Pair p;
    Identity hostId;
    Identity viewerId;
    // Before any proof has arrived, verification returns 0, and a null key pointer is accepted.
    EXPECT_EQ(koravent_transport_verify_peer_identity(p.host, nullptr), 0);
    ASSERT_EQ(koravent_transport_send_identity_proof(p.host, hostId.seed.data(), hostId.publicKey.data()), 1);
    ASSERT_EQ(
        koravent_transport_send_identity_proof(p.viewer, viewerId.seed.data(), viewerId.publicKey.data()), 1);
    std::array<std::uint8_t, 32> key{};
    // The viewer verifies the host's proof and writes the 32-byte public key into key. The same
    // buffer is then reused for the host side, so each comparison sees fresh output.
    ASSERT_TRUE(
        waitFor([&] { return koravent_transport_verify_peer_identity(p.viewer, key.data()) == 1; }, 3s));
    EXPECT_EQ(key, hostId.publicKey);
    ASSERT_TRUE(
        waitFor([&] { return koravent_transport_verify_peer_identity(p.host, key.data()) == 1; }, 3s));
    EXPECT_EQ(key, viewerId.publicKey);
    // Exchanging proofs leaves the two sides agreeing on the SAS.
    EXPECT_EQ(sas(p.host), sas(p.viewer));
    // A repeated call sends nothing more; the session stays up.
    EXPECT_EQ(koravent_transport_send_identity_proof(p.host, hostId.seed.data(), hostId.publicKey.data()), 1);
    // The pause leaves time for any effect of the repeated call to show up in the viewer's status.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(koravent_transport_status(p.viewer), KORAVENT_STATUS_CONNECTED);
}

TEST(Transport, AuthRequestAndResultCarryTheTextAndPermissionBits) {
    Pair p;
    std::uint32_t perms = 77;
    // -1 means no result has arrived yet.
    EXPECT_EQ(koravent_transport_poll_auth_result(p.viewer, &perms), -1);
    // The literal is split because a hex escape takes every following hex digit. Written whole,
    // \x1f123456 would be one escape, not a 0x1f separator followed by 123456.
    koravent_transport_send_auth_request(p.viewer, "parola\x1f"
                                                   "123456");
    std::optional<std::string> request;
    ASSERT_TRUE(waitFor(
        [&] {
            // A take hands over the request text once. The loop keeps the last value so it can be
            // compared after the wait.
            request = CoreString(koravent_transport_take_auth_request(p.host)).value();
            return request.has_value();
        },
        3s));
    EXPECT_EQ(*request, "parola\x1f"
                        "123456");
    // A second take right after gives nothing, so each request is delivered only once.
    EXPECT_FALSE(CoreString(koravent_transport_take_auth_request(p.host)).value());
    ASSERT_TRUE(p.grant(KORAVENT_PERM_VIEW | KORAVENT_PERM_FILES));
    EXPECT_EQ(koravent_transport_poll_auth_result(p.viewer, &perms), 1); // latest, not consumed
    EXPECT_EQ(perms, 5U);
}

// The refusal is sent and the host closed back to back. The viewer must see CLOSED and still read
// 0, the refused result, so a result queued just before close is not lost.
TEST(Transport, RefusalSentRightBeforeCloseStillReachesTheViewer) {
    Pair p;
    koravent_transport_send_auth_result(p.host, 0, 0);
    p.host.reset();
    std::uint32_t perms = 0;
    ASSERT_TRUE(waitFor([&] { return koravent_transport_status(p.viewer) == KORAVENT_STATUS_CLOSED; }, 3s));
    EXPECT_EQ(koravent_transport_poll_auth_result(p.viewer, &perms), 0);
}

std::vector<std::uint8_t> frameBytes(std::uint32_t id, std::size_t size) {
    // At least 8 bytes, so the id and part of the pattern always fit: a size of 0 or 5 both give
    // 8.
    std::vector<std::uint8_t> data(std::max<std::size_t>(size, 8));
    // Bytes 0 to 3 hold id in the machine's byte order. Each later byte is (id + i) truncated, so
    // id 1 gives 5, 6, 7 from index 4; frames with different ids differ, and a swap shows up in
    // memcmp.
    std::memcpy(data.data(), &id, sizeof id);
    for (std::size_t i = 4; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(id + i);
    }
    return data;
}

TEST(Transport, GateHoldsFramesAndInputUntilTheGrantButLetsTheMonitorCountThrough) {
    Pair p;
    // The monitor list is sent before any grant and still reaches the viewer.
    ASSERT_EQ(koravent_transport_send_monitor_list(p.host, 2), 1);
    ASSERT_TRUE(waitFor([&] { return koravent_transport_peek_monitor_count(p.viewer) == 2; }, 3s));
    const auto frame = frameBytes(1, 100);
    // Before the grant the host refuses the frame, and push returns 0.
    EXPECT_EQ(koravent_transport_push_frame(p.host, frame.data(), frame.size(), true), 0);
    koravent_transport_send_key(p.viewer, 12, true);
    koravent_transport_send_mouse_move(p.viewer, 0.5, 0.5);
    koravent_transport_send_text_input(p.viewer, "x");
    koravent_transport_send_remote_command(p.viewer, KORAVENT_CMD_LOCK);
    koravent_transport_send_select_monitor(p.viewer, 1);
    koravent_transport_request_keyframe(p.viewer);
    koravent_transport_send_viewer_caps(p.viewer, 1280, 2'000'000); // caps pass the gate: a fence
    std::uint32_t dim = 0, rate = 0, index = 0;
    // Once the caps show up on the host, everything the viewer sent before them has been handled,
    // so the empty results below mean dropped, not merely late.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_peek_viewer_caps(p.host, &dim, &rate) == 1; }, 3s));
    InputEvent event{};
    // Key, move, text, command, monitor choice and keyframe request were all held back by the
    // gate.
    EXPECT_EQ(koravent_transport_poll_input(p.host, &event), 0);
    EXPECT_FALSE(CoreString(koravent_transport_take_input_text(p.host)).value());
    EXPECT_LT(koravent_transport_poll_remote_command(p.host), 0);
    EXPECT_EQ(koravent_transport_peek_selected_monitor(p.host, &index), 0);
    EXPECT_EQ(koravent_transport_take_keyframe_request(p.host), 0);
    std::vector<std::uint8_t> buffer(1024);
    // No frame reached the viewer either.
    EXPECT_EQ(koravent_transport_poll_frame(p.viewer, buffer.data(), buffer.size()), 0);

    ASSERT_TRUE(p.grant(KORAVENT_PERM_ALL));
    // After the grant the same push returns 1, and a key press sent now reaches the host as a KEY
    // event.
    EXPECT_EQ(koravent_transport_push_frame(p.host, frame.data(), frame.size(), true), 1);
    ASSERT_TRUE(waitFor(
        [&] { return koravent_transport_poll_frame(p.viewer, buffer.data(), buffer.size()) > 0; }, 3s));
    koravent_transport_send_key(p.viewer, 12, true);
    ASSERT_TRUE(waitFor([&] { return koravent_transport_poll_input(p.host, &event) != 0; }, 3s));
    EXPECT_EQ(event.kind, static_cast<std::uint32_t>(KORAVENT_INPUT_KEY));
}

TEST(Transport, EachPermissionBitIsEnforcedByTheHost) {
    Pair p;
    ASSERT_TRUE(p.grant(KORAVENT_PERM_VIEW)); // no control, no commands
    std::uint32_t dim = 0, rate = 0, index = 0;
    // Sends caps with a distinct width and waits until the host reports that width, so every
    // viewer message sent earlier has been processed. Using 640 and then 800 keeps the second
    // fence from passing on the first caps.
    auto fence = [&](std::uint32_t d) {
        koravent_transport_send_viewer_caps(p.viewer, d, 0);
        return waitFor(
            [&] { return koravent_transport_peek_viewer_caps(p.host, &dim, &rate) == 1 && dim == d; }, 3s);
    };
    koravent_transport_send_key(p.viewer, 1, true);
    koravent_transport_send_mouse_button(p.viewer, 0, true);
    koravent_transport_send_scroll(p.viewer, 0, 1);
    koravent_transport_send_text_input(p.viewer, "no");
    koravent_transport_send_remote_command(p.viewer, KORAVENT_CMD_SLEEP);
    koravent_transport_send_select_monitor(p.viewer, 3);
    // With only VIEW, input and commands are dropped while the monitor choice is kept.
    ASSERT_TRUE(fence(640));
    InputEvent event{};
    EXPECT_EQ(koravent_transport_poll_input(p.host, &event), 0);
    EXPECT_LT(koravent_transport_poll_remote_command(p.host), 0);
    EXPECT_EQ(koravent_transport_peek_selected_monitor(p.host, &index), 1); // view allows monitor choice
    EXPECT_EQ(index, 3U);

    // Switching to CONTROL | COMMANDS removes VIEW without a new auth result. From here on,
    // frames, monitor choice and keyframe requests are refused, and input and commands are
    // accepted.
    koravent_transport_set_permissions(p.host, KORAVENT_PERM_CONTROL | KORAVENT_PERM_COMMANDS);
    const auto frame = frameBytes(1, 64);
    EXPECT_EQ(koravent_transport_push_frame(p.host, frame.data(), frame.size(), true), 0); // no view
    koravent_transport_send_select_monitor(p.viewer, 4);
    koravent_transport_request_keyframe(p.viewer);
    koravent_transport_send_key(p.viewer, 2, true);
    koravent_transport_send_remote_command(p.viewer, KORAVENT_CMD_PRIVACY_ON);
    ASSERT_TRUE(fence(800));
    EXPECT_EQ(koravent_transport_peek_selected_monitor(p.host, &index), 1);
    // The index stays 3: the later choice of 4 was dropped because it needs VIEW.
    EXPECT_EQ(index, 3U);
    EXPECT_EQ(koravent_transport_take_keyframe_request(p.host), 0);
    // Exactly one input event is returned first, and its code is 2, so the key 1 sent under VIEW
    // only was dropped rather than held.
    ASSERT_EQ(koravent_transport_poll_input(p.host, &event), 1);
    EXPECT_EQ(event.code, 2U);
    EXPECT_EQ(koravent_transport_poll_remote_command(p.host), KORAVENT_CMD_PRIVACY_ON);
}

TEST(Transport, FramesArriveInOrderAndTooSmallBuffersGetTheNegatedSize) {
    Pair p;
    ASSERT_TRUE(p.grant(KORAVENT_PERM_ALL));
    koravent_transport_send_viewer_caps(p.viewer, 1920, 40'000'000);
    std::uint32_t dim = 0, rate = 0;
    ASSERT_TRUE(waitFor([&] { return koravent_transport_peek_viewer_caps(p.host, &dim, &rate) == 1; }, 3s));
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Frame 0 is 300,000 bytes, and the rest grow by 137 each: frame 1 is 1137 bytes, and
        // frame 39 is 6343. Frames 0, 10, 20 and 30 are flagged by i % 10 == 0.
        sent.push_back(frameBytes(i, i == 0 ? 300'000 : 1000 + i * 137));
        ASSERT_EQ(koravent_transport_push_frame(p.host, sent.back().data(), sent.back().size(), i % 10 == 0),
                  1);
        std::this_thread::sleep_for(1ms);
    }
    std::vector<std::uint8_t> small(16);
    std::int64_t needed = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            // Polling with 16 bytes returns the negated size of the head frame, here -300,000 for
            // frame 0, and leaves that frame in the queue.
            needed = koravent_transport_poll_frame(p.viewer, small.data(), small.size());
            return needed != 0;
        },
        3s));
    EXPECT_EQ(needed, -300'000);
    EXPECT_EQ(koravent_transport_poll_frame(p.viewer, small.data(), small.size()), -300'000); // still queued
    // A buffer of the maximum frame size takes every frame. Each frame must match in size and
    // bytes, in send order.
    std::vector<std::uint8_t> buffer(KORAVENT_MAX_FRAME_BYTES);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::int64_t got = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                got = koravent_transport_poll_frame(p.viewer, buffer.data(), buffer.size());
                return got != 0;
            },
            3s));
        ASSERT_EQ(got, static_cast<std::int64_t>(sent[i].size()));
        EXPECT_EQ(std::memcmp(buffer.data(), sent[i].data(), sent[i].size()), 0) << "frame " << i;
    }
    // The viewer's measured receive rate is above zero after this traffic.
    EXPECT_GT(koravent_transport_received_kbps(p.viewer), 0U);
}

TEST(Transport, CapsMonitorRateKeyframeCommandsAndInputReachTheHost) {
    Pair p;
    ASSERT_TRUE(p.grant(KORAVENT_PERM_ALL));
    // A negative value means no receiver rate has been reported yet.
    EXPECT_LT(koravent_transport_peek_receiver_rate(p.host), 0);
    koravent_transport_send_viewer_caps(p.viewer, 1920, 8'000'000);
    koravent_transport_send_select_monitor(p.viewer, 1);
    koravent_transport_send_receiver_rate(p.viewer, 3000);
    koravent_transport_request_keyframe(p.viewer);
    koravent_transport_send_remote_command(p.viewer, KORAVENT_CMD_PRIVACY_ON);
    koravent_transport_send_remote_command(p.viewer, KORAVENT_CMD_PRIVACY_OFF);
    koravent_transport_send_mouse_move(p.viewer, 0.1, 0.2);
    koravent_transport_send_mouse_move(p.viewer, 0.3, 0.4);
    koravent_transport_send_mouse_button(p.viewer, 1, true);
    koravent_transport_send_scroll(p.viewer, -1.5, 2.0);
    koravent_transport_send_key(p.viewer, 0x24, false);
    koravent_transport_send_text_input(p.viewer, "çğü");
    // The rate is sent after the caps and the monitor choice, so once it shows up those two are
    // checked without another wait.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_peek_receiver_rate(p.host) == 3000; }, 3s));
    std::uint32_t dim = 0, rate = 0, index = 0;
    ASSERT_EQ(koravent_transport_peek_viewer_caps(p.host, &dim, &rate), 1);
    EXPECT_EQ(dim, 1920U);
    EXPECT_EQ(rate, 8'000'000U);
    ASSERT_EQ(koravent_transport_peek_selected_monitor(p.host, &index), 1);
    EXPECT_EQ(index, 1U);
    // A keyframe request is taken once: the next take gives 0.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_take_keyframe_request(p.host) == 1; }, 3s));
    EXPECT_EQ(koravent_transport_take_keyframe_request(p.host), 0);
    std::vector<InputEvent> events;
    ASSERT_TRUE(waitFor(
        [&] {
            InputEvent e{};
            // Each round drains every queued event, so events gathered across rounds keep their
            // arrival order.
            while (koravent_transport_poll_input(p.host, &e) != 0) {
                events.push_back(e);
            }
            return events.size() >= 5;
        },
        3s));
    // Seven input calls give five events in order: move, button, wheel, key, text.
    ASSERT_EQ(events.size(), 5U);
    EXPECT_EQ(events[0].kind, static_cast<std::uint32_t>(KORAVENT_INPUT_MOVE)); // moves coalesced
    EXPECT_DOUBLE_EQ(events[0].x, 0.3);
    EXPECT_DOUBLE_EQ(events[0].y, 0.4);
    EXPECT_EQ(events[1].kind, static_cast<std::uint32_t>(KORAVENT_INPUT_BUTTON));
    EXPECT_EQ(events[1].code, 1U);
    EXPECT_EQ(events[1].down, 1U);
    EXPECT_EQ(events[2].kind, static_cast<std::uint32_t>(KORAVENT_INPUT_WHEEL));
    EXPECT_DOUBLE_EQ(events[2].x, -1.5);
    EXPECT_EQ(events[3].kind, static_cast<std::uint32_t>(KORAVENT_INPUT_KEY));
    EXPECT_EQ(events[3].code, 0x24U);
    EXPECT_EQ(events[3].down, 0U);
    // The TEXT event is followed by fetching its string through take_input_text, which must give
    // back the same UTF-8 text.
    EXPECT_EQ(events[4].kind, static_cast<std::uint32_t>(KORAVENT_INPUT_TEXT));
    EXPECT_EQ(CoreString(koravent_transport_take_input_text(p.host)).value(),
              std::optional<std::string>("çğü"));
    // Commands come out in send order, and a negative value means the queue is empty.
    EXPECT_EQ(koravent_transport_poll_remote_command(p.host), KORAVENT_CMD_PRIVACY_ON);
    EXPECT_EQ(koravent_transport_poll_remote_command(p.host), KORAVENT_CMD_PRIVACY_OFF);
    EXPECT_LT(koravent_transport_poll_remote_command(p.host), 0);
}

TEST(Transport, ClosingTheViewerGivesClosedOnTheHost) {
    Pair p;
    p.viewer.reset();
    // Destroying the viewer's handle must show as CLOSED on the host within 3 s.
    EXPECT_TRUE(waitFor([&] { return koravent_transport_status(p.host) == KORAVENT_STATUS_CLOSED; }, 3s));
}

TEST(Transport, ClosingTheHostGivesClosedOnTheViewer) {
    Pair p;
    p.host.reset();
    // The same holds the other way: dropping the host closes the viewer.
    EXPECT_TRUE(waitFor([&] { return koravent_transport_status(p.viewer) == KORAVENT_STATUS_CLOSED; }, 3s));
}

TEST(Transport, PortInUseGivesFailed) {
    const auto port = freePort();
    Handle first(koravent_transport_host_start(port));
    Handle second(koravent_transport_host_start(port));
    EXPECT_EQ(koravent_transport_status(first), KORAVENT_STATUS_CONNECTING);
    // The second host on a taken port reports FAILED at once, with no wait, while the first keeps
    // waiting for a viewer.
    EXPECT_EQ(koravent_transport_status(second), KORAVENT_STATUS_FAILED);
}

TEST(Transport, RefusedOrMalformedAddressesFailQuickly) {
    // freePort gives a port nobody listens on, so this connect is refused. It still returns a
    // handle, and FAILED may take a moment to show, hence the wait below.
    Handle refused(koravent_transport_connect(("127.0.0.1:" + std::to_string(freePort())).c_str()));
    Handle malformed(koravent_transport_connect("127.0.0.1:notaport"));
    Handle null(koravent_transport_connect(nullptr));
    ASSERT_NE(refused.raw, nullptr);
    EXPECT_TRUE(waitFor([&] { return koravent_transport_status(refused) == KORAVENT_STATUS_FAILED; }, 3s));
    // A port that does not parse and a null address are already FAILED, checked without waiting.
    EXPECT_EQ(koravent_transport_status(malformed), KORAVENT_STATUS_FAILED);
    EXPECT_EQ(koravent_transport_status(null), KORAVENT_STATUS_FAILED);
}

TEST(Transport, BracketedIpv6LoopbackConnects) {
    const auto port = freePort();
    Handle host(koravent_transport_host_start(port));
    Handle viewer(koravent_transport_connect(("[::1]:" + std::to_string(port)).c_str()));
    // An IPv6 address in brackets with a port connects the same way as IPv4.
    EXPECT_TRUE(waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED; }, 3s));
}

TEST(Transport, BareIpv6LiteralUsesTheDefaultPort) {
    Handle host(koravent_transport_host_start(KORAVENT_DEFAULT_LAN_PORT));
    if (koravent_transport_status(host) == KORAVENT_STATUS_FAILED) {
        GTEST_SKIP() << "port 47810 is taken on this machine";
    }
    // A bare IPv6 literal has no port, so the viewer must fall back to KORAVENT_DEFAULT_LAN_PORT;
    // the test is skipped when the host cannot bind that port.
    Handle viewer(koravent_transport_connect("::1"));
    EXPECT_TRUE(waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED; }, 3s));
}

TEST(Transport, ClosedStaleAndGarbageHandlesAreHarmless) {
    void* stale = nullptr;
    {
        Pair p;
        // The raw pointer is kept after the Pair's scope ends and its handles are released.
        stale = p.viewer.raw;
    }
    std::vector<void*> handles = {stale, nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(~0ULL),
                                  reinterpret_cast<void*>(0x5b52000000100001ULL)};
    // Every call must cope with a stale, null or arbitrary handle and give the neutral result:
    // status 0, auth -1, verify 0, no frame, empty SAS text rather than none, no request and a
    // negative command.
    for (void* h : handles) {
        EXPECT_EQ(koravent_transport_status(h), 0);
        koravent_transport_send_key(h, 1, true);
        koravent_transport_set_paused(h, 1);
        std::uint32_t perms = 0;
        EXPECT_EQ(koravent_transport_poll_auth_result(h, &perms), -1);
        EXPECT_EQ(koravent_transport_verify_peer_identity(h, nullptr), 0);
        EXPECT_EQ(koravent_transport_poll_frame(h, nullptr, 0), 0);
        EXPECT_EQ(koravent_transport_push_frame(h, nullptr, 0, false), 0);
        EXPECT_EQ(CoreString(koravent_transport_session_sas(h)).value(), std::optional<std::string>(""));
        EXPECT_FALSE(CoreString(koravent_transport_take_auth_request(h)).value());
        EXPECT_LT(koravent_transport_poll_remote_command(h), 0);
        // Closing these values must also do no harm.
        koravent_transport_close(h);
    }
}

} // namespace
