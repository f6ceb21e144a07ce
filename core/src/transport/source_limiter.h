// Handshake rate limit per source address (token bucket), so no single source can keep the host busy.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <map>

namespace koravent::core::transport {

class SourceLimiter {
public:
    using Clock = std::chrono::steady_clock;
    SourceLimiter(double burst, double perSecond) : burst_(burst), perSecond_(perSecond) {}
    bool allow(const asio::ip::address& source, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last;
    };
    double burst_;
    double perSecond_;
    std::map<asio::ip::address, Bucket> buckets_;
};

} // namespace koravent::core::transport
