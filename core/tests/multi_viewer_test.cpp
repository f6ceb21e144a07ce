// The multi-viewer host over loopback through the C functions: admission cases as a table, isolation
// of each viewer's side channels and file ids, viewer count and status.
#include "multi/admission.h"
#include "multi/multi_host_transport.h"
#include "side_util.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace side;
namespace multi = koravent::core::multi;

constexpr const char* kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"; // "12345678901234567890"

std::string codeAt(std::chrono::seconds offset) {
    // value() requires the secret to decode; a secret that failed to decode would throw here.
    const auto key = multi::base32Decode(kSecret).value();
    const auto now = std::chrono::system_clock::now() + offset;
    // Whole 30-second steps since the epoch: an offset of −30 s lands in the previous step, +30 s
    // in the next, and −90 s three steps back.
    const auto step = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() / 30;
    return multi::hotpCode(key, static_cast<std::uint64_t>(step));
}

struct MultiHost {
    // port is declared before host, so it is already set when the host member's initializer reads
    // it.
    std::uint16_t port = freePort();
    Identity identity;
    Handle host;
    MultiHost(const char* password, const char* totp)
        : host(koravent_transport_host_start_multi(port, password, totp)) {
        koravent_transport_set_paused(host, 1);
    }
    // A viewer that waits for the host's proof, then asks with request; returns the auth answer.
    std::int32_t join(Handle& viewer, const std::string& request, std::chrono::milliseconds wait = 3s) {
        // Returns -2 if the viewer does not connect within 5 s, -3 if the host's proof is not seen
        // within 3 s or shows another key, -4 if the viewer is accepted without all permissions,
        // and otherwise the poll result.
        viewer.raw = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
        if (!waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED; }, 5s)) {
            return -2;
        }
        // The proof is sent again on every join, once the new viewer reports that it is connected.
        koravent_transport_send_identity_proof(host, identity.seed.data(), identity.publicKey.data());
        std::array<std::uint8_t, 32> key{};
        if (!waitFor([&] { return koravent_transport_verify_peer_identity(viewer, key.data()) == 1; }, 3s) ||
            key != identity.publicKey) {
            return -3;
        }
        koravent_transport_send_auth_request(viewer, request.c_str());
        std::uint32_t perms = 0;
        // The wait's own result is ignored; the poll below reads whatever state the answer is in
        // when the wait ends.
        waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) >= 0; }, wait);
        const auto result = koravent_transport_poll_auth_result(viewer, &perms);
        // An acceptance with fewer than all permissions becomes -4, so an expected 1 in the tables
        // means full access.
        return result == 1 && perms != KORAVENT_PERM_ALL ? -4 : result;
    }
};

std::string request(const std::string& password, const std::string& code) {
    // The password and the code are joined by the 0x1f unit separator.
    return password + "\x1f" + code;
}

TEST(MultiViewer, AdmissionCases) {
    struct Case {
        const char* name;
        const char* password;
        const char* totp;
        std::string request;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"right password", "parola", "", request("parola", ""), 1},
        {"password without separator", "parola", "", "parola", 1},
        {"wrong password", "parola", "", request("parolA", ""), 0},
        {"prefix of the password", "parola", "", request("parol", ""), 0},
        {"empty request", "parola", "", request("", ""), 0},
        {"empty host password, empty request", "", "", request("", ""), 0},
        {"empty host password, any request", "", "", request("x", ""), 0},
        {"right password and code", "parola", kSecret, request("parola", codeAt(0s)), 1},
        {"code of the previous step", "parola", kSecret, request("parola", codeAt(-30s)), 1},
        {"code of the next step", "parola", kSecret, request("parola", codeAt(30s)), 1},
        {"code three steps old", "parola", kSecret, request("parola", codeAt(-90s)), 0},
        {"missing code", "parola", kSecret, request("parola", ""), 0},
        {"right code, wrong password", "parola", kSecret, request("yanlış", codeAt(0s)), 0},
        {"secret that is not base32", "parola", "1!1!", request("parola", "000000"), 0},
    };
    // Each case builds its own host on a fresh port and its own viewer.
    for (const auto& c : cases) {
        MultiHost m(c.password, c.totp);
        Handle viewer(nullptr);
        EXPECT_EQ(m.join(viewer, c.request), c.expected) << c.name;
        // An accepted viewer counts as one, and a refused one leaves the count at 0.
        EXPECT_EQ(koravent_transport_viewer_count(m.host), c.expected == 1 ? 1 : 0) << c.name;
    }
}

TEST(MultiViewer, AWrongAttemptThrottlesTheNextOneFromThatSource) {
    MultiHost m("parola", "");
    Handle first(nullptr);
    ASSERT_EQ(m.join(first, request("yanlış", "")), 0);
    const auto begin = Clock::now();
    Handle second(nullptr);
    ASSERT_EQ(m.join(second, request("parola", "")), 1);
    // The second, correct attempt from the same address is answered only after at least 800 ms.
    EXPECT_GE(Clock::now() - begin, 800ms);
}

TEST(MultiViewer, TwoViewersStayApartAndTheCountFollowsJoinsAndLeaves) {
    MultiHost m("parola", "");
    // Before any viewer joins, the host reports connecting.
    EXPECT_EQ(koravent_transport_status(m.host), KORAVENT_STATUS_CONNECTING);
    Handle a(nullptr);
    Handle b(nullptr);
    ASSERT_EQ(m.join(a, request("parola", "")), 1);
    ASSERT_EQ(m.join(b, request("parola", "")), 1);
    EXPECT_EQ(koravent_transport_viewer_count(m.host), 2);
    // The host reports connected while at least one viewer is admitted.
    EXPECT_EQ(koravent_transport_status(m.host), KORAVENT_STATUS_CONNECTED);
    // The host's app never sees the viewers' proofs or requests itself.
    EXPECT_EQ(koravent_transport_verify_peer_identity(m.host, nullptr), 0);
    EXPECT_FALSE(take(koravent_transport_take_auth_request(m.host)));

    koravent_transport_send_chat(a, "A'dan");
    koravent_transport_send_text(a, "A'nın panosu");
    const auto fileA = pattern(40000, 1);
    const auto fileB = pattern(30000, 2);
    // Both viewers use file id 1 on purpose, to check that the host keeps their files apart.
    sendFile(a, 1, "a.bin", fileA);
    sendFile(b, 1, "b.bin", fileB);
    // Chat from the host goes to every viewer.
    koravent_transport_send_chat(m.host, "herkese");
    std::map<std::uint32_t, ReceivedFile> atHost;
    std::vector<std::string> hostChat;
    ASSERT_TRUE(waitFor(
        [&] {
            drainFiles(m.host, atHost);
            while (auto text = take(koravent_transport_poll_chat(m.host)))
                hostChat.push_back(*text);
            // The wait ends when both files have ended and at least one chat line has arrived.
            return atHost.size() == 2 && atHost.begin()->second.isEnded && atHost.rbegin()->second.isEnded &&
                   !hostChat.empty();
        },
        5s));
    EXPECT_EQ(hostChat, std::vector<std::string>{"A'dan"});
    // Viewer A's clipboard text reaches the host.
    EXPECT_EQ(take(koravent_transport_take_clipboard(m.host)), "A'nın panosu");
    // Both viewers used id 1; the host's app sees two different ids.
    std::map<std::string, std::vector<std::uint8_t>> byName;
    for (const auto& [id, file] : atHost) {
        byName[file.name] = file.bytes;
    }
    EXPECT_TRUE(byName["a.bin"] == fileA);
    EXPECT_TRUE(byName["b.bin"] == fileB);
    EXPECT_NE(atHost.begin()->first, atHost.rbegin()->first);
    // Viewer B got the host's chat and nothing of A's.
    ASSERT_TRUE(waitFor([&] { return take(koravent_transport_poll_chat(b)) == "herkese"; }, 3s));
    // Only the single host chat line reaches B; A's chat, clipboard and file never arrive there.
    EXPECT_FALSE(take(koravent_transport_poll_chat(b)));
    EXPECT_FALSE(take(koravent_transport_poll_text(b)));
    std::map<std::uint32_t, ReceivedFile> atB;
    drainFiles(b, atB);
    EXPECT_TRUE(atB.empty());

    // Resetting a handle closes that viewer; the count drops to 1 and the host stays connected.
    a.reset();
    ASSERT_TRUE(waitFor([&] { return koravent_transport_viewer_count(m.host) == 1; }, 3s));
    EXPECT_EQ(koravent_transport_status(m.host), KORAVENT_STATUS_CONNECTED);
    b.reset();
    ASSERT_TRUE(waitFor([&] { return koravent_transport_viewer_count(m.host) == 0; }, 3s));
    // When the last viewer leaves, the host closes.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_status(m.host) == KORAVENT_STATUS_CLOSED; }, 3s));
}

TEST(MultiViewer, VideoGoesToEveryViewerAndCapsCombineToTheSmallest) {
    MultiHost m("parola", "");
    Handle a(nullptr);
    Handle b(nullptr);
    ASSERT_EQ(m.join(a, request("parola", "")), 1);
    ASSERT_EQ(m.join(b, request("parola", "")), 1);
    koravent_transport_send_viewer_caps(a, 1920, 8000);
    koravent_transport_send_viewer_caps(b, 1280, 12000);
    std::uint32_t dimension = 0;
    std::uint32_t bitrate = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            // Each field is the smallest over all viewers, taken separately: dimension min(1920,
            // 1280) = 1280 from B, and bitrate min(8000, 12000) = 8000 from A.
            return koravent_transport_peek_viewer_caps(m.host, &dimension, &bitrate) == 1 &&
                   dimension == 1280 && bitrate == 8000;
        },
        3s));
    EXPECT_EQ(koravent_transport_take_keyframe_request(m.host), 1); // newcomers want a key frame
    const std::vector<std::uint8_t> frame(1000, 7);
    EXPECT_EQ(koravent_transport_push_frame(m.host, frame.data(), frame.size(), false),
              0); // not a key frame yet
    // The first key frame is accepted and reaches both viewers whole, all 1000 bytes.
    EXPECT_EQ(koravent_transport_push_frame(m.host, frame.data(), frame.size(), true), 1);
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_TRUE(
        waitFor([&] { return koravent_transport_poll_frame(a, buffer.data(), buffer.size()) == 1000; }, 3s));
    ASSERT_TRUE(
        waitFor([&] { return koravent_transport_poll_frame(b, buffer.data(), buffer.size()) == 1000; }, 3s));
    koravent_transport_send_select_monitor(a, 1);
    std::uint32_t index = 9;
    // The host sees the latest selection from any viewer: A's 1 first, then B's 0.
    ASSERT_TRUE(waitFor(
        [&] { return koravent_transport_peek_selected_monitor(m.host, &index) == 1 && index == 1; }, 3s));
    koravent_transport_send_select_monitor(b, 0);
    ASSERT_TRUE(waitFor(
        [&] { return koravent_transport_peek_selected_monitor(m.host, &index) == 1 && index == 0; }, 3s));
    // Key input from viewer B reaches the host's input queue.
    koravent_transport_send_key(b, 12, true);
    InputEvent event{};
    ASSERT_TRUE(waitFor([&] { return koravent_transport_poll_input(m.host, &event) == 1; }, 3s));
    EXPECT_EQ(event.code, 12U);
}

} // namespace

namespace {

TEST(MultiViewer, TotpMatchesTheRfc6238Sha1Vectors) {
    const auto key = koravent::core::multi::base32Decode(kSecret).value();
    ASSERT_EQ(std::string(key.begin(), key.end()), "12345678901234567890");
    // The RFC's eight-digit values, last six digits.
    EXPECT_EQ(koravent::core::multi::hotpCode(key, 59 / 30), "287082");
    // The step is the Unix time divided by 30 in integer division; for example, 59 gives step 1.
    EXPECT_EQ(koravent::core::multi::hotpCode(key, 1111111109 / 30), "081804");
    EXPECT_EQ(koravent::core::multi::hotpCode(key, 1234567890 / 30), "005924");
    EXPECT_EQ(koravent::core::multi::hotpCode(key, 2000000000 / 30), "279037");
    // '1' is outside the base32 alphabet, so decoding fails.
    EXPECT_FALSE(koravent::core::multi::base32Decode("GEZ1"));
}

TEST(MultiViewer, FiveWrongAttemptsEndTheViewersConnection) {
    koravent::core::multi::MultiLimits limits;
    limits.throttleFirstDelay = 1ms; // the count, not the wait, is under test here
    const auto port = freePort();
    // The class is used directly so that the limits can be passed in.
    const auto host = koravent::core::multi::MultiHostTransport::start(port, "parola", "", limits);
    Identity identity;
    host->sendIdentityProof(identity.seed.data());
    Handle viewer(koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str()));
    // Passing null skips copying the key; only the result 1 is checked.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_verify_peer_identity(viewer, nullptr) == 1; }, 5s));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        koravent_transport_send_auth_request(viewer, request("yanlış" + std::to_string(attempt), "").c_str());
        // A fixed sleep gives each refusal time to arrive before it is polled.
        std::this_thread::sleep_for(100ms);
        std::uint32_t perms = 0;
        EXPECT_EQ(koravent_transport_poll_auth_result(viewer, &perms), 0) << attempt;
    }
    // After the fifth refusal the host ends the connection and drops the viewer.
    ASSERT_TRUE(waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CLOSED; }, 3s));
    EXPECT_EQ(host->viewerCount(), 0);
    host->close();
}

} // namespace
