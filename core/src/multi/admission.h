// Admission of viewers by a multi-viewer host: the password (compared in constant time) and, when a
// secret is set, a TOTP code (RFC 6238: HMAC-SHA-1, six digits, 30 s steps, one step either way).
// An empty password admits nobody, and so does a TOTP secret that is not valid base32.
#pragma once

#include <asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace koravent::core::multi {

std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text);
// HOTP value of the counter, six digits with leading zeros.
std::string hotpCode(std::span<const std::uint8_t> key, std::uint64_t counter);

class Credentials {
public:
    Credentials(std::string_view password, std::string_view totpSecret);
    // request: password, 0x1F, one-time code.
    bool check(std::string_view request, std::chrono::system_clock::time_point now) const;
    // A request with neither password nor code is not a guess.
    static bool isEmptyRequest(std::string_view request);

private:
    std::array<std::uint8_t, 32> passwordHash_{};
    bool hasPassword_ = false;
    bool isTotpRequired_ = false;
    bool isTotpUsable_ = false;
    std::vector<std::uint8_t> totpKey_;
};

// Wrong attempts per source address: each one doubles the wait before that source's next attempt is
// looked at (1 s, 2 s, 4 s … up to a minute).
class SourceThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit SourceThrottle(std::chrono::milliseconds firstDelay = std::chrono::seconds(1))
        : firstDelay_(firstDelay) {}
    bool mayTry(const asio::ip::address& source, Clock::time_point now);
    void recordFailure(const asio::ip::address& source, Clock::time_point now);
    void recordSuccess(const asio::ip::address& source);

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point notBefore{};
    };
    std::chrono::milliseconds firstDelay_;
    std::map<asio::ip::address, Entry> entries_;
};

} // namespace koravent::core::multi
