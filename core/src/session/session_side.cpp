// Clipboard, chat, files and audio of a session: what the app queues, what the peer sent, and the
// bulk scheduling that keeps files and tunnel data behind video and within the receiver's credit.
#include "session/session_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace koravent::core::session {

using channel::ByteReader;
using channel::ByteWriter;
using channel::RecordType;

namespace {
// Past this long without a pushed frame, bulk may fill the socket.
constexpr auto kVideoIdle = std::chrono::seconds(1);

// Checks only length and the absence of NUL, not UTF-8 form. isCleanText applies the stricter test
// to what the peer sends.
bool isText(std::string_view text, std::size_t max) {
    return text.size() <= max && text.find('\0') == std::string_view::npos;
}

// A u32 id followed by the data bytes; a zero length yields the id alone.
channel::Bytes idPayload(std::uint32_t id, const std::uint8_t* data, std::size_t length) {
    channel::Bytes payload = ByteWriter().u32(id).take();
    if (length > 0) {
        payload.insert(payload.end(), data, data + length);
    }
    return payload;
}
} // namespace

// Applies only after the grant, since hostMaySendLocked handles the paused case. Side records need
// their own permission bit, and every type not named here, chat included, may go out.
bool SessionState::hostMaySendSideLocked(RecordType type) const {
    switch (type) {
    case RecordType::Clipboard:
        return (perms_ & KORAVENT_PERM_CLIPBOARD) != 0;
    case RecordType::FileOffer:
    case RecordType::FileChunk:
    case RecordType::FileEnd:
    case RecordType::FileAck:
        return (perms_ & KORAVENT_PERM_FILES) != 0;
    case RecordType::Audio:
        return (perms_ & KORAVENT_PERM_AUDIO) != 0;
    case RecordType::TunnelData:
    case RecordType::TunnelAck:
        return (perms_ & KORAVENT_PERM_TUNNEL) != 0;
    default:
        return true;
    }
}

// Reached from hostAcceptsLocked only once unpaused, and only for types that it did not decide
// itself. Chat needs no permission. Any type not named is dropped, so monitor counts, video, audio
// or auth results from a viewer never apply on the host.
bool SessionState::hostAcceptsSideLocked(RecordType type) const {
    switch (type) {
    case RecordType::Chat:
        return true;
    case RecordType::Clipboard:
        return (perms_ & KORAVENT_PERM_CLIPBOARD) != 0;
    case RecordType::FileOffer:
    case RecordType::FileChunk:
    case RecordType::FileEnd:
    case RecordType::FileAck:
        return (perms_ & KORAVENT_PERM_FILES) != 0;
    case RecordType::TunnelOpen:
    case RecordType::TunnelData:
    case RecordType::TunnelClose:
    case RecordType::TunnelAck:
        return (perms_ & KORAVENT_PERM_TUNNEL) != 0;
    default:
        return false;
    }
}

void SessionState::releaseIncomingLocked(std::size_t bytes) {
    // Clamped at zero, so a release larger than the balance leaves 0 instead of wrapping.
    incomingReliableBytes_ -= std::min(incomingReliableBytes_, bytes + kItemOverhead);
}

// ---- Clipboard and chat ----

void SessionState::sendClipboard(std::string_view text) {
    // Text over kMaxClipboard, or text holding a NUL, is dropped without notice.
    if (isText(text, channel::kMaxClipboard)) {
        queueControl(RecordType::Clipboard, channel::Bytes(text.begin(), text.end()));
    }
}

// Releases the text's length plus the item overhead, the amount charged when it arrived.
std::optional<std::string> SessionState::popOldestTextLocked(std::deque<std::string>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    std::string text = std::move(queue.front());
    queue.pop_front();
    releaseIncomingLocked(text.size());
    return text;
}

std::optional<std::string> SessionState::pollClipboard() {
    std::lock_guard lock(mutex_);
    return popOldestTextLocked(clipboardIn_);
}

// Only the newest clipboard text is returned. Older queued ones are discarded, each with its
// charge released.
std::optional<std::string> SessionState::takeLatestClipboard() {
    std::lock_guard lock(mutex_);
    if (clipboardIn_.empty()) {
        return std::nullopt;
    }
    // Every queued text is released, the returned one included (before it is moved out).
    for (const auto& queued : clipboardIn_) {
        releaseIncomingLocked(queued.size());
    }
    std::string text = std::move(clipboardIn_.back());
    clipboardIn_.clear();
    return text;
}

void SessionState::sendChat(std::string_view text) {
    if (isText(text, channel::kMaxChat)) {
        queueControl(RecordType::Chat, channel::Bytes(text.begin(), text.end()));
    }
}

std::optional<std::string> SessionState::pollChat() {
    std::lock_guard lock(mutex_);
    return popOldestTextLocked(chatIn_);
}

// ---- Files ----

bool SessionState::queueFileRecord(RecordType type, channel::Bytes payload, std::size_t dataBytes) {
    {
        // Refused once the session is not connected or is closing, and for a host whose grant
        // state or FILES permission does not allow the type. Going over maxOutgoingFileBytes still
        // queues the record but raises the budget flag.
        std::lock_guard lock(mutex_);
        if (status_ != KORAVENT_STATUS_CONNECTED || closing_ ||
            (role_ == Role::Host && !hostMaySendLocked(type))) {
            return false;
        }
        fileOutBytes_ += payload.size() + kItemOverhead;
        filesOut_.push_back(OutItem{type, std::move(payload)});
        if (fileOutBytes_ > limits_.maxOutgoingFileBytes) {
            budgetExceeded_ = true;
        }
        (void)dataBytes;
    }
    wake();
    return true;
}

// Names that are too long or hold a NUL are dropped. The 64-bit size is sent as the high u32 then
// the low u32: 5 GiB (0x140000000) goes out as 1 and 0x40000000.
void SessionState::sendFileOffer(std::uint32_t id, std::string_view name, std::uint64_t size) {
    if (!isText(name, channel::kMaxFileName)) {
        return;
    }
    auto payload =
        ByteWriter()
            .u32(id)
            .u32(static_cast<std::uint32_t>(size >> 32))
            .u32(static_cast<std::uint32_t>(size))
            .bytes(channel::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))
            .take();
    queueFileRecord(RecordType::FileOffer, std::move(payload), 0);
}

void SessionState::sendFileChunk(std::uint32_t id, const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        return;
    }
    {
        // The app sends 16 KiB slices; consecutive ones of a file share a record up to one fragment,
        // which keeps the per-record cost (sealing, framing, queueing) off the transfer rate.
        std::lock_guard lock(mutex_);
        // Merges only into a chunk record of the same id that the writer has not begun to send
        // (offset 0) and that stays within one bulk record. The overhead was charged when that
        // record was queued, so only the data bytes are added.
        if (!filesOut_.empty() && filesOut_.back().type == RecordType::FileChunk &&
            filesOut_.back().offset == 0 &&
            filesOut_.back().payload.size() + length <= channel::kIdHeader + channel::kMaxBulkData &&
            ByteReader(filesOut_.back().payload).u32() == id && status_ == KORAVENT_STATUS_CONNECTED &&
            !closing_) {
            auto& payload = filesOut_.back().payload;
            payload.insert(payload.end(), data, data + length);
            fileOutBytes_ += length;
            budgetExceeded_ = budgetExceeded_ || fileOutBytes_ > limits_.maxOutgoingFileBytes;
            return; // the writer was woken for this record already
        }
    }
    // Each record fits one fragment, so the receiver's credit is counted in whole records.
    for (std::size_t offset = 0; offset < length; offset += channel::kMaxBulkData) {
        const std::size_t piece = std::min(channel::kMaxBulkData, length - offset);
        if (!queueFileRecord(RecordType::FileChunk, idPayload(id, data + offset, piece), piece)) {
            return;
        }
    }
}

void SessionState::sendFileEnd(std::uint32_t id) {
    queueFileRecord(RecordType::FileEnd, ByteWriter().u32(id).take(), 0);
}

// Returns the kind of the event handed out, or KORAVENT_FILE_NONE when nothing is queued or the
// arguments cannot take it. Because lastOfferName_ is reset first, takeFileName yields a name only
// between the pollFile that delivered the offer and the next pollFile.
std::int32_t SessionState::pollFile(WFileEvent* event, std::uint8_t* buffer, std::size_t capacity) {
    bool needsWake = false;
    std::int32_t kind = KORAVENT_FILE_NONE;
    {
        std::lock_guard lock(mutex_);
        lastOfferName_.reset();
        if (filesIn_.empty() || event == nullptr) {
            return KORAVENT_FILE_NONE;
        }
        FileEvent& item = filesIn_.front();
        kind = static_cast<std::int32_t>(item.kind);
        event->kind = item.kind;
        event->id = item.id;
        if (item.kind == KORAVENT_FILE_CHUNK) {
            // Without a buffer, a chunk is not consumed. The event kind and id are written, but
            // the call reports nothing.
            if (buffer == nullptr || capacity == 0) {
                return KORAVENT_FILE_NONE;
            }
            // A chunk larger than the buffer is handed out in pieces tracked by item.offset, and
            // each piece is capped so that it fits event->length.
            const std::size_t length =
                std::min({capacity, item.data.size() - item.offset, std::size_t{0x7fffffff}});
            std::memcpy(buffer, item.data.data() + item.offset, length);
            item.offset += length;
            event->length = static_cast<std::int32_t>(length);
            // Bytes the app has taken build up credit owed to the sender.
            fileUnacked_ += length;
            if (item.offset < item.data.size()) {
                return kind; // the rest goes out on the next calls
            }
        } else if (item.kind == KORAVENT_FILE_OFFER) {
            event->size = item.size;
            lastOfferName_ = std::move(item.name);
        }
        // The release matches what applyFileRecordLocked charged for the event.
        releaseIncomingLocked(item.data.size() + item.name.size());
        filesIn_.pop_front();
        const bool isDrained = std::none_of(filesIn_.begin(), filesIn_.end(),
                                            [](const FileEvent& e) { return e.kind == KORAVENT_FILE_CHUNK; });
        // Credit goes back in steps of kCreditStep, or at once when no chunk is left queued, so
        // the sender is not left waiting on a remainder smaller than one step.
        if (fileUnacked_ >= kCreditStep || (fileUnacked_ > 0 && isDrained)) {
            enqueueLocked(RecordType::FileAck,
                          ByteWriter().u32(static_cast<std::uint32_t>(fileUnacked_)).take());
            fileUnacked_ = 0;
            needsWake = true;
        }
    }
    if (needsWake) {
        wake();
    }
    return kind;
}

// Returns the name at most once; a second call gives nullopt.
std::optional<std::string> SessionState::takeFileName() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastOfferName_, std::nullopt);
}

// FileOffer, FileChunk and FileEnd become events for pollFile, while FileAck only returns send
// credit.
bool SessionState::applyFileRecordLocked(channel::Record& record) {
    ByteReader in(record.payload);
    const std::uint32_t id = in.u32().value_or(0);
    FileEvent event;
    event.id = id;
    switch (record.type) {
    case RecordType::FileOffer: {
        // Rebuilds the 64-bit size from the high and low halves written by sendFileOffer.
        const std::uint64_t high = in.u32().value_or(0);
        event.kind = KORAVENT_FILE_OFFER;
        event.size = (high << 32) | in.u32().value_or(0);
        const auto name = in.rest();
        // An offer name that is too long or holds a NUL is a breach and ends the session.
        if (!isText(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()),
                    channel::kMaxFileName)) {
            return false;
        }
        event.name.assign(name.begin(), name.end());
        break;
    }
    case RecordType::FileChunk:
        // A chunk carrying only its id has no data and is ignored.
        if (record.payload.size() == channel::kIdHeader) {
            return true;
        }
        event.kind = KORAVENT_FILE_CHUNK;
        event.data = std::move(record.payload);
        break;
    case RecordType::FileEnd:
        event.kind = KORAVENT_FILE_END;
        break;
    default: { // FileAck: credit back for what the peer's app took
        // For an ack, the leading u32 is the credit amount, not an id, and the in-flight count
        // never goes below zero.
        fileInFlight_ -= std::min<std::size_t>(fileInFlight_, id);
        return true;
    }
    }
    const std::size_t charged = event.data.size() + event.name.size();
    filesIn_.push_back(std::move(event));
    return chargeIncomingLocked(charged); // a peer ignoring our credit ends the session
}

bool SessionState::applySideRecordLocked(channel::Record& record) {
    // On the viewer, side records count only after the grant. Earlier ones are ignored, not
    // treated as breaches.
    if (role_ == Role::Viewer && authResult_ != 1) {
        return true; // nothing from the host counts before the grant
    }
    switch (record.type) {
    case RecordType::Clipboard:
    case RecordType::Chat: {
        if (!isCleanTextPayload(record.payload)) {
            return true;
        }
        auto& queue = record.type == RecordType::Chat ? chatIn_ : clipboardIn_;
        queue.emplace_back(record.payload.begin(), record.payload.end());
        return chargeIncomingLocked(record.payload.size());
    }
    case RecordType::FileOffer:
    case RecordType::FileChunk:
    case RecordType::FileEnd:
    case RecordType::FileAck:
        return applyFileRecordLocked(record);
    case RecordType::Audio:
        // Audio is not charged to the reliable budget; the queue length alone bounds it.
        if (audioIn_.size() >= limits_.maxQueuedAudioPackets) {
            audioIn_.pop_front(); // droppable: the oldest goes
        }
        audioIn_.push_back(std::move(record.payload));
        return true;
    default:
        // Whatever remains is treated as a tunnel record.
        return applyTunnelRecordLocked(record);
    }
}

// ---- Audio, recording, multi-viewer helpers ----

bool SessionState::mayHostSendAudio() const {
    // Makes the same checks as sendAudioPacket, so the caller can use it before a packet is
    // encoded.
    std::lock_guard lock(mutex_);
    return role_ == Role::Host && status_ == KORAVENT_STATUS_CONNECTED && !paused_ && !closing_ &&
           (perms_ & KORAVENT_PERM_AUDIO) != 0;
}

bool SessionState::sendAudioPacket(channel::Bytes packet) {
    {
        std::lock_guard lock(mutex_);
        if (role_ != Role::Host || status_ != KORAVENT_STATUS_CONNECTED || paused_ || closing_ ||
            (perms_ & KORAVENT_PERM_AUDIO) == 0) {
            return false;
        }
        // Outgoing audio holds at most 8 packets and counts toward no byte budget.
        if (audio_.size() >= 8) {
            audio_.pop_front(); // late audio is worthless; keep the newest
        }
        audio_.push_back(OutItem{RecordType::Audio, std::move(packet)});
    }
    wake();
    return true;
}

std::optional<channel::Bytes> SessionState::takeAudioPacket() {
    std::lock_guard lock(mutex_);
    if (audioIn_.empty()) {
        return std::nullopt;
    }
    channel::Bytes packet = std::move(audioIn_.front());
    audioIn_.pop_front();
    return packet;
}

// Only a viewer installs a sink: a host gets nullptr back and its argument is discarded, while a
// viewer receives the previous sink.
std::shared_ptr<FrameSink> SessionState::exchangeFrameSink(std::shared_ptr<FrameSink> sink) {
    std::lock_guard lock(mutex_);
    if (role_ != Role::Viewer) {
        return nullptr;
    }
    return std::exchange(frameSink_, std::move(sink));
}

// A viewer is never paused, so for it this means only that it is connected.
bool SessionState::isGranted() const {
    std::lock_guard lock(mutex_);
    return !paused_ && status_ == KORAVENT_STATUS_CONNECTED;
}

// Makes pushFrame refuse delta frames, and takeKeyframeRequest report true, until a key frame is
// pushed.
void SessionState::expectKeyframe() {
    std::lock_guard lock(mutex_);
    awaitingKeyframe_ = true;
    keyframeRequested_ = true;
}

std::uint64_t SessionState::selectedMonitorSerial() const {
    std::lock_guard lock(mutex_);
    return selectedMonitorSerial_;
}

// ---- Bulk scheduling ----

bool SessionState::isBulkAllowedLocked() const {
    // Bulk runs freely until a first frame is pushed, and again after a second without one.
    // Otherwise, with a video backlog limit of 200,000 bytes, bulk goes out only while the socket
    // backlog plus the bulk taken since the last backlog report stays under 100,000.
    if (lastVideoPush_ == Clock::time_point{} || Clock::now() - lastVideoPush_ > kVideoIdle) {
        return true;
    }
    // While video flows, bulk may hold only a small share of the socket so frames never wait behind it.
    return socketBacklog_ + bulkSinceBacklog_ < videoBacklogLimitLocked() / 2;
}

std::optional<OutgoingFragment> SessionState::nextBulkLocked() {
    if (!isBulkAllowedLocked()) {
        return std::nullopt;
    }
    // Files and tunnels take turns so neither starves the other.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // isFileTurn_ picks which kind is tried first, and after a success the other kind gets
        // first try next time. If files are empty, the tunnel sends and files keep first try.
        const bool isFile = isFileTurn_ == (attempt == 0);
        auto fragment = isFile ? nextFileLocked() : nextTunnelLocked();
        if (fragment) {
            isFileTurn_ = !isFile;
            bulkSinceBacklog_ += fragment->payload.size();
            return fragment;
        }
    }
    return std::nullopt;
}

std::optional<OutgoingFragment> SessionState::nextFileLocked() {
    if (filesOut_.empty()) {
        return std::nullopt;
    }
    OutItem& item = filesOut_.front();
    // Only chunk data counts against the window; offers and ends pass whatever the credit.
    const std::size_t data =
        item.type == RecordType::FileChunk ? item.payload.size() - channel::kIdHeader : 0;
    if (data > 0 && fileInFlight_ + data > limits_.fileWindowBytes) {
        return std::nullopt; // the peer's app has not taken enough yet
    }
    // The whole record leaves as one fragment, so the item is popped and its bytes and overhead
    // are released at once.
    fileInFlight_ += data;
    fileOutBytes_ -= std::min(fileOutBytes_, item.payload.size() + kItemOverhead);
    OutgoingFragment fragment{item.type, false, std::move(item.payload)};
    filesOut_.pop_front();
    return fragment;
}

} // namespace koravent::core::session
