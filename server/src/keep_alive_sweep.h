// Keep-alives for all control connections from one timer. Hosts wait in a FIFO ordered by their next
// due time: they all share one period, so appending keeps it sorted. At each expiry the due hosts are
// pinged, or closed when nothing arrived from them for deadAfter. Single-threaded (the io_context).
#pragma once

#include "host_control.h"

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace koravent::rendezvous {

class KeepAliveSweep {
public:
    using SilentHandler = std::function<void(HostControl&)>;

    KeepAliveSweep(asio::io_context& io, std::chrono::milliseconds period,
                   std::chrono::milliseconds deadAfter);
    KeepAliveSweep(const KeepAliveSweep&) = delete;
    KeepAliveSweep& operator=(const KeepAliveSweep&) = delete;

    // Called for a host found silent, before it is closed (for the log line).
    void onSilent(SilentHandler handler) { onSilent_ = std::move(handler); }
    // The host's first keep-alive is due one period from now.
    void add(HostControl& host);
    // No-op when the host is not in the sweep.
    void remove(HostControl& host);
    void stop();
    std::size_t size() const { return size_; }

private:
    void pushBack(HostControl& host, Clock::time_point due);
    void arm();
    void sweep();

    asio::steady_timer timer_;
    Clock::duration period_;
    Clock::duration deadAfter_;
    SilentHandler onSilent_;
    HostControl* head_ = nullptr;
    HostControl* tail_ = nullptr;
    std::size_t size_ = 0;
    bool armed_ = false;
    bool stopped_ = false;
    // Pending timer handlers hold a weak reference: they do nothing once the sweep is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace koravent::rendezvous
