// Rendezvous frames, limits and flags.
#include "rate_limiter.h"
#include "rendezvous_protocol.h"
#include "server_options.h"

#include <gtest/gtest.h>

namespace koravent::rendezvous {
namespace {

// Encodes m and checks that the two-byte big-endian prefix equals the body size (a 12-byte frame
// must start 0x00 0x0A). It then decodes only the body that follows the prefix.
std::optional<Message> roundTrip(const Message& m) {
    const auto frame = encode(m);
    EXPECT_EQ(frame.size() - 2, static_cast<std::size_t>(frame[0] << 8 | frame[1]));
    return decodeBody(std::span(frame).subspan(2));
}

TEST(Protocol, EveryMessageRoundTrips) {
    PublicKey key{};
    key.fill(7);
    Token token{};
    token.fill(9);
    Signature sig{};
    sig.fill(3);
    // Twelve messages, each a different alternative of the variant. The key, token and signature
    // are filled with distinct non-zero bytes so that a swapped or dropped field changes the
    // encoding.
    const Message messages[] = {HostIdHello{"1234567890", key},
                                Challenge{},
                                HostIdProof{sig},
                                HostCodeHello{"012345678"},
                                Registered{},
                                Refused{RefuseReason::TargetBusy},
                                Ping{},
                                Pong{},
                                Incoming{token},
                                DataAttach{token},
                                ViewerConnect{"1234567890"},
                                Accepted{}};
    for (const Message& m : messages) {
        const auto back = roundTrip(m);
        // The printed index names the alternative that failed to decode.
        ASSERT_TRUE(back.has_value()) << m.index();
        EXPECT_EQ(back->index(), m.index());
        // Comparing the re-encoded bytes checks that every field survived decoding, not only the
        // message type.
        EXPECT_EQ(encode(*back), encode(m));
    }
}

TEST(Protocol, MalformedBodiesAreRejected) {
    // The first byte of each body is its type. The cases cover empty input, unknown types, fields
    // that are too short, a trailing byte and a body one byte over kMaxFrame.
    const std::vector<std::vector<std::uint8_t>> bodies = {
        {},                                           // empty
        {0},                                          // unknown type
        {99},                                         // unknown type
        {2, 1, 2, 3},                                 // short challenge
        {5, 0},                                       // registered with trailing byte
        {6},                                          // refusal without reason
        {9, 1, 2},                                    // short token
        std::vector<std::uint8_t>(kMaxFrame + 1, 11), // over the frame limit
    };
    for (const auto& body : bodies) {
        EXPECT_FALSE(decodeBody(body).has_value()) << body.size();
    }
    // The two-byte prefix is skipped without being updated, so the decoder sees a well-formed
    // hello body followed by one stray byte, and it must refuse the whole body.
    std::vector<std::uint8_t> hello = encode(HostIdHello{"1234567890", PublicKey{}});
    hello.push_back(0); // one byte too many
    EXPECT_FALSE(decodeBody(std::span(hello).subspan(2)).has_value());
}

TEST(Protocol, TargetsAndProofText) {
    EXPECT_TRUE(isDeviceId("1234567890"));
    // A leading zero, only nine digits, or a letter each make the text fail as a device ID.
    EXPECT_FALSE(isDeviceId("0123456789"));
    EXPECT_FALSE(isDeviceId("123456789"));
    EXPECT_FALSE(isDeviceId("12345a7890"));
    // Nine digits, leading zeros included, form a support code; ten digits do not.
    EXPECT_TRUE(isSupportCode("000000000"));
    EXPECT_FALSE(isSupportCode("1234567890"));
    Nonce nonce{};
    nonce.fill(1);
    const auto text = proofMessage(nonce, "1234567890", PublicKey{});
    // The expected length is the domain plus 32 + 10 + 32 bytes, where the 10 matches the
    // ten-digit ID. The next check confirms that the text begins with the domain bytes.
    EXPECT_EQ(text.size(), kProofDomain.size() + 32 + 10 + 32);
    EXPECT_TRUE(std::equal(kProofDomain.begin(), kProofDomain.end(), text.begin()));
}

// Rate 2 per second, burst 3. All ten tries come at the same instant t0, so only the three burst
// tokens can be spent.
TEST(RateLimiter, BurstThenRate) {
    using namespace std::chrono;
    const auto t0 = RateLimiter::Clock::now();
    RateLimiter limiter(2.0, 3.0);
    int allowed = 0;
    for (int i = 0; i < 10; ++i) {
        allowed += limiter.allow("a", t0);
    }
    EXPECT_EQ(allowed, 3);
    EXPECT_TRUE(limiter.allow("b", t0)); // sources are apart
    EXPECT_FALSE(limiter.hasToken("a", t0));
    // 600 ms at 2 tokens/s refills 1.2 tokens, so one look-up passes and leaves 0.2. At 700 ms
    // only 0.4 tokens are left, which is below one, so the next look-up is refused.
    EXPECT_TRUE(limiter.allow("a", t0 + milliseconds(600))); // 2 per second refill
    EXPECT_FALSE(limiter.allow("a", t0 + milliseconds(700)));
}

TEST(RateLimiter, BoundedSources) {
    const auto t0 = RateLimiter::Clock::now();
    // The third argument caps the number of tracked sources at 4, with one token per second and a
    // burst of 1.
    RateLimiter limiter(1.0, 1.0, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(limiter.allow("s" + std::to_string(i), t0));
    }
    // At t0 all four buckets have just spent their only token, so a fifth source can neither be
    // served nor evict one of them.
    EXPECT_FALSE(limiter.allow("new", t0)); // all buckets busy: refused, no growth
    EXPECT_LE(limiter.trackedSources(), 4u);
    // Five seconds at 1 token/s brings every bucket back up to its burst of 1, which lets them be
    // dropped and frees a slot for "new".
    EXPECT_TRUE(limiter.allow("new", t0 + std::chrono::seconds(5))); // full buckets are pruned
}

TEST(Options, FlagsAndHelp) {
    std::string message;
    bool isError = false;
    auto o = parseOptions({"--port", "5000", "--listen=::1", "--db", "/tmp/x.db", "--lookup-rate", "2.5"},
                          message, isError);
    ASSERT_TRUE(o.has_value()) << message;
    EXPECT_EQ(o->port, 5000);
    EXPECT_EQ(o->listenAddress, "::1");
    EXPECT_EQ(o->databasePath, "/tmp/x.db");
    EXPECT_DOUBLE_EQ(o->lookupRate, 2.5);
    // Help is not an error. Its message is the help text, and the loop below then searches that
    // text for flag names.
    EXPECT_FALSE(parseOptions({"--help"}, message, isError).has_value());
    EXPECT_FALSE(isError);
    for (const char* flag :
         {"--listen", "--port", "--db", "--max-sessions", "--max-connections-per-source", "--lookup-rate",
          "--failed-lookup-rate", "--session-buffer", "--ping-interval-ms"}) {
        EXPECT_NE(message.find(flag), std::string::npos) << flag;
    }
    // In turn: a port beyond uint16_t, a flag with no value, an unknown flag, a negative rate, and
    // a non-numeric count. Each must fail with isError set.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--port", "70000"},
                                               {"--port"},
                                               {"--bogus", "1"},
                                               {"--lookup-rate", "-1"},
                                               {"--max-sessions", "x"}}) {
        EXPECT_FALSE(parseOptions(bad, message, isError).has_value());
        EXPECT_TRUE(isError) << bad[0];
    }
}

} // namespace
} // namespace koravent::rendezvous
