// Noise CipherState: one direction of transport encryption. Used by one thread at a time.
#pragma once

#include "noise/primitives.h"

#include <cstdint>
#include <optional>

namespace koravent::core::noise {

class CipherState {
public:
    CipherState() = default;
    explicit CipherState(const Key& key) : key_(key), hasKey_(true) {}
    CipherState(const CipherState&) = delete;
    CipherState& operator=(const CipherState&) = delete;
    CipherState(CipherState&& other) noexcept;
    CipherState& operator=(CipherState&& other) noexcept;
    ~CipherState();

    bool hasKey() const { return hasKey_; }
    // Without a key the text passes through unchanged; nullopt once the nonce space is spent.
    std::optional<Bytes> encryptWithAd(ByteView ad, ByteView plaintext);
    // nullopt when authentication fails; the nonce only advances on success.
    std::optional<Bytes> decryptWithAd(ByteView ad, ByteView ciphertext);

private:
    static constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};
    Key key_{};
    std::uint64_t nonce_ = 0;
    bool hasKey_ = false;
};

} // namespace koravent::core::noise
