// The I/O thread's side of SessionState: what arrives from the peer, through the admission gate.
#include "session/identity_proof.h"
#include "session/session_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace koravent::core::session {

using channel::ByteReader;
using channel::RecordType;

namespace {
// Accepts only the UTF-8 lead and continuation structure with no zero byte, and an empty view
// passes. Lead bytes 0x80–0xC1 and 0xF5–0xFF are rejected outright.
bool isCleanText(channel::ByteView bytes) {
    // UTF-8 without NUL: the text is handed on as a C string.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        if (lead == 0) {
            return false;
        } else if (lead < 0x80) {
            extra = 0;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3;
        } else {
            return false;
        }
        // A sequence cut off by the end of the view fails. For the two bytes C3 A9, i=0 and
        // extra=1 give 1 < 2 and pass, while a lone C3 gives 1 >= 1 and fails.
        if (extra > 0 && i + extra >= bytes.size()) {
            return false;
        }
        // Each continuation byte must have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, so it passes.
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

// Gives the other session translation unit the same check as the file-local isCleanText.
bool isCleanTextPayload(channel::ByteView bytes) {
    return isCleanText(bytes);
}

namespace {
// Wire values above INT32_MAX saturate instead of wrapping negative: 0xFFFFFFFF becomes
// 2147483647, while 5 stays 5.
std::int32_t clampToInt32(std::uint32_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}
} // namespace

// Only a session still connecting moves to connected, and a later call leaves everything as it
// was. The SAS is derived from the same handshake hash that identity proofs are bound to. The wake
// goes out after the lock is released.
void SessionState::onConnected(const noise::Digest& handshakeHash) {
    {
        std::lock_guard lock(mutex_);
        if (status_ != KORAVENT_STATUS_CONNECTING) {
            return;
        }
        handshakeHash_ = handshakeHash;
        hasHash_ = true;
        sas_ = shortAuthenticationString(handshakeHash);
        status_ = KORAVENT_STATUS_CONNECTED;
    }
    wake();
}

// Statuses above CONNECTED mark an ended session, so only the first end status sticks. Clearing
// wakeup_ stops further writer wakes, and dropping the queued tunnel actions keeps them from
// reaching an endpoint that is shutting down. The endpoint is taken out under the lock but shut
// down after it, since it must never be called with the session lock held.
void SessionState::onEnded(std::int32_t status) {
    std::shared_ptr<TunnelEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        if (status_ <= KORAVENT_STATUS_CONNECTED) {
            status_ = status;
        }
        wakeup_ = nullptr;
        endpoint = std::move(tunnelEndpoint_);
        tunnelActions_.clear();
    }
    if (endpoint) {
        endpoint->shutdown(); // every tunnel connection ends with the session
    }
}

// The admission records pass even while paused, so a host that has not granted yet can still check
// identity, read the request and learn the viewer's caps. Everything else needs the grant and then
// the matching permission bit. Types not listed here fall to the side-channel table, which drops
// anything it does not name.
bool SessionState::hostAcceptsLocked(RecordType type) const {
    switch (type) {
    case RecordType::IdentityProof:
    case RecordType::AuthRequest:
    case RecordType::ViewerCaps:
        return true;
    default:
        break;
    }
    if (paused_) {
        return false;
    }
    switch (type) {
    case RecordType::MouseMove:
    case RecordType::MouseButton:
    case RecordType::Scroll:
    case RecordType::Key:
    case RecordType::TextInput:
        return (perms_ & KORAVENT_PERM_CONTROL) != 0;
    case RecordType::RemoteCommand:
        return (perms_ & KORAVENT_PERM_COMMANDS) != 0;
    case RecordType::SelectMonitor:
    case RecordType::ReceiverRate:
    case RecordType::KeyframeRequest:
        return (perms_ & KORAVENT_PERM_VIEW) != 0;
    default:
        return hostAcceptsSideLocked(type);
    }
}

// Each received item costs its bytes plus kItemOverhead, and the matching poll or take function
// releases the same amount. A false return means that outgoing control plus unconsumed incoming
// data exceed the reliable budget, and it travels up as onRecord's result.
bool SessionState::chargeIncomingLocked(std::size_t bytes) {
    incomingReliableBytes_ += bytes + kItemOverhead;
    return controlBytes_ + incomingReliableBytes_ <= limits_.reliableBudgetBytes;
}

bool SessionState::onRecord(channel::Record&& record) {
    bool isOk = true;
    bool needsWake = false;
    {
        std::lock_guard lock(mutex_);
        if (!hasHash_ || status_ != KORAVENT_STATUS_CONNECTED) {
            return true; // the session already ended; late records are ignored
        }
        // Only the host filters incoming types. A viewer applies everything and relies on the
        // checks inside the apply functions, where frames and side records wait for the grant.
        if (role_ == Role::Host && !hostAcceptsLocked(record.type)) {
            // Outside the gate or the granted permissions: dropped. A tunnel open is refused openly,
            // so the viewer's app closes its local connection at once.
            if (record.type == RecordType::TunnelOpen && !paused_) {
                // The refusal echoes the first kIdHeader bytes of the open, which are its
                // connection id. While paused, nothing but admission records may reach the viewer,
                // so no refusal is sent then.
                enqueueLocked(
                    RecordType::TunnelClose,
                    channel::Bytes(record.payload.begin(), record.payload.begin() + channel::kIdHeader));
                needsWake = true;
            }
        } else {
            // The queue sizes taken before applying tell whether the record queued a reply or
            // released bulk, and so whether the writer needs a wake.
            const std::size_t controlBefore = control_.size();
            const std::size_t bulkBefore = filesOut_.size() + tunnelsOut_.size();
            isOk = applyRecordLocked(record);
            // Credit coming back may unblock bulk, which the writer must then pick up.
            needsWake = control_.size() != controlBefore ||
                        filesOut_.size() + tunnelsOut_.size() != bulkBefore ||
                        record.type == RecordType::FileAck || record.type == RecordType::TunnelAck;
        }
    }
    // Tunnel actions queued while applying run here, outside the lock, because the tunnel endpoint
    // must not be called under it.
    runTunnelActions();
    if (needsWake) {
        wake();
    }
    return isOk;
}

// Returns false only for a protocol breach or an exhausted budget. Short payloads mostly read as
// zero through value_or and are still applied.
bool SessionState::applyRecordLocked(channel::Record& record) {
    ByteReader in(record.payload);
    switch (record.type) {
    case RecordType::IdentityProof: {
        // peerProof_ is 0 until a proof arrives, then 1 when it verified and -1 when it did not. A
        // second proof is a breach whatever the first one's outcome.
        if (peerProof_ != 0) {
            return false; // the first proof is final
        }
        // The proof is checked for the peer's role, the opposite of ours, against this session's
        // handshake hash.
        const ProofRole sender = role_ == Role::Host ? ProofRole::Viewer : ProofRole::Host;
        const auto key = checkIdentityProof(record.payload, sender, handshakeHash_);
        peerProof_ = key ? 1 : -1;
        if (key) {
            peerKey_ = *key;
        }
        return true;
    }
    case RecordType::AuthRequest:
        // Text that is not clean is dropped without ending the session.
        if (isCleanText(record.payload)) {
            authRequests_.emplace_back(record.payload.begin(), record.payload.end());
            return chargeIncomingLocked(record.payload.size());
        }
        return true;
    case RecordType::AuthResult: {
        // Only a granted byte of exactly 1 counts. The permissions of a refusal, or of a payload
        // too short to hold them, read as zero.
        const auto granted = in.u8();
        const auto perms = in.u32();
        authResult_ = granted == 1 ? 1 : 0;
        authPerms_ = authResult_ == 1 ? perms.value_or(0) : 0;
        return true;
    }
    case RecordType::MonitorCount:
        // A host never gets here, because its gate does not name MonitorCount. The viewer stores
        // the count clamped into int32 range.
        monitorCount_ = clampToInt32(in.u32().value_or(0));
        return true;
    case RecordType::ViewerCaps:
        // Missing fields read as zero, and a zero bitrate makes videoBacklogLimitLocked fall back
        // to the default bitrate.
        capsDimension_ = in.u32().value_or(0);
        capsBitrate_ = in.u32().value_or(0);
        hasCaps_ = true;
        return true;
    case RecordType::SelectMonitor:
        selectedMonitor_ = in.u32().value_or(0);
        hasSelectedMonitor_ = true;
        // The serial grows on every selection, including a repeat of the same index, so the host
        // can tell a new request from an old one through selectedMonitorSerial.
        ++selectedMonitorSerial_;
        return true;
    case RecordType::ReceiverRate:
        receiverRate_ = clampToInt32(in.u32().value_or(0));
        return true;
    case RecordType::KeyframeRequest:
        // The host's frame source picks this up through takeKeyframeRequest, which also clears it.
        keyframeRequested_ = true;
        return true;
    case RecordType::RemoteCommand: {
        // Only the item overhead is charged, and pollRemoteCommand releases it.
        commands_.push_back(clampToInt32(in.u32().value_or(0)));
        return chargeIncomingLocked(0);
    }
    case RecordType::VideoFrame:
        return applyFrameLocked(record);
    case RecordType::MouseMove:
    case RecordType::MouseButton:
    case RecordType::Scroll:
    case RecordType::Key:
    case RecordType::TextInput:
        return applyInputLocked(record);
    default:
        return applySideRecordLocked(record);
    }
}

void SessionState::pushInputLocked(const InputEvent& event) {
    // Only a move that follows a move is merged, which keeps moves in order with clicks: move,
    // move, click, move queues as three events, with the first two merged into the later position.
    if (event.kind == KORAVENT_INPUT_MOVE && !input_.empty() && input_.back().kind == KORAVENT_INPUT_MOVE) {
        input_.back() = event;
        return;
    }
    input_.push_back(event);
}

bool SessionState::applyInputLocked(const channel::Record& record) {
    ByteReader in(record.payload);
    InputEvent event{};
    switch (record.type) {
    case RecordType::MouseMove:
    case RecordType::Scroll:
        event.kind = record.type == RecordType::MouseMove ? KORAVENT_INPUT_MOVE : KORAVENT_INPUT_WHEEL;
        event.x = in.f64().value_or(0.0);
        event.y = in.f64().value_or(0.0);
        // NaN or infinite coordinates are dropped silently rather than handed to the app.
        if (!std::isfinite(event.x) || !std::isfinite(event.y)) {
            return true;
        }
        break;
    case RecordType::MouseButton:
    case RecordType::Key:
        event.kind = record.type == RecordType::Key ? KORAVENT_INPUT_KEY : KORAVENT_INPUT_BUTTON;
        event.code = in.u32().value_or(0);
        event.down = in.u8().value_or(0) != 0 ? 1 : 0;
        break;
    case RecordType::TextInput:
        // Empty or malformed text is ignored. Accepted text goes to inputText_ for takeInputText,
        // while the queued event carries only its kind.
        if (record.payload.empty() || !isCleanText(record.payload)) {
            return true;
        }
        event.kind = KORAVENT_INPUT_TEXT;
        inputText_.emplace_back(record.payload.begin(), record.payload.end());
        // The text is charged with its length here, and the event is charged once more below with
        // the bare overhead.
        if (!chargeIncomingLocked(record.payload.size())) {
            return false;
        }
        break;
    default:
        return false;
    }
    pushInputLocked(event);
    return chargeIncomingLocked(0);
}

bool SessionState::applyFrameLocked(channel::Record& record) {
    if (role_ != Role::Viewer || authResult_ != 1) {
        return true; // never shown before the grant
    }
    // The first payload byte is the frame header that pushFrame writes, and its low bit marks a
    // key frame.
    const bool isKeyframe = (record.payload[0] & 1) != 0;
    if (frameSink_) {
        // The recording sees every access unit, also those the app's queue drops.
        frameSink_->onFrame(channel::ByteView(record.payload).subspan(channel::kVideoHeader), isKeyframe,
                            Clock::now());
    }
    bool dropped = false;
    // Oldest frames go first until both the count limit and the byte limit leave room for the new
    // one. An empty queue always takes the frame, however large. With a limit of 3 frames and a
    // queue K P P, a new P drops K; the trim below then drops both P, the queue is empty, one
    // KeyframeRequest goes out, and the new P is itself discarded while awaiting.
    while (!frames_.empty() && (frames_.size() + 1 > limits_.maxQueuedFrames ||
                                frameBytes_ + record.payload.size() > limits_.maxQueuedFrameBytes)) {
        frameBytes_ -= frames_.front().payload.size();
        frames_.pop_front();
        dropped = true;
    }
    if (dropped) {
        // What follows a dropped frame cannot be decoded before the next key frame.
        while (!frames_.empty() && !frames_.front().isKeyframe) {
            frameBytes_ -= frames_.front().payload.size();
            frames_.pop_front();
        }
        // The flag keeps the request to one per gap, however many frames are dropped before a key
        // frame arrives.
        if (frames_.empty() && !viewerAwaitingKeyframe_) {
            viewerAwaitingKeyframe_ = true;
            enqueueLocked(RecordType::KeyframeRequest, {});
        }
    }
    if (viewerAwaitingKeyframe_ && !isKeyframe) {
        return true;
    }
    if (isKeyframe) {
        viewerAwaitingKeyframe_ = false;
    }
    frameBytes_ += record.payload.size();
    frames_.push_back(Frame{std::move(record.payload), isKeyframe});
    return true;
}

// The window is a ring of kRateBuckets slots of 100 ms, and each slot is zeroed as the index moves
// onto it. After 250 ms of quiet, the start advances 200 ms and two slots are cleared.
void SessionState::rotateRateLocked(Clock::time_point now) const {
    constexpr auto kBucket = std::chrono::milliseconds(100);
    // The first call only starts the clock.
    if (rateBucketStart_ == Clock::time_point{}) {
        rateBucketStart_ = now;
        return;
    }
    std::size_t steps = 0;
    // The step cap bounds the loop after a long idle: once every slot has been zeroed there is
    // nothing left to clear.
    while (now - rateBucketStart_ >= kBucket && steps <= kRateBuckets) {
        rateBucketStart_ += kBucket;
        rateBucketIndex_ = (rateBucketIndex_ + 1) % kRateBuckets;
        rateBuckets_[rateBucketIndex_] = 0;
        ++steps;
    }
    if (now - rateBucketStart_ >= kBucket) {
        rateBucketStart_ = now; // idle for longer than the window
    }
}

void SessionState::noteBytesReceived(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    rotateRateLocked(Clock::now());
    rateBuckets_[rateBucketIndex_] += bytes;
}

std::uint32_t SessionState::receivedKbps() const {
    std::lock_guard lock(mutex_);
    rotateRateLocked(Clock::now());
    // Sums every slot after rotating, so slots older than the window count as zero. For example,
    // 500,000 bytes in the window give 500000 × 8 / 2 / 1000 = 2000 kbit/s, and results are capped
    // at the uint32 maximum.
    std::uint64_t total = 0;
    for (const auto bytes : rateBuckets_) {
        total += bytes;
    }
    // Bits over the two-second window, in kbit/s.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total * 8 / 2 / 1000, 0xffffffffULL));
}

} // namespace koravent::core::session
