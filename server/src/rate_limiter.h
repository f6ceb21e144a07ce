// Token buckets per source (an IPv4 address or an IPv6 /64), with a bounded number of tracked sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace koravent::rendezvous {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;
    TokenBucket(double ratePerSecond, double burst, Clock::time_point now)
        : rate_(ratePerSecond), burst_(burst), tokens_(burst), last_(now) {}
    bool take(Clock::time_point now);
    bool isFull(Clock::time_point now) const;
    bool hasToken(Clock::time_point now) const;

private:
    double rate_;
    double burst_;
    double tokens_;
    Clock::time_point last_;
};

class RateLimiter {
public:
    using Clock = TokenBucket::Clock;
    RateLimiter(double ratePerSecond, double burst, std::size_t maxSources = 200000)
        : rate_(ratePerSecond), burst_(burst), maxSources_(maxSources) {}
    // One token from the source's bucket; false when it is empty.
    bool allow(const std::string& source, Clock::time_point now = Clock::now());
    // Whether allow() would succeed now, without taking a token.
    bool hasToken(const std::string& source, Clock::time_point now = Clock::now()) const;
    std::size_t trackedSources() const { return buckets_.size(); }

private:
    void prune(Clock::time_point now);

    double rate_;
    double burst_;
    std::size_t maxSources_;
    std::unordered_map<std::string, TokenBucket> buckets_;
};

} // namespace koravent::rendezvous
