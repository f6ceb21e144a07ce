// What one session shares between the app's threads and the I/O thread: the status, proofs,
// admission gate, permissions, and the queues in both directions. Every member function locks the
// one mutex; none waits for the network and none calls out while holding the lock (the writer
// wake-up runs after the lock is released).
#pragma once

#include "channel/wire.h"
#include "koravent_ffi.h"
#include "noise/primitives.h"
#include "session/session_hooks.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Bulk credit: unacknowledged file bytes per direction, tunnel bytes per connection.
    std::size_t fileWindowBytes = 4u * 1024u * 1024u;
    std::size_t tunnelWindowBytes = 2u * 1024u * 1024u;
    // What this side's own app may queue for sending in files. The app has no back-pressure signal and
    // holds the whole file anyway, so this is larger than the budget for what a peer can make us hold.
    std::size_t maxOutgoingFileBytes = 256u * 1024u * 1024u;
    std::size_t maxTunnelConnections = 256;
    std::size_t maxQueuedAudioPackets = 50;
};

struct OutgoingFragment {
    channel::RecordType type = channel::RecordType::Invalid;
    bool hasMore = false;
    channel::Bytes payload;
};

class SessionState : public std::enable_shared_from_this<SessionState> {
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

    // ---- Side channels, app side (session_side.cpp, session_tunnel.cpp) ----
    void sendClipboard(std::string_view text);
    std::optional<std::string> pollClipboard();
    // Host: the latest text; older ones are gone.
    std::optional<std::string> takeLatestClipboard();
    void sendChat(std::string_view text);
    std::optional<std::string> pollChat();
    void sendFileOffer(std::uint32_t id, std::string_view name, std::uint64_t size);
    void sendFileChunk(std::uint32_t id, const std::uint8_t* data, std::size_t length);
    void sendFileEnd(std::uint32_t id);
    std::int32_t pollFile(WFileEvent* event, std::uint8_t* buffer, std::size_t capacity);
    std::optional<std::string> takeFileName();
    void tunnelOpen(std::uint32_t connId, std::string_view host, std::uint16_t port);
    void tunnelSend(std::uint32_t connId, const std::uint8_t* data, std::size_t length);
    void tunnelClose(std::uint32_t connId);
    std::int32_t tunnelPoll(WTunnelEvent* event, std::uint8_t* buffer, std::size_t capacity);
    // Host: one encoded audio packet; false when audio may not flow now.
    bool sendAudioPacket(channel::Bytes packet);
    bool mayHostSendAudio() const;
    // Viewer: oldest received audio packet.
    std::optional<channel::Bytes> takeAudioPacket();
    // Viewer: a recorder (or nothing); returns the one it replaces.
    std::shared_ptr<FrameSink> exchangeFrameSink(std::shared_ptr<FrameSink> sink);
    // Host: where tunnel connections are made; set once before the session starts.
    void setTunnelEndpoint(std::shared_ptr<TunnelEndpoint> endpoint);

    // ---- Host tunnel endpoint, I/O thread ----
    // Data read from the target; false: stop reading until resume().
    bool tunnelHostData(std::uint32_t connId, channel::Bytes data);
    void tunnelHostClosed(std::uint32_t connId);
    void tunnelHostWritten(std::uint32_t connId, std::size_t bytes);

    // ---- Multi-viewer host ----
    bool isGranted() const;
    // Drops video until the next key frame and asks the encoder for one.
    void expectKeyframe();
    // Each selection counts, so "latest across viewers" can be told apart from "unchanged".
    std::uint64_t selectedMonitorSerial() const;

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
    std::optional<OutgoingFragment> takeFromLocked(std::deque<OutItem>& queue, std::size_t& accounted,
                                                   bool isControl);
    std::optional<OutgoingFragment> nextBulkLocked();
    std::optional<OutgoingFragment> nextFileLocked();
    std::optional<OutgoingFragment> nextTunnelLocked();
    bool isBulkAllowedLocked() const;
    bool queueFileRecord(channel::RecordType type, channel::Bytes payload, std::size_t dataBytes);
    bool hostMaySendSideLocked(channel::RecordType type) const;
    bool hostAcceptsSideLocked(channel::RecordType type) const;
    // Side-channel records; false ends the session. Tunnel work for the endpoint is collected in
    // tunnelActions_ and run after the lock is released.
    bool applySideRecordLocked(channel::Record& record);
    bool applyFileRecordLocked(channel::Record& record);
    bool applyTunnelRecordLocked(channel::Record& record);
    void dropTunnelLocked(std::uint32_t connId, bool tellPeer, bool tellApp);
    void queueTunnelLocked(std::uint32_t connId, channel::RecordType type, channel::Bytes payload);
    void creditTunnelLocked(std::uint32_t connId, std::size_t bytes, bool isDrained);
    void runTunnelActions();
    void releaseHostPendingLocked(std::uint32_t connId);
    void releaseIncomingLocked(std::size_t bytes);
    std::optional<std::string> popOldestTextLocked(std::deque<std::string>& queue);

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

    // Side channels.
    std::deque<std::string> clipboardIn_;
    std::deque<std::string> chatIn_;
    std::deque<OutItem> audio_;
    std::deque<channel::Bytes> audioIn_;
    std::shared_ptr<FrameSink> frameSink_;
    Clock::time_point lastVideoPush_{};
    std::size_t bulkSinceBacklog_ = 0;
    bool isFileTurn_ = true;
    std::uint64_t selectedMonitorSerial_ = 0;

    struct FileEvent {
        std::uint32_t kind = 0;
        std::uint32_t id = 0;
        std::uint64_t size = 0;
        std::string name;
        channel::Bytes data; // chunk: the id header, then the bytes
        std::size_t offset = channel::kIdHeader;
    };
    std::deque<OutItem> filesOut_;
    std::size_t fileOutBytes_ = 0;
    std::size_t fileInFlight_ = 0;
    std::deque<FileEvent> filesIn_;
    std::size_t fileUnacked_ = 0;
    std::optional<std::string> lastOfferName_;

    struct TunnelOut {
        std::deque<OutItem> queue;
        std::size_t queuedBytes = 0;
        std::size_t inFlight = 0;
        bool isClosed = false; // the close is queued; nothing more is accepted for it
    };
    struct TunnelEvent {
        std::uint32_t kind = 0;
        std::uint32_t connId = 0;
        channel::Bytes data; // data: the id header, then the bytes
        std::size_t offset = channel::kIdHeader;
    };
    struct TunnelAction {
        enum class Kind { Open, Write, Close, Resume } kind;
        std::uint32_t connId;
        std::string host;
        std::uint16_t port = 0;
        channel::Bytes data;
    };
    std::map<std::uint32_t, TunnelOut> tunnelsOut_;
    std::uint32_t tunnelCursor_ = 0;
    std::size_t tunnelOutBytes_ = 0;
    std::deque<TunnelEvent> tunnelsIn_;
    std::map<std::uint32_t, std::size_t> tunnelUnacked_;
    std::map<std::uint32_t, std::size_t> tunnelHostPending_; // host: bytes given to the endpoint
    std::shared_ptr<TunnelEndpoint> tunnelEndpoint_;
    std::vector<TunnelAction> tunnelActions_;

    static constexpr std::size_t kRateBuckets = 20; // 100 ms each: two seconds
    mutable std::array<std::uint64_t, kRateBuckets> rateBuckets_{};
    mutable Clock::time_point rateBucketStart_{};
    mutable std::size_t rateBucketIndex_ = 0;
};

// UTF-8 without NUL, so it can be handed on as a C string.
bool isCleanTextPayload(channel::ByteView bytes);

// Bulk credit goes back to the sender in steps of this size, or at once when a queue drains.
constexpr std::size_t kCreditStep = 256 * 1024;

// Accounting weight of one queued item beyond its bytes, so floods of tiny items stay bounded too.
constexpr std::size_t kItemOverhead = 64;

} // namespace koravent::core::session
