// Multi-viewer LAN host. Every viewer gets its own session (own queues, budget, tunnel connections and
// id spaces); the core admits each one itself by password and TOTP and proves the host's identity to
// each with the secret of the app's first proof. The app sees one handle: what it sends goes to every
// admitted viewer, what viewers send is merged, file ids are renumbered so they never collide, and
// caps combine to the smallest. App-side functions are thread-safe; the rest runs on the I/O thread.
#pragma once

#include "multi/admission.h"
#include "transport/connection.h"
#include "transport/host_transport.h"
#include "transport/source_limiter.h"
#include "transport/transport.h"

#include <asio.hpp>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace koravent::core::multi {

struct MultiLimits {
    transport::HostLimits host;
    unsigned maxWrongAttempts = 5;
    // Wait after a source's first wrong attempt; it doubles with each further one.
    std::chrono::milliseconds throttleFirstDelay{1000};
    std::chrono::milliseconds tick{20};
};

class MultiHostTransport final : public transport::Transport {
public:
    static std::shared_ptr<MultiHostTransport> start(std::uint16_t port, std::string_view password,
                                                     std::string_view totpSecret, MultiLimits limits = {});
    void close() override;

    // ---- App side ----
    std::int32_t status() const;
    std::int32_t viewerCount() const;
    std::int32_t sendIdentityProof(const std::uint8_t* seed32);
    std::int32_t pushFrame(const std::uint8_t* data, std::uint64_t length, bool isKeyframe);
    bool peekViewerCaps(std::uint32_t* maxDimension, std::uint32_t* maxBitrate) const;
    bool peekSelectedMonitor(std::uint32_t* index);
    std::int32_t sendMonitorList(std::uint32_t monitorCount);
    std::int32_t peekReceiverRate() const;
    bool takeKeyframeRequest();
    bool pollInput(InputEvent* event);
    std::optional<std::string> takeInputText();
    std::int32_t pollRemoteCommand();
    void sendClipboard(std::string_view text);
    std::optional<std::string> takeLatestClipboard();
    void sendChat(std::string_view text);
    std::optional<std::string> pollChat();
    void sendFileOffer(std::uint32_t id, std::string_view name, std::uint64_t size);
    void sendFileChunk(std::uint32_t id, const std::uint8_t* data, std::size_t length);
    void sendFileEnd(std::uint32_t id);
    std::int32_t pollFile(WFileEvent* event, std::uint8_t* buffer, std::size_t capacity);
    std::optional<std::string> takeFileName();
    bool mayAnySendAudio() const;
    bool sendAudioPacket(const channel::Bytes& packet);

private:
    struct Viewer {
        std::shared_ptr<session::SessionState> state;
        std::shared_ptr<transport::Connection> connection;
        asio::ip::address source;
        bool isAdmitted = false;
        bool isProofSent = false;
        unsigned wrongAttempts = 0;
        std::uint32_t monitorCountSent = 0;
        std::uint64_t monitorSerial = 0;
        std::map<std::uint32_t, std::uint32_t> fileIds; // viewer's id -> id shown to the host's app
        std::set<std::uint32_t> outgoingFiles;          // host's files this viewer was offered
    };
    using ViewerPtr = std::shared_ptr<Viewer>;

    MultiHostTransport(std::string_view password, std::string_view totpSecret, MultiLimits limits);
    std::vector<ViewerPtr> admitted() const;
    // Calls take(viewer) on the admitted viewers, fairly rotating, until one yields something.
    template <typename T, typename Take> std::optional<T> firstFrom(Take&& take);

    // I/O thread.
    bool bind(std::uint16_t port);
    void acceptNext();
    void onAccepted(asio::ip::tcp::socket socket);
    bool admit(const std::shared_ptr<transport::Connection>& connection,
               const std::shared_ptr<session::SessionState>& state);
    void onConnectionEnded(const std::shared_ptr<transport::Connection>& connection);
    void armTick();
    void tick();
    void serveViewer(const ViewerPtr& viewer);
    void checkAuth(const ViewerPtr& viewer);
    void noteMonitorChoiceLocked(Viewer& viewer);
    void closeOnIo();

    const MultiLimits limits_;
    const Credentials credentials_;

    mutable std::mutex mutex_;
    std::vector<ViewerPtr> viewers_; // handshake done
    std::int32_t status_ = KORAVENT_STATUS_CONNECTING;
    std::optional<std::array<std::uint8_t, 32>> seed_;
    std::uint32_t monitorCount_ = 0;
    bool hasMonitor_ = false;
    std::uint32_t latestMonitor_ = 0;
    std::uint32_t nextFileId_ = 1;
    std::optional<std::string> lastOfferName_;
    std::size_t cursor_ = 0;

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer timer_;
    transport::SourceLimiter limiter_;
    SourceThrottle throttle_;
    std::vector<std::shared_ptr<transport::Connection>> pending_;
    bool isServing_ = true;
};

} // namespace koravent::core::multi
