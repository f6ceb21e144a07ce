// Noise NN against the published cacophony vector, plus the commitment rule.
#include "noise/handshake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using koravent::core::noise::Bytes;
using koravent::core::noise::HandshakeRole;
using koravent::core::noise::NnHandshake;
namespace noise = koravent::core::noise;

// Reads pairs of hex digits; the i + 1 bound drops an odd trailing digit, and a non-hex pair makes
// stoi throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct Vector {
    std::map<std::string, std::string> fields;
    std::vector<std::pair<Bytes, Bytes>> messages; // payload, ciphertext
};

// Each line is "key value". A payload line is held until the next ciphertext line pairs with it,
// blank and '#' lines are skipped, and any other key goes to fields, where a later duplicate
// replaces an earlier one.
Vector loadVector() {
    std::ifstream in(KORAVENT_TEST_DATA_DIR "/noise_nn_25519_chachapoly_blake2b.txt");
    // EXPECT rather than ASSERT: a missing file yields an empty vector, and the checks below then
    // fail.
    EXPECT_TRUE(in.good());
    Vector v;
    std::string line;
    Bytes payload;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        if (key == "payload") {
            payload = fromHex(value);
        } else if (key == "ciphertext") {
            v.messages.emplace_back(payload, fromHex(value));
        } else {
            v.fields[key] = value;
        }
    }
    return v;
}

TEST(Noise, PublishedVectorForNnBlake2b) {
    const Vector v = loadVector();
    ASSERT_EQ(v.fields.at("protocol_name"), std::string(noise::kProtocolName));
    // Two handshake messages followed by four transport messages.
    ASSERT_EQ(v.messages.size(), 6U);
    const Bytes initE = fromHex(v.fields.at("init_ephemeral"));
    const Bytes respE = fromHex(v.fields.at("resp_ephemeral"));
    // Fixed ephemeral keys from the vector make the output deterministic, so ciphertexts can be
    // compared byte for byte.
    NnHandshake initiator(HandshakeRole::Initiator, noise::view(fromHex(v.fields.at("init_prologue"))),
                          noise::keyPairFromPrivate(noise::view(initE)));
    NnHandshake responder(HandshakeRole::Responder, noise::view(fromHex(v.fields.at("resp_prologue"))),
                          noise::keyPairFromPrivate(noise::view(respE)));

    const auto m1 = initiator.writeMessage(noise::view(v.messages[0].first));
    ASSERT_TRUE(m1);
    EXPECT_EQ(*m1, v.messages[0].second);
    EXPECT_EQ(responder.readMessage(noise::view(*m1)), v.messages[0].first);
    // Both sides must agree on the transcript hash after each message.
    EXPECT_EQ(initiator.handshakeHash(), responder.handshakeHash());

    const auto m2 = responder.writeMessage(noise::view(v.messages[1].first));
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, v.messages[1].second);
    EXPECT_EQ(initiator.readMessage(noise::view(*m2)), v.messages[1].first);
    ASSERT_TRUE(initiator.isComplete() && responder.isComplete());
    EXPECT_EQ(initiator.handshakeHash(), responder.handshakeHash());

    // split yields a send and a receive cipher state per side; the initiator's send pairs with the
    // responder's receive.
    auto ic = initiator.split();
    auto rc = responder.split();
    ASSERT_TRUE(ic && rc);
    for (std::size_t i = 2; i < v.messages.size(); ++i) {
        // Transport messages alternate, starting with the initiator at index 2.
        const bool fromInitiator = i % 2 == 0;
        auto& sender = fromInitiator ? ic->send : rc->send;
        auto& receiver = fromInitiator ? rc->receive : ic->receive;
        // Empty associated data, matching the vector.
        const auto sealed = sender.encryptWithAd({}, noise::view(v.messages[i].first));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(*sealed, v.messages[i].second) << "message " << i;
        EXPECT_EQ(receiver.decryptWithAd({}, noise::view(*sealed)), v.messages[i].first);
    }
}

TEST(Noise, TamperedMessageFailsForGood) {
    NnHandshake initiator(HandshakeRole::Initiator, {});
    NnHandshake responder(HandshakeRole::Responder, {});
    auto m1 = initiator.writeMessage({});
    ASSERT_TRUE(m1 && responder.readMessage(noise::view(*m1)));
    auto m2 = responder.writeMessage({});
    ASSERT_TRUE(m2);
    (*m2)[40] ^= 1;
    EXPECT_FALSE(initiator.readMessage(noise::view(*m2)));
    // Failed is final, and split is refused afterwards.
    EXPECT_EQ(initiator.step(), NnHandshake::Step::Failed);
    EXPECT_FALSE(initiator.split());
}

TEST(Noise, RevealedKeyMustMatchCommitment) {
    const auto committed = noise::generateKeyPair();
    NnHandshake initiator(HandshakeRole::Initiator, {});
    // The initiator will accept only a responder ephemeral key whose commitment matches this one.
    initiator.requireResponderCommitment(noise::ephemeralCommitment(noise::view(committed.publicKey)));
    NnHandshake other(HandshakeRole::Responder, {}); // a different ephemeral key
    auto m1 = initiator.writeMessage({});
    ASSERT_TRUE(m1 && other.readMessage(noise::view(*m1)));
    auto m2 = other.writeMessage({});
    ASSERT_TRUE(m2);
    // other used a fresh key, so the key it reveals does not match the commitment and reading
    // fails.
    EXPECT_FALSE(initiator.readMessage(noise::view(*m2)));

    NnHandshake honestInitiator(HandshakeRole::Initiator, {});
    honestInitiator.requireResponderCommitment(noise::ephemeralCommitment(noise::view(committed.publicKey)));
    // Built with the committed key pair, so the commitment holds.
    NnHandshake honest(HandshakeRole::Responder, {}, committed);
    m1 = honestInitiator.writeMessage({});
    ASSERT_TRUE(m1 && honest.readMessage(noise::view(*m1)));
    m2 = honest.writeMessage({});
    ASSERT_TRUE(m2 && honestInitiator.readMessage(noise::view(*m2)));
    EXPECT_TRUE(honestInitiator.isComplete());
}

} // namespace
