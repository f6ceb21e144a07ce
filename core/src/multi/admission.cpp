/*
 * Checks whether a viewer may join. A request is split on 0x1F into a password and a code. The
 * password is compared as a BLAKE2b hash with sodium_memcmp, and the code is compared with TOTP
 * values computed by hotpCode over a base32-decoded key. SourceThrottle counts failures per source
 * address and pushes back that address's next allowed attempt exponentially.
 */
#include "multi/admission.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace koravent::core::multi {

namespace {
constexpr char kSeparator = '\x1f';
constexpr std::int64_t kStepSeconds = 30;
constexpr auto kMaxDelay = std::chrono::seconds(60);

std::array<std::uint8_t, 32> hashOf(std::string_view text) {
    std::array<std::uint8_t, 32> out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    return out;
}

std::pair<std::string_view, std::string_view> split(std::string_view request) {
    const auto first = request.find(kSeparator);
    // With no separator the whole request is the password and the code is empty; anything after a
    // second separator is ignored.
    if (first == std::string_view::npos) {
        return {request, {}};
    }
    const auto rest = request.substr(first + 1);
    return {request.substr(0, first), rest.substr(0, rest.find(kSeparator))};
}
} // namespace

std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char raw : text) {
        if (raw == ' ' || raw == '-' || raw == '=') {
            continue;
        }
        // Lowercase is folded to uppercase. Spaces, dashes and padding are skipped, and any other
        // character outside A–Z and 2–7 rejects the whole input.
        const char c = static_cast<char>(raw >= 'a' && raw <= 'z' ? raw - 'a' + 'A' : raw);
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        }
        if (value < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        // A byte is emitted as soon as 8 bits are buffered, and fewer than 8 leftover bits are
        // dropped. For example, "MY" is 12 then 24, ten bits 0110011000, which gives one byte 0x66
        // and discards two bits.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

std::string hotpCode(std::span<const std::uint8_t> key, std::uint64_t counter) {
    std::array<std::uint8_t, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter);
        counter >>= 8;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLength = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
             &macLength) == nullptr ||
        macLength < 20) {
        // An empty result never matches in check, which requires six characters.
        return {};
    }
    // This is dynamic truncation: the low 4 bits of the last SHA-1 byte pick an offset from 0 to
    // 15, so offset + 3 never passes byte 18 of the 20. The top bit is masked so the value has 31
    // bits.
    const unsigned offset = mac[19] & 0x0f;
    const std::uint32_t binary =
        ((mac[offset] & 0x7fu) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%06u", binary % 1000000u);
    return std::string(text.data(), 6);
}

Credentials::Credentials(std::string_view password, std::string_view totpSecret)
    : passwordHash_(hashOf(password)), hasPassword_(!password.empty()), isTotpRequired_(!totpSecret.empty()) {
    if (isTotpRequired_) {
        // A secret that does not decode, or decodes to nothing, leaves isTotpUsable_ false while
        // TOTP stays required, so check rejects every request.
        if (auto key = base32Decode(totpSecret); key && !key->empty()) {
            totpKey_ = std::move(*key);
            isTotpUsable_ = true;
        }
    }
}

bool Credentials::isEmptyRequest(std::string_view request) {
    const auto [password, code] = split(request);
    return password.empty() && code.empty();
}

bool Credentials::check(std::string_view request, std::chrono::system_clock::time_point now) const {
    const auto [password, code] = split(request);
    const auto given = hashOf(password);
    bool isOk = hasPassword_ && sodium_memcmp(given.data(), passwordHash_.data(), given.size()) == 0;
    if (isTotpRequired_) {
        bool isCodeOk = false;
        if (isTotpUsable_ && code.size() == 6) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            // Steps are 30 s long. For example, 95 s since the epoch gives step 3, which accepts
            // codes for counters 2, 3 and 4.
            const auto step = static_cast<std::uint64_t>(seconds / kStepSeconds);
            // Every window is compared, so the time taken does not tell which one matched.
            for (const std::uint64_t counter : {step - 1, step, step + 1}) {
                const std::string expected = hotpCode(totpKey_, counter);
                isCodeOk |= expected.size() == 6 && sodium_memcmp(expected.data(), code.data(), 6) == 0;
            }
        }
        isOk = isOk && isCodeOk;
    }
    return isOk;
}

bool SourceThrottle::mayTry(const asio::ip::address& source, Clock::time_point now) {
    const auto it = entries_.find(source);
    return it == entries_.end() || now >= it->second.notBefore;
}

void SourceThrottle::recordFailure(const asio::ip::address& source, Clock::time_point now) {
    // Pruning runs only once the map holds more than 4096 sources; it drops entries whose wait
    // ended more than a minute ago.
    if (entries_.size() > 4096) {
        std::erase_if(entries_, [&](const auto& entry) { return now >= entry.second.notBefore + kMaxDelay; });
    }
    Entry& entry = entries_[source];
    entry.failures = std::min(entry.failures + 1, 16u);
    // Failures are capped at 16 so the shift stays small. With a 1 s first delay the waits are 1,
    // 2, 4, 8, 16 and 32 s, then 60 s from the seventh failure on.
    const auto delay =
        std::min<std::chrono::milliseconds>(firstDelay_ * (1LL << (entry.failures - 1)), kMaxDelay);
    entry.notBefore = now + delay;
}

void SourceThrottle::recordSuccess(const asio::ip::address& source) {
    entries_.erase(source);
}

} // namespace koravent::core::multi
