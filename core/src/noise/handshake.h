// Noise_NN_25519_ChaChaPoly_BLAKE2b (revision 34): "-> e", "<- e, ee". One object per connection,
// driven by one thread. Any failure is final.
#pragma once

#include "noise/cipher_state.h"
#include "noise/primitives.h"

#include <array>
#include <optional>
#include <string_view>

namespace koravent::core::noise {

constexpr std::string_view kProtocolName = "Noise_NN_25519_ChaChaPoly_BLAKE2b";

using Commitment = std::array<std::uint8_t, 32>;
// Hash that fixes an ephemeral public key before the other side shows its own.
Commitment ephemeralCommitment(ByteView publicKey);

enum class HandshakeRole { Initiator, Responder };

class NnHandshake {
public:
    enum class Step { Invalid = 0, WriteFirst, ReadFirst, WriteSecond, ReadSecond, Complete, Failed };

    // ephemeral: a fixed key (test vectors, or a key committed to beforehand); random otherwise.
    NnHandshake(HandshakeRole role, ByteView prologue, std::optional<KeyPair> ephemeral = std::nullopt);
    NnHandshake(const NnHandshake&) = delete;
    NnHandshake& operator=(const NnHandshake&) = delete;
    ~NnHandshake();

    // Initiator: the second message's ephemeral key must hash to this, or reading it fails.
    void requireResponderCommitment(const Commitment& commitment) { expectedCommitment_ = commitment; }

    std::optional<Bytes> writeMessage(ByteView payload);
    // Returns the decrypted payload.
    std::optional<Bytes> readMessage(ByteView message);

    Step step() const { return step_; }
    bool isComplete() const { return step_ == Step::Complete; }
    const Digest& handshakeHash() const { return h_; }
    const KeyPair& localEphemeral() const { return e_; }

    struct Ciphers {
        CipherState send;
        CipherState receive;
    };
    // Available once complete, once; wipes the chaining key.
    std::optional<Ciphers> split();

private:
    void mixHash(ByteView data);
    void mixKey(ByteView inputKeyMaterial);
    std::optional<Bytes> encryptAndHash(ByteView plaintext);
    std::optional<Bytes> decryptAndHash(ByteView ciphertext);
    std::optional<Bytes> fail();

    HandshakeRole role_;
    Step step_ = Step::Invalid;
    Digest h_{};
    Digest ck_{};
    CipherState cipher_;
    KeyPair e_{};
    std::array<std::uint8_t, kDhLen> re_{};
    std::optional<Commitment> expectedCommitment_;
    bool isSplit_ = false;
};

} // namespace koravent::core::noise
