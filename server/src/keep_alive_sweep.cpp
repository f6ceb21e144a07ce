/*
 * Hosts are kept in an intrusive doubly linked list, each with a due time one period ahead, and a
 * single timer is set to the head's due time. When it fires, each due host is taken off the front.
 * It is closed if nothing arrived from it within deadAfter; otherwise it is pinged and appended
 * again one period later. HostControl::close() calls remove(), so hosts leave at any time without
 * re-setting the timer.
 */
#include "keep_alive_sweep.h"

#include <algorithm>

namespace koravent::rendezvous {

// The period is capped at deadAfter, so 30 s and 10 s give 10 s, and a silent host is found within
// about two periods.
KeepAliveSweep::KeepAliveSweep(asio::io_context& io, std::chrono::milliseconds period,
                               std::chrono::milliseconds deadAfter)
    // At least a millisecond: a zero period would keep a sweep from ever finishing.
    : timer_(io), period_(std::max(std::min(period, deadAfter), std::chrono::milliseconds(1))),
      deadAfter_(deadAfter) {}

void KeepAliveSweep::add(HostControl& host) {
    if (stopped_ || host.inSweep) {
        return;
    }
    pushBack(host, Clock::now() + period_);
    arm();
}

void KeepAliveSweep::pushBack(HostControl& host, Clock::time_point due) {
    host.sweepDue = due;
    host.sweepPrev = tail_;
    host.sweepNext = nullptr;
    (tail_ ? tail_->sweepNext : head_) = &host;
    tail_ = &host;
    host.inSweep = true;
    ++size_;
}

void KeepAliveSweep::remove(HostControl& host) {
    if (!host.inSweep) {
        return;
    }
    (host.sweepPrev ? host.sweepPrev->sweepNext : head_) = host.sweepNext;
    (host.sweepNext ? host.sweepNext->sweepPrev : tail_) = host.sweepPrev;
    host.sweepPrev = nullptr;
    host.sweepNext = nullptr;
    host.inSweep = false;
    --size_;
}

void KeepAliveSweep::stop() {
    stopped_ = true;
    timer_.cancel();
    while (head_) {
        remove(*head_);
    }
}

void KeepAliveSweep::arm() {
    if (armed_ || stopped_ || !head_) {
        return;
    }
    // When the head leaves early the timer fires for nothing and is set again: cheaper than re-arming
    // on every removal.
    armed_ = true;
    timer_.expires_at(head_->sweepDue);
    // The weak reference is tested before `this` is touched, since the sweep may be gone by the
    // time the handler runs.
    timer_.async_wait([this, alive = std::weak_ptr<char>(alive_)](const asio::error_code& ec) {
        if (alive.expired()) {
            return;
        }
        armed_ = false;
        if (!ec) {
            sweep();
        }
        arm();
    });
}

void KeepAliveSweep::sweep() {
    const auto now = Clock::now();
    while (head_ && head_->sweepDue <= now && !stopped_) {
        // The shared_ptr keeps the host alive through close(), which drops it from the host
        // tables.
        const std::shared_ptr<HostControl> host = head_->shared_from_this();
        remove(*host);
        if (now - host->lastFrame > deadAfter_) {
            if (onSilent_) {
                onSilent_(*host);
            }
            host->close();
            continue;
        }
        const Message ping = Ping{};
        host->send(ping);
        // send() can close a host whose write queue is full, and a closed host is not appended
        // again.
        if (!host->isClosed()) {
            pushBack(*host, now + period_);
        }
    }
}

} // namespace koravent::rendezvous
