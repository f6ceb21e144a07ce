/*
 * SessionState is the mutex-guarded meeting point between the app's threads and the I/O thread.
 * App calls check role and gate, append outgoing items to the control, audio, video and bulk
 * queues, and wake the writer through the wakeup callback. The writer drains those queues with
 * nextFragment in that priority order, one fragment at a time. Incoming records land in queues
 * that the app drains with the poll and take functions, and each drain returns its charge to the
 * reliable budget that enqueueLocked checks. A host starts paused, so only admission records pass
 * until sendAuthResult grants, and beginClose queues a final Goodbye after which no fragment is
 * produced.
 */
#include "session/session_state.h"

#include "session/identity_proof.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace koravent::core::session {

using channel::ByteWriter;
using channel::RecordType;

// The host starts paused until it grants, and a viewer is never paused.
SessionState::SessionState(Role role, SessionLimits limits)
    : role_(role), limits_(limits), paused_(role == Role::Host) {}

// The callback is copied under the lock and run after it is released, so it may call back into the
// session.
void SessionState::wake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wakeup_;
    }
    if (wake) {
        wake();
    }
}

void SessionState::setWakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wake);
}

void SessionState::enqueueLocked(RecordType type, channel::Bytes payload) {
    // Nothing is queued after beginClose, which keeps Goodbye the last record.
    if (closing_) {
        return;
    }
    // Consecutive pointer moves coalesce to the latest one.
    if (type == RecordType::MouseMove && !control_.empty() && control_.back().type == RecordType::MouseMove &&
        control_.back().offset == 0) {
        // Only an item not yet partly sent is replaced, since a move with an offset above 0 must
        // keep its bytes. The byte count stays the same because both payloads are two f64 values.
        control_.back().payload = std::move(payload);
        return;
    }
    controlBytes_ += payload.size() + kItemOverhead;
    control_.push_back(OutItem{type, std::move(payload)});
    // Going over the budget flags the session but still queues the item.
    if (controlBytes_ + incomingReliableBytes_ > limits_.reliableBudgetBytes) {
        budgetExceeded_ = true;
    }
}

bool SessionState::queueControl(RecordType type, channel::Bytes payload) {
    {
        std::lock_guard lock(mutex_);
        // Only an ended session, with status above CONNECTED, refuses; items may queue while the
        // session is still connecting.
        if (status_ > KORAVENT_STATUS_CONNECTED || (role_ == Role::Host && !hostMaySendLocked(type))) {
            return false;
        }
        enqueueLocked(type, std::move(payload));
    }
    wake();
    return true;
}

bool SessionState::hostMaySendLocked(RecordType type) const {
    if (!paused_) {
        return hostMaySendSideLocked(type);
    }
    // Before the grant the viewer gets only what admission needs.
    return type == RecordType::IdentityProof || type == RecordType::AuthResult ||
           type == RecordType::MonitorCount || type == RecordType::KeepAlive || type == RecordType::Goodbye;
}

std::int32_t SessionState::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void SessionState::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    if (role_ == Role::Host) {
        paused_ = paused;
    }
}

// Returns 1 once a proof is queued, now or earlier, and 0 before the handshake has finished. The
// proof is bound to this session's handshake hash and to our own role.
std::int32_t SessionState::sendIdentityProof(const std::uint8_t* seed32) {
    {
        std::lock_guard lock(mutex_);
        if (proofSent_) {
            return 1; // the first proof is final; it has been sent
        }
        if (!hasHash_ || status_ != KORAVENT_STATUS_CONNECTED) {
            return 0;
        }
        const ProofRole sender = role_ == Role::Host ? ProofRole::Host : ProofRole::Viewer;
        enqueueLocked(RecordType::IdentityProof, makeIdentityProof(seed32, sender, handshakeHash_));
        proofSent_ = true;
    }
    wake();
    return 1;
}

// Returns the peer proof state, which is 0, 1 or -1, and copies the key only for 1.
std::int32_t SessionState::verifyPeerIdentity(std::uint8_t* outKey32) const {
    std::lock_guard lock(mutex_);
    if (peerProof_ == 1 && outKey32 != nullptr) {
        std::memcpy(outKey32, peerKey_.data(), peerKey_.size());
    }
    return peerProof_;
}

std::string SessionState::sas() const {
    std::lock_guard lock(mutex_);
    return sas_;
}

void SessionState::sendAuthRequest(std::string_view request) {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::AuthRequest, channel::Bytes(request.begin(), request.end()));
    }
}

// Requests leave in arrival order, each releasing its length plus the overhead.
std::optional<std::string> SessionState::takeAuthRequest() {
    std::lock_guard lock(mutex_);
    if (authRequests_.empty()) {
        return std::nullopt;
    }
    std::string request = std::move(authRequests_.front());
    authRequests_.pop_front();
    incomingReliableBytes_ -= std::min(incomingReliableBytes_, request.size() + kItemOverhead);
    return request;
}

// A refusal sends and stores zero permissions. A grant also unpauses, while a later refusal sets
// permissions to zero without pausing again.
void SessionState::sendAuthResult(bool granted, std::uint32_t perms) {
    if (role_ != Role::Host) {
        return;
    }
    const std::uint32_t granting = granted ? perms : 0;
    {
        std::lock_guard lock(mutex_);
        if (status_ != KORAVENT_STATUS_CONNECTED) {
            return; // there is no viewer to answer
        }
        enqueueLocked(RecordType::AuthResult, ByteWriter().u8(granted ? 1 : 0).u32(granting).take());
        perms_ = granting;
        if (granted) {
            paused_ = false;
        }
    }
    wake();
}

// *outPerms is written only when the result is a grant.
std::int32_t SessionState::pollAuthResult(std::uint32_t* outPerms) const {
    std::lock_guard lock(mutex_);
    if (authResult_ == 1 && outPerms != nullptr) {
        *outPerms = authPerms_;
    }
    return authResult_;
}

void SessionState::setPermissions(std::uint32_t perms) {
    std::lock_guard lock(mutex_);
    if (role_ == Role::Host) {
        perms_ = perms;
    }
}

// Text input has its own path through sendTextInput, and other kinds are ignored here.
void SessionState::sendInput(const InputEvent& event) {
    if (role_ != Role::Viewer) {
        return;
    }
    switch (event.kind) {
    case KORAVENT_INPUT_MOVE:
        queueControl(RecordType::MouseMove, ByteWriter().f64(event.x).f64(event.y).take());
        break;
    case KORAVENT_INPUT_BUTTON:
        queueControl(RecordType::MouseButton,
                     ByteWriter().u32(event.code).u8(event.down != 0 ? 1 : 0).take());
        break;
    case KORAVENT_INPUT_WHEEL:
        queueControl(RecordType::Scroll, ByteWriter().f64(event.x).f64(event.y).take());
        break;
    case KORAVENT_INPUT_KEY:
        queueControl(RecordType::Key, ByteWriter().u32(event.code).u8(event.down != 0 ? 1 : 0).take());
        break;
    default:
        break;
    }
}

void SessionState::sendTextInput(std::string_view text) {
    if (role_ == Role::Viewer && !text.empty() && text.size() <= channel::kMaxTextInput) {
        queueControl(RecordType::TextInput, channel::Bytes(text.begin(), text.end()));
    }
}

void SessionState::sendViewerCaps(std::uint32_t maxDimension, std::uint32_t maxBitrate) {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::ViewerCaps, ByteWriter().u32(maxDimension).u32(maxBitrate).take());
    }
}

void SessionState::sendSelectMonitor(std::uint32_t index) {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::SelectMonitor, ByteWriter().u32(index).take());
    }
}

void SessionState::sendReceiverRate(std::uint32_t kbps) {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::ReceiverRate, ByteWriter().u32(kbps).take());
    }
}

void SessionState::requestKeyframe() {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::KeyframeRequest, {});
    }
}

void SessionState::sendRemoteCommand(std::uint32_t command) {
    if (role_ == Role::Viewer) {
        queueControl(RecordType::RemoteCommand, ByteWriter().u32(command).take());
    }
}

std::int32_t SessionState::peekMonitorCount() const {
    std::lock_guard lock(mutex_);
    return monitorCount_;
}

std::int32_t SessionState::sendMonitorList(std::uint32_t monitorCount) {
    if (role_ != Role::Host) {
        return 0;
    }
    return queueControl(RecordType::MonitorCount, ByteWriter().u32(monitorCount).take()) ? 1 : 0;
}

// Bits per second over 8 give bytes per second, which are then scaled by the target count over
// 1000: 8,000,000 bit/s and a target count of 100 give 100,000 bytes. After a 160,000-byte key
// frame, the limit rises to 240,000.
std::size_t SessionState::videoBacklogLimitLocked() const {
    const std::uint64_t bitrate = capsBitrate_ != 0 ? capsBitrate_ : limits_.defaultBitrate;
    const auto target = static_cast<std::size_t>(bitrate / 8 * limits_.videoBacklogTarget.count() / 1000);
    // A key frame larger than the target must not lock the stream into key frames only.
    return std::max(target, lastKeyframeBytes_ + lastKeyframeBytes_ / 2);
}

// Returns 1 when the frame was queued and 0 when it was refused.
std::int32_t SessionState::pushFrame(const std::uint8_t* data, std::uint64_t length, bool isKeyframe) {
    if (role_ != Role::Host || data == nullptr || length == 0 || length > channel::kMaxVideoFrame) {
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        if (status_ != KORAVENT_STATUS_CONNECTED || paused_ || (perms_ & KORAVENT_PERM_VIEW) == 0 ||
            closing_) {
            return 0;
        }
        if (awaitingKeyframe_ && !isKeyframe) {
            return 0;
        }
        // A backlog over the limit rejects the frame and switches to key-frame mode. Deltas are
        // then refused until the encoder, told through takeKeyframeRequest, pushes a key frame.
        const std::size_t backlog = videoBytes_ + socketBacklog_;
        if (backlog > videoBacklogLimitLocked() || videoBytes_ + length > limits_.maxVideoBacklogBytes) {
            awaitingKeyframe_ = true;
            keyframeRequested_ = true;
            return 0;
        }
        channel::Bytes payload;
        payload.reserve(static_cast<std::size_t>(length) + 1);
        // One header byte carries the key-frame flag that applyFrameLocked reads from the low bit.
        payload.push_back(isKeyframe ? 1 : 0);
        payload.insert(payload.end(), data, data + length);
        if (isKeyframe) {
            awaitingKeyframe_ = false;
            // The recorded size includes the header byte, so the backlog limit leaves room for a
            // whole key frame with its header.
            lastKeyframeBytes_ = payload.size();
        }
        videoBytes_ += payload.size();
        lastVideoPush_ = Clock::now();
        video_.push_back(OutItem{RecordType::VideoFrame, std::move(payload)});
    }
    wake();
    return 1;
}

bool SessionState::peekViewerCaps(std::uint32_t* maxDimension, std::uint32_t* maxBitrate) const {
    std::lock_guard lock(mutex_);
    if (!hasCaps_ || maxDimension == nullptr || maxBitrate == nullptr) {
        return false;
    }
    *maxDimension = capsDimension_;
    *maxBitrate = capsBitrate_;
    return true;
}

bool SessionState::peekSelectedMonitor(std::uint32_t* index) const {
    std::lock_guard lock(mutex_);
    if (!hasSelectedMonitor_ || index == nullptr) {
        return false;
    }
    *index = selectedMonitor_;
    return true;
}

std::int32_t SessionState::peekReceiverRate() const {
    std::lock_guard lock(mutex_);
    return receiverRate_;
}

bool SessionState::takeKeyframeRequest() {
    std::lock_guard lock(mutex_);
    return std::exchange(keyframeRequested_, false);
}

// Each event releases only the item overhead; text bytes are released by takeInputText.
bool SessionState::pollInput(InputEvent* event) {
    std::lock_guard lock(mutex_);
    if (input_.empty() || event == nullptr) {
        return false;
    }
    *event = input_.front();
    input_.pop_front();
    incomingReliableBytes_ -= std::min(incomingReliableBytes_, kItemOverhead);
    return true;
}

std::optional<std::string> SessionState::takeInputText() {
    std::lock_guard lock(mutex_);
    if (inputText_.empty()) {
        return std::nullopt;
    }
    std::string text = std::move(inputText_.front());
    inputText_.pop_front();
    incomingReliableBytes_ -= std::min(incomingReliableBytes_, text.size() + kItemOverhead);
    return text;
}

// -1 means that no command is queued. Real commands are never negative, because they are clamped
// into int32 range on arrival.
std::int32_t SessionState::pollRemoteCommand() {
    std::lock_guard lock(mutex_);
    if (commands_.empty()) {
        return -1;
    }
    const std::int32_t command = commands_.front();
    commands_.pop_front();
    incomingReliableBytes_ -= std::min(incomingReliableBytes_, kItemOverhead);
    return command;
}

// Returns 0 when empty and the copied length on success. When the buffer is missing or too small,
// it returns minus the needed length and leaves the frame queued: a 5000-byte frame with capacity
// 4096 returns -5000.
std::int64_t SessionState::pollFrame(std::uint8_t* buffer, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) {
        return 0;
    }
    const Frame& frame = frames_.front();
    const std::size_t length = frame.payload.size() - channel::kVideoHeader;
    if (length > capacity || buffer == nullptr) {
        return -static_cast<std::int64_t>(length);
    }
    std::memcpy(buffer, frame.payload.data() + channel::kVideoHeader, length);
    frameBytes_ -= frame.payload.size();
    frames_.pop_front();
    return static_cast<std::int64_t>(length);
}

// An item leaves in pieces of at most kMaxFragmentPayload: if that were 16,384, a 40,000-byte
// payload would give 16,384, 16,384 and 7,232 bytes, with hasMore set on the first two. The
// counter loses each piece's bytes, and for control it also loses the item overhead at the end;
// video and audio are counted without overhead.
std::optional<OutgoingFragment> SessionState::takeFromLocked(std::deque<OutItem>& queue,
                                                             std::size_t& accounted, bool isControl) {
    OutItem& item = queue.front();
    const std::size_t chunk = std::min(channel::kMaxFragmentPayload, item.payload.size() - item.offset);
    OutgoingFragment fragment;
    fragment.type = item.type;
    const auto begin = item.payload.begin() + static_cast<std::ptrdiff_t>(item.offset);
    fragment.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(chunk));
    item.offset += chunk;
    fragment.hasMore = item.offset < item.payload.size();
    accounted -= std::min(accounted, chunk);
    if (!fragment.hasMore) {
        if (isControl) {
            accounted -= std::min(accounted, kItemOverhead);
        }
        // Set only when a Goodbye has gone out in full, after which nextFragment stops producing
        // fragments.
        goodbyeTaken_ = item.type == RecordType::Goodbye;
        queue.pop_front();
    }
    return fragment;
}

std::optional<OutgoingFragment> SessionState::nextFragment() {
    std::lock_guard lock(mutex_);
    if (goodbyeTaken_) {
        return std::nullopt;
    }
    // Control and input first, then audio, then video, then bulk.
    if (!control_.empty()) {
        return takeFromLocked(control_, controlBytes_, true);
    }
    if (!audio_.empty()) {
        // Audio keeps no byte counter, so a throwaway one is passed.
        std::size_t ignored = 0;
        return takeFromLocked(audio_, ignored, false);
    }
    if (!video_.empty()) {
        return takeFromLocked(video_, videoBytes_, false);
    }
    return nextBulkLocked();
}

// A second call does nothing. Goodbye is queued before closing_ is set, because enqueueLocked
// refuses everything afterwards. Queued bulk is never sent, since Goodbye in the control queue
// outranks it and ends fragment output.
void SessionState::beginClose() {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    // Droppable data is not flushed; a video record cut short is discarded by the peer.
    video_.clear();
    videoBytes_ = 0;
    audio_.clear();
    enqueueLocked(RecordType::Goodbye, {});
    closing_ = true;
}

// Once set, nothing here clears the flag.
bool SessionState::isBudgetExceeded() const {
    std::lock_guard lock(mutex_);
    return budgetExceeded_;
}

// A new socket measurement already includes the bulk sent so far, so the bulk tally restarts from
// zero.
void SessionState::setSocketBacklog(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    socketBacklog_ = bytes;
    bulkSinceBacklog_ = 0;
}

void SessionState::setReceiveBuffered(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    receiveBuffered_ = bytes;
}

// Adds every byte counter the session keeps, outgoing and incoming, together with what the receive
// side reported as buffered.
std::size_t SessionState::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return controlBytes_ + videoBytes_ + incomingReliableBytes_ + frameBytes_ + receiveBuffered_ +
           fileOutBytes_ + tunnelOutBytes_;
}

} // namespace koravent::core::session
