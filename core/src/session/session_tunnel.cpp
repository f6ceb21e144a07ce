// Port tunnel records of a session. The viewer's app opens connections and pumps bytes; the host's
// connections are made by the TunnelEndpoint. Each connection has its own credit window, so one slow
// connection never holds up another, and one that overruns the budget is closed alone.
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

namespace koravent::core::session {

using channel::ByteReader;
using channel::ByteWriter;
using channel::RecordType;

// Looks up the connection with operator[], so the first record for an id creates its entry.
// queuedBytes counts only payload bytes, for the credit window; tunnelOutBytes_ adds kItemOverhead
// per item, for the shared budget. nextTunnelLocked and dropTunnelLocked subtract exactly these
// amounts.
void SessionState::queueTunnelLocked(std::uint32_t connId, RecordType type, channel::Bytes payload) {
    auto& out = tunnelsOut_[connId];
    out.queuedBytes += payload.size();
    tunnelOutBytes_ += payload.size() + kItemOverhead;
    out.queue.push_back(OutItem{type, std::move(payload)});
}

// Removes the connection from this side's accounting. The subtractions clamp at zero, so the
// budget counter cannot wrap below zero. On the host the endpoint is always told to close,
// whatever tellApp says; on the viewer the app hears of it only when tellApp is set.
void SessionState::dropTunnelLocked(std::uint32_t connId, bool tellPeer, bool tellApp) {
    if (const auto it = tunnelsOut_.find(connId); it != tunnelsOut_.end()) {
        for (const auto& item : it->second.queue) {
            tunnelOutBytes_ -= std::min(tunnelOutBytes_, item.payload.size() + kItemOverhead);
        }
        tunnelsOut_.erase(it);
    }
    // Forgetting the unacknowledged count means no later TunnelAck is sent for this id.
    tunnelUnacked_.erase(connId);
    if (tellPeer) {
        // Goes through enqueueLocked rather than the per-connection queue, because the connection
        // entry was just erased.
        enqueueLocked(RecordType::TunnelClose, ByteWriter().u32(connId).take());
    }
    if (role_ == Role::Host) {
        releaseHostPendingLocked(connId);
        tunnelActions_.push_back(TunnelAction{TunnelAction::Kind::Close, connId, {}, 0, {}});
    } else if (tellApp) {
        tunnelsIn_.push_back(TunnelEvent{KORAVENT_TUNNEL_CLOSED, connId, {}});
    }
}

// Bytes handed to the endpoint but not yet written stay charged to incomingReliableBytes_; when
// the connection goes, that charge is returned in one step.
void SessionState::releaseHostPendingLocked(std::uint32_t connId) {
    if (const auto it = tunnelHostPending_.find(connId); it != tunnelHostPending_.end()) {
        incomingReliableBytes_ -= std::min(incomingReliableBytes_, it->second);
        tunnelHostPending_.erase(it);
    }
}

// Batches credit. For example, 100 KiB written and then 200 KiB makes 300 KiB, which is at least
// kCreditStep (256 KiB), so one ack for 300 KiB is queued. A smaller remainder is still sent when
// isDrained says nothing more is pending for the connection.
void SessionState::creditTunnelLocked(std::uint32_t connId, std::size_t bytes, bool isDrained) {
    auto& unacked = tunnelUnacked_[connId];
    unacked += bytes;
    if (unacked >= kCreditStep || (unacked > 0 && isDrained)) {
        enqueueLocked(RecordType::TunnelAck,
                      ByteWriter().u32(connId).u32(static_cast<std::uint32_t>(unacked)).take());
        unacked = 0;
    }
}

// ---- Viewer app ----

void SessionState::tunnelOpen(std::uint32_t connId, std::string_view host, std::uint16_t port) {
    // These checks need no shared state, so they run before the lock is taken. Host names with a
    // NUL or over kMaxTunnelHost are dropped silently.
    if (role_ != Role::Viewer || host.empty() || host.size() > channel::kMaxTunnelHost ||
        host.find('\0') != std::string_view::npos) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A reused id that is still in tunnelsOut_ (including one whose close is queued but not
        // yet sent) is ignored.
        if (status_ != KORAVENT_STATUS_CONNECTED || closing_ || tunnelsOut_.contains(connId)) {
            return;
        }
        // At the connection limit the peer is never asked; the app gets a closed event for the id
        // at once.
        if (tunnelsOut_.size() >= limits_.maxTunnelConnections) {
            tunnelsIn_.push_back(TunnelEvent{KORAVENT_TUNNEL_CLOSED, connId, {}});
            return;
        }
        // Wire layout: connection id, port widened to u32, then the host bytes with no terminator.
        auto payload =
            ByteWriter()
                .u32(connId)
                .u32(port)
                .bytes(channel::ByteView(reinterpret_cast<const std::uint8_t*>(host.data()), host.size()))
                .take();
        queueTunnelLocked(connId, RecordType::TunnelOpen, std::move(payload));
    }
    wake();
}

void SessionState::tunnelSend(std::uint32_t connId, const std::uint8_t* data, std::size_t length) {
    if (role_ != Role::Viewer || data == nullptr || length == 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = tunnelsOut_.find(connId);
        if (status_ != KORAVENT_STATUS_CONNECTED || closing_ || it == tunnelsOut_.end() ||
            it->second.isClosed) {
            return;
        }
        // Only the payload length is compared, not the per-record overhead. Over the budget, the
        // peer and the app both hear that this one connection closed, and the data is discarded.
        if (tunnelOutBytes_ + length > limits_.reliableBudgetBytes) {
            dropTunnelLocked(connId, true, true); // over the budget: this connection ends, not the session
        } else {
            // Splits the data into records of at most kMaxBulkData bytes, each prefixed with the
            // id. For example, a send of 2.5 times kMaxBulkData becomes three records, the last
            // one half full.
            for (std::size_t offset = 0; offset < length; offset += channel::kMaxBulkData) {
                const std::size_t piece = std::min(channel::kMaxBulkData, length - offset);
                channel::Bytes payload = ByteWriter().u32(connId).take();
                payload.insert(payload.end(), data + offset, data + offset + piece);
                queueTunnelLocked(connId, RecordType::TunnelData, std::move(payload));
            }
        }
    }
    wake();
}

void SessionState::tunnelClose(std::uint32_t connId) {
    if (role_ != Role::Viewer) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = tunnelsOut_.find(connId);
        if (it == tunnelsOut_.end() || it->second.isClosed) {
            return;
        }
        // Queued behind any data still waiting, so the peer receives all of it before the close.
        // The entry stays in tunnelsOut_ until nextTunnelLocked sends this record and erases it.
        queueTunnelLocked(connId, RecordType::TunnelClose, ByteWriter().u32(connId).take());
        it->second.isClosed = true;
        tunnelUnacked_.erase(connId);
    }
    wake();
}

std::int32_t SessionState::tunnelPoll(WTunnelEvent* event, std::uint8_t* buffer, std::size_t capacity) {
    bool needsWake = false;
    std::int32_t kind = KORAVENT_TUNNEL_NONE;
    {
        std::lock_guard lock(mutex_);
        // A null event is refused before the queue is touched, so nothing is lost.
        if (tunnelsIn_.empty() || event == nullptr) {
            return KORAVENT_TUNNEL_NONE;
        }
        TunnelEvent& item = tunnelsIn_.front();
        kind = static_cast<std::int32_t>(item.kind);
        event->kind = item.kind;
        event->connId = item.connId;
        if (item.kind == KORAVENT_TUNNEL_DATA) {
            // Returns NONE without consuming the data, although event already holds the kind and
            // id.
            if (buffer == nullptr || capacity == 0) {
                return KORAVENT_TUNNEL_NONE;
            }
            // Copies as much as fits, capped so the length fits the int32 field. A short buffer
            // leaves the rest for the next poll, and the event stays at the front.
            const std::size_t length =
                std::min({capacity, item.data.size() - item.offset, std::size_t{0x7fffffff}});
            std::memcpy(buffer, item.data.data() + item.offset, length);
            item.offset += length;
            event->length = static_cast<std::int32_t>(length);
            const std::uint32_t connId = item.connId;
            if (item.offset < item.data.size()) {
                return kind;
            }
            // The incoming charge is released only after the whole record is consumed.
            releaseIncomingLocked(item.data.size());
            tunnelsIn_.pop_front();
            // No credit is returned for a connection that is gone or closing.
            if (tunnelsOut_.contains(connId) && !tunnelsOut_[connId].isClosed) {
                // Drained means no other event for this id is still queued, so any remaining
                // credit is sent now rather than waiting for a full step.
                const bool isDrained = std::none_of(tunnelsIn_.begin(), tunnelsIn_.end(),
                                                    [&](const TunnelEvent& e) { return e.connId == connId; });
                const std::size_t before = control_.size();
                // Credit counts only data bytes, not the id header, matching what the sender's
                // window charged.
                creditTunnelLocked(connId, item.data.size() - channel::kIdHeader, isDrained);
                // A wake-up is needed only if an ack was actually queued.
                needsWake = control_.size() != before;
            }
        } else {
            tunnelsIn_.pop_front();
        }
    }
    if (needsWake) {
        wake();
    }
    return kind;
}

// ---- Host endpoint ----

void SessionState::setTunnelEndpoint(std::shared_ptr<TunnelEndpoint> endpoint) {
    std::lock_guard lock(mutex_);
    if (role_ == Role::Host) {
        tunnelEndpoint_ = std::move(endpoint);
    }
}

// Runs on the I/O thread with bytes the endpoint read from the target. A false return tells the
// endpoint to stop reading until a Resume action arrives.
bool SessionState::tunnelHostData(std::uint32_t connId, channel::Bytes data) {
    bool mayRead = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = tunnelsOut_.find(connId);
        if (status_ != KORAVENT_STATUS_CONNECTED || closing_ || it == tunnelsOut_.end() ||
            it->second.isClosed) {
            return false;
        }
        // Same splitting as tunnelSend, but with no budget check. The credit window below limits
        // how far the endpoint reads ahead instead.
        for (std::size_t offset = 0; offset < data.size(); offset += channel::kMaxBulkData) {
            const std::size_t piece = std::min(channel::kMaxBulkData, data.size() - offset);
            channel::Bytes payload = ByteWriter().u32(connId).take();
            payload.insert(payload.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                           data.begin() + static_cast<std::ptrdiff_t>(offset + piece));
            queueTunnelLocked(connId, RecordType::TunnelData, std::move(payload));
        }
        const auto& out = tunnelsOut_[connId];
        // Counts both queued and unacknowledged bytes, so reading pauses once the window is full
        // wherever the bytes sit.
        mayRead = out.queuedBytes + out.inFlight < limits_.tunnelWindowBytes;
    }
    wake();
    return mayRead;
}

void SessionState::tunnelHostClosed(std::uint32_t connId) {
    {
        std::lock_guard lock(mutex_);
        // Pending and credit state are cleared even when the connection is already gone from
        // tunnelsOut_.
        releaseHostPendingLocked(connId);
        tunnelUnacked_.erase(connId);
        const auto it = tunnelsOut_.find(connId);
        if (it == tunnelsOut_.end() || it->second.isClosed) {
            return;
        }
        // Behind the data already read from the target, so the viewer gets all of it first.
        queueTunnelLocked(connId, RecordType::TunnelClose, ByteWriter().u32(connId).take());
        it->second.isClosed = true;
    }
    wake();
}

void SessionState::tunnelHostWritten(std::uint32_t connId, std::size_t bytes) {
    bool needsWake = false;
    {
        std::lock_guard lock(mutex_);
        const auto pending = tunnelHostPending_.find(connId);
        if (pending == tunnelHostPending_.end()) {
            return;
        }
        // Both subtractions clamp at zero, so an over-reported byte count cannot wrap the
        // counters.
        pending->second -= std::min(pending->second, bytes);
        incomingReliableBytes_ -= std::min(incomingReliableBytes_, bytes);
        const std::size_t before = control_.size();
        // The ack goes out early once the endpoint has written everything it was given.
        creditTunnelLocked(connId, bytes, pending->second == 0);
        needsWake = control_.size() != before;
    }
    if (needsWake) {
        wake();
    }
}

// Endpoint calls are made outside the lock, because the endpoint may call back into tunnelHostData
// and the other methods that take mutex_. The swap empties tunnelActions_ under the lock.
void SessionState::runTunnelActions() {
    std::vector<TunnelAction> actions;
    std::shared_ptr<TunnelEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        if (tunnelActions_.empty()) {
            return;
        }
        actions.swap(tunnelActions_);
        endpoint = tunnelEndpoint_;
    }
    // Without an endpoint, the taken actions are discarded.
    if (!endpoint) {
        return;
    }
    for (auto& action : actions) {
        switch (action.kind) {
        case TunnelAction::Kind::Open:
            endpoint->open(action.connId, action.host, action.port);
            break;
        case TunnelAction::Kind::Write:
            endpoint->write(action.connId, std::move(action.data));
            break;
        case TunnelAction::Kind::Close:
            endpoint->close(action.connId);
            break;
        case TunnelAction::Kind::Resume:
            endpoint->resume(action.connId);
            break;
        }
    }
}

// ---- Records from the peer ----

bool SessionState::applyTunnelRecordLocked(channel::Record& record) {
    ByteReader in(record.payload);
    // A payload too short for an id reads as id 0 instead of failing.
    const std::uint32_t connId = in.u32().value_or(0);
    const auto it = tunnelsOut_.find(connId);
    const bool isLive = it != tunnelsOut_.end() && !it->second.isClosed;
    switch (record.type) {
    case RecordType::TunnelOpen: {
        const std::uint32_t port = in.u32().value_or(0);
        const auto host = in.rest();
        // Opens reaching a viewer, or opens for an id already in use, are ignored rather than
        // treated as a protocol error.
        if (role_ != Role::Host || it != tunnelsOut_.end()) {
            return true;
        }
        // A refusal replies with a close and creates no entry. The port is read as u32, so values
        // above 65535 must be rejected here.
        if (!tunnelEndpoint_ || port == 0 || port > 0xffff ||
            tunnelsOut_.size() >= limits_.maxTunnelConnections || !isCleanTextPayload(host)) {
            enqueueLocked(RecordType::TunnelClose, ByteWriter().u32(connId).take());
            return true;
        }
        // operator[] creates an empty entry, which marks the id as live for later data and acks.
        tunnelsOut_[connId];
        tunnelHostPending_[connId] = 0;
        tunnelActions_.push_back(TunnelAction{TunnelAction::Kind::Open,
                                              connId,
                                              std::string(host.begin(), host.end()),
                                              static_cast<std::uint16_t>(port),
                                              {}});
        return true;
    }
    case RecordType::TunnelData: {
        if (!isLive || record.payload.size() == channel::kIdHeader) {
            return true; // data for a closed or unknown id is ignored
        }
        const std::size_t bytes = record.payload.size() - channel::kIdHeader;
        // The host charges only data bytes, which tunnelHostWritten later releases byte for byte.
        // The viewer charges the whole record plus overhead, because the full payload sits in
        // tunnelsIn_.
        const std::size_t charge = role_ == Role::Host ? bytes : record.payload.size() + kItemOverhead;
        incomingReliableBytes_ += charge;
        if (controlBytes_ + incomingReliableBytes_ > limits_.reliableBudgetBytes) {
            // The charge is taken back before dropping the connection, so the budget counter holds
            // only data that is actually held.
            incomingReliableBytes_ -= charge; // a peer ignoring our credit loses this connection
            dropTunnelLocked(connId, true, true);
            return true;
        }
        if (role_ == Role::Host) {
            tunnelHostPending_[connId] += bytes;
            // Strips the id header, so the endpoint receives only target bytes.
            record.payload.erase(record.payload.begin(), record.payload.begin() + channel::kIdHeader);
            tunnelActions_.push_back(
                TunnelAction{TunnelAction::Kind::Write, connId, {}, 0, std::move(record.payload)});
        } else {
            tunnelsIn_.push_back(TunnelEvent{KORAVENT_TUNNEL_DATA, connId, std::move(record.payload)});
        }
        return true;
    }
    case RecordType::TunnelClose:
        // Tests only that the entry exists, not that it is live, so a peer close also ends a
        // connection whose own close is still queued. The peer is not told, because it closed
        // first.
        if (it != tunnelsOut_.end()) {
            dropTunnelLocked(connId, false, true);
        }
        return true;
    case RecordType::TunnelAck: {
        const std::uint32_t bytes = in.u32().value_or(0);
        if (isLive) {
            // Clamps at zero, so an oversized ack cannot wrap inFlight.
            it->second.inFlight -= std::min<std::size_t>(it->second.inFlight, bytes);
            if (role_ == Role::Host) {
                // Each ack lets the endpoint resume reading, which undoes an earlier false from
                // tunnelHostData.
                tunnelActions_.push_back(TunnelAction{TunnelAction::Kind::Resume, connId, {}, 0, {}});
            }
        }
        return true;
    }
    default:
        // Any other record type reaching here returns false, which ends the session.
        return false;
    }
}

std::optional<OutgoingFragment> SessionState::nextTunnelLocked() {
    if (tunnelsOut_.empty()) {
        return std::nullopt;
    }
    // Round robin from the connection after the last one served.
    auto it = tunnelsOut_.upper_bound(tunnelCursor_);
    for (std::size_t visited = 0; visited < tunnelsOut_.size(); ++visited, ++it) {
        if (it == tunnelsOut_.end()) {
            it = tunnelsOut_.begin();
        }
        TunnelOut& out = it->second;
        if (out.queue.empty()) {
            continue;
        }
        OutItem& item = out.queue.front();
        const std::size_t data =
            item.type == RecordType::TunnelData ? item.payload.size() - channel::kIdHeader : 0;
        // Only data counts against the window; open and close records always pass. For example,
        // with inFlight 10 KiB below the window and a front record carrying more than 10 KiB, this
        // connection is skipped until an ack arrives, while the others still send.
        if (data > 0 && out.inFlight + data > limits_.tunnelWindowBytes) {
            continue;
        }
        out.inFlight += data;
        out.queuedBytes -= std::min(out.queuedBytes, item.payload.size());
        tunnelOutBytes_ -= std::min(tunnelOutBytes_, item.payload.size() + kItemOverhead);
        // hasMore is false, so each tunnel record goes out as one whole fragment.
        OutgoingFragment fragment{item.type, false, std::move(item.payload)};
        out.queue.pop_front();
        tunnelCursor_ = it->first;
        // After its close is sent, the entry is erased, so any later record for that id counts as
        // unknown and is ignored.
        if (fragment.type == RecordType::TunnelClose) {
            tunnelUnacked_.erase(it->first);
            tunnelsOut_.erase(it);
        }
        return fragment;
    }
    return std::nullopt;
}

} // namespace koravent::core::session
