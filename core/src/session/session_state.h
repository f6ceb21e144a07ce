// What one session shares between the app's threads and the I/O thread: the status, proofs,
// admission gate, permissions, and the queues in both directions. Every member function locks the
// one mutex; none waits for the network and none calls out while holding the lock (the writer
// wake-up runs after the lock is released).
#pragma once

#include "channel/wire.h"
#include "koravent_ffi.h"
#include "noise/primitives.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace koravent::core::session {

enum class Role { Host, Viewer };
using Clock = std::chrono::steady_clock;

struct SessionLimits {
    // Reliable data queued in either direction beyond this ends the session.
    std::size_t reliableBudgetBytes = 16u * 1024u * 1024u;
    // Viewer frame queue.
    std::size_t maxQueuedFrames = 64;
    std::size_t maxQueuedFrameBytes = 24u * 1024u * 1024u;
    // Host video backlog: the absolute cap, and the share of the bitrate it may hold.
    std::size_t maxVideoBacklogBytes = 16u * 1024u * 1024u;
    std::chrono::milliseconds videoBacklogTarget{150};
    std::uint32_t defaultBitrate = 4'000'000;
};

struct OutgoingFragment {
    channel::RecordType type = channel::RecordType::Invalid;
    bool hasMore = false;
    channel::Bytes payload;
};

class SessionState {
public:
    explicit SessionState(Role role, SessionLimits limits = {});
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    Role role() const { return role_; }

    // ---- App side (any thread) ----
    std::int32_t status() const;
    void setPaused(bool paused);
    std::int32_t sendIdentityProof(const std::uint8_t* seed32);
    std::int32_t verifyPeerIdentity(std::uint8_t* outKey32) const;
    std::string sas() const;
    void sendAuthRequest(std::string_view request);
    std::optional<std::string> takeAuthRequest();
    void sendAuthResult(bool granted, std::uint32_t perms);
    std::int32_t pollAuthResult(std::uint32_t* outPerms) const;
    void setPermissions(std::uint32_t perms);
    void sendInput(const InputEvent& event);
    void sendTextInput(std::string_view text);
    void sendViewerCaps(std::uint32_t maxDimension, std::uint32_t maxBitrate);
    void sendSelectMonitor(std::uint32_t index);
    void sendReceiverRate(std::uint32_t kbps);
    void requestKeyframe();
    void sendRemoteCommand(std::uint32_t command);
    std::int32_t peekMonitorCount() const;
    std::uint32_t receivedKbps() const;
    std::int32_t pushFrame(const std::uint8_t* data, std::uint64_t length, bool isKeyframe);
    bool peekViewerCaps(std::uint32_t* maxDimension, std::uint32_t* maxBitrate) const;
    bool peekSelectedMonitor(std::uint32_t* index) const;
    std::int32_t sendMonitorList(std::uint32_t monitorCount);
    std::int32_t peekReceiverRate() const;
    bool takeKeyframeRequest();
    bool pollInput(InputEvent* event);
    std::optional<std::string> takeInputText();
    std::int32_t pollRemoteCommand();
    std::int64_t pollFrame(std::uint8_t* buffer, std::size_t capacity);

    // ---- I/O side (the I/O thread) ----
    void onConnected(const noise::Digest& handshakeHash);
    // false: the peer broke the protocol; the session ends with status 3.
    bool onRecord(channel::Record&& record);
    // First end wins: 3 failed, 4 closed.
    void onEnded(std::int32_t status);
    // Next fragment to send, control before video; nothing after the goodbye.
    std::optional<OutgoingFragment> nextFragment();
    // Drops droppable data and queues the goodbye behind the reliable data.
    void beginClose();
    bool isBudgetExceeded() const;
    void noteBytesReceived(std::size_t bytes);
    void setSocketBacklog(std::size_t bytes);
    // Bytes the channel holds for frames and records not yet complete.
    void setReceiveBuffered(std::size_t bytes);
    // Called after the app queued something; set and cleared by the connection.
    void setWakeup(std::function<void()> wake);

    // Bytes held in queues, for tests of the per-session bound.
    std::size_t queuedBytes() const;

private:
    struct OutItem {
        channel::RecordType type;
        channel::Bytes payload;
        std::size_t offset = 0;
    };
    struct Frame {
        channel::Bytes payload; // flag byte, then the access unit
        bool isKeyframe = false;
    };

    void enqueueLocked(channel::RecordType type, channel::Bytes payload);
    bool queueControl(channel::RecordType type, channel::Bytes payload);
    bool hostMaySendLocked(channel::RecordType type) const;
    bool hostAcceptsLocked(channel::RecordType type) const;
    bool applyRecordLocked(channel::Record& record);
    bool applyInputLocked(const channel::Record& record);
    bool applyFrameLocked(channel::Record& record);
    void pushInputLocked(const InputEvent& event);
    bool chargeIncomingLocked(std::size_t bytes);
    void rotateRateLocked(Clock::time_point now) const;
    std::size_t videoBacklogLimitLocked() const;
    void wake();

    const Role role_;
    const SessionLimits limits_;
    mutable std::mutex mutex_;
    std::function<void()> wakeup_;

    std::int32_t status_ = KORAVENT_STATUS_CONNECTING;
    bool hasHash_ = false;
    noise::Digest handshakeHash_{};
    std::string sas_;

    bool proofSent_ = false;
    std::int32_t peerProof_ = 0;
    std::array<std::uint8_t, 32> peerKey_{};

    bool paused_;
    std::uint32_t perms_ = 0;
    std::int32_t authResult_ = -1;
    std::uint32_t authPerms_ = 0;
    std::deque<std::string> authRequests_;

    std::deque<OutItem> control_;
    std::deque<OutItem> video_;
    std::size_t controlBytes_ = 0;
    std::size_t videoBytes_ = 0;
    std::size_t socketBacklog_ = 0;
    std::size_t receiveBuffered_ = 0;
    std::size_t lastKeyframeBytes_ = 0;
    bool awaitingKeyframe_ = false;
    bool closing_ = false;
    bool goodbyeTaken_ = false;
    bool budgetExceeded_ = false;

    std::size_t incomingReliableBytes_ = 0;
    std::deque<InputEvent> input_;
    std::deque<std::string> inputText_;
    std::deque<std::int32_t> commands_;
    bool hasCaps_ = false;
    std::uint32_t capsDimension_ = 0;
    std::uint32_t capsBitrate_ = 0;
    bool hasSelectedMonitor_ = false;
    std::uint32_t selectedMonitor_ = 0;
    std::int32_t receiverRate_ = -1;
    bool keyframeRequested_ = false;
    std::int32_t monitorCount_ = 0;

    std::deque<Frame> frames_;
    std::size_t frameBytes_ = 0;
    bool viewerAwaitingKeyframe_ = false;

    static constexpr std::size_t kRateBuckets = 20; // 100 ms each: two seconds
    mutable std::array<std::uint64_t, kRateBuckets> rateBuckets_{};
    mutable Clock::time_point rateBucketStart_{};
    mutable std::size_t rateBucketIndex_ = 0;
};

// Accounting weight of one queued item beyond its bytes, so floods of tiny items stay bounded too.
constexpr std::size_t kItemOverhead = 64;

} // namespace koravent::core::session
