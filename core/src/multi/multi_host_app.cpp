// The app's side of the multi-viewer host: broadcasts to admitted viewers, merged queues, combined caps.
#include "multi/multi_host_transport.h"

#include <algorithm>
#include <cstring>

namespace koravent::core::multi {

// Takes a snapshot of the admitted viewers under mutex_, so the callers below can loop over it and
// call into each viewer's state without holding mutex_.
std::vector<MultiHostTransport::ViewerPtr> MultiHostTransport::admitted() const {
    std::lock_guard lock(mutex_);
    std::vector<ViewerPtr> out;
    std::copy_if(viewers_.begin(), viewers_.end(), std::back_inserter(out),
                 [](const ViewerPtr& v) { return v->isAdmitted; });
    return out;
}

template <typename T, typename Take> std::optional<T> MultiHostTransport::firstFrom(Take&& take) {
    const auto viewers = admitted();
    std::size_t start = 0;
    {
        std::lock_guard lock(mutex_);
        // mutex_ is held only while cursor_ advances, so take callbacks, such as the one in
        // pollFile, may lock it themselves.
        start = cursor_++;
    }
    // Each call starts one viewer further on, so one viewer's queue cannot crowd out the others:
    // with three viewers and start 4, the order is 1, 2, 0. With no viewers the loop is skipped,
    // so there is no modulo by zero.
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        if (auto item = take(*viewers[(start + i) % viewers.size()])) {
            return item;
        }
    }
    return std::nullopt;
}

std::int32_t MultiHostTransport::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::int32_t MultiHostTransport::viewerCount() const {
    return static_cast<std::int32_t>(admitted().size());
}

std::int32_t MultiHostTransport::sendIdentityProof(const std::uint8_t* seed32) {
    std::lock_guard lock(mutex_);
    if (!seed_) {
        // The first proof is final: its secret proves the host to every viewer, now and later.
        seed_.emplace();
        std::memcpy(seed_->data(), seed32, seed_->size());
    }
    // Returns 1 whether or not this proof set the seed.
    return 1;
}

std::int32_t MultiHostTransport::pushFrame(const std::uint8_t* data, std::uint64_t length, bool isKeyframe) {
    std::int32_t queued = 0;
    for (const auto& viewer : admitted()) {
        // The OR is nonzero when any admitted viewer queued the frame.
        queued |= viewer->state->pushFrame(data, length, isKeyframe);
    }
    return queued;
}

bool MultiHostTransport::peekViewerCaps(std::uint32_t* maxDimension, std::uint32_t* maxBitrate) const {
    if (maxDimension == nullptr || maxBitrate == nullptr) {
        return false;
    }
    bool hasAny = false;
    for (const auto& viewer : admitted()) {
        std::uint32_t dimension = 0;
        std::uint32_t bitrate = 0;
        // Caps are combined as the minimum over the viewers that reported any. For example,
        // 1920/8000 and 1280/12000 give 1280 and 8000; viewers that have reported nothing do not
        // lower the result.
        if (viewer->state->peekViewerCaps(&dimension, &bitrate)) {
            *maxDimension = hasAny ? std::min(*maxDimension, dimension) : dimension;
            *maxBitrate = hasAny ? std::min(*maxBitrate, bitrate) : bitrate;
            hasAny = true;
        }
    }
    return hasAny;
}

bool MultiHostTransport::peekSelectedMonitor(std::uint32_t* index) {
    std::lock_guard lock(mutex_);
    // Walks all of viewers_, not the admitted snapshot, while mutex_ is held.
    for (const auto& viewer : viewers_) {
        noteMonitorChoiceLocked(*viewer); // a choice made since the last tick
    }
    if (!hasMonitor_ || index == nullptr) {
        return false;
    }
    *index = latestMonitor_;
    return true;
}

std::int32_t MultiHostTransport::sendMonitorList(std::uint32_t monitorCount) {
    std::lock_guard lock(mutex_);
    monitorCount_ = monitorCount; // sent to each viewer, also to those still being admitted
    return 1;
}

std::int32_t MultiHostTransport::peekReceiverRate() const {
    std::int32_t slowest = -1;
    for (const auto& viewer : admitted()) {
        const std::int32_t rate = viewer->state->peekReceiverRate();
        // Negative rates mean no report and are skipped; -1 stays the result when no admitted
        // viewer has a rate.
        if (rate >= 0 && (slowest < 0 || rate < slowest)) {
            slowest = rate;
        }
    }
    return slowest;
}

bool MultiHostTransport::takeKeyframeRequest() {
    bool requested = false;
    for (const auto& viewer : admitted()) {
        // The take call comes before the ||, so every viewer's pending request is consumed even
        // after one has been found.
        requested = viewer->state->takeKeyframeRequest() || requested;
    }
    return requested;
}

bool MultiHostTransport::pollInput(InputEvent* event) {
    return firstFrom<bool>([&](Viewer& v) -> std::optional<bool> {
               // The optional only signals whether an event was found; the event itself is written
               // through event.
               return v.state->pollInput(event) ? std::optional<bool>(true) : std::nullopt;
           })
        .has_value();
}

std::optional<std::string> MultiHostTransport::takeInputText() {
    return firstFrom<std::string>([](Viewer& v) { return v.state->takeInputText(); });
}

std::int32_t MultiHostTransport::pollRemoteCommand() {
    return firstFrom<std::int32_t>([](Viewer& v) -> std::optional<std::int32_t> {
               const auto command = v.state->pollRemoteCommand();
               // A negative command means none here, and -1 is returned when no viewer has one.
               return command >= 0 ? std::optional<std::int32_t>(command) : std::nullopt;
           })
        .value_or(-1);
}

void MultiHostTransport::sendClipboard(std::string_view text) {
    // Text goes only to viewers admitted at the time of the call.
    for (const auto& viewer : admitted()) {
        viewer->state->sendClipboard(text);
    }
}

std::optional<std::string> MultiHostTransport::takeLatestClipboard() {
    return firstFrom<std::string>([](Viewer& v) { return v.state->takeLatestClipboard(); });
}

void MultiHostTransport::sendChat(std::string_view text) {
    for (const auto& viewer : admitted()) {
        viewer->state->sendChat(text);
    }
}

std::optional<std::string> MultiHostTransport::pollChat() {
    return firstFrom<std::string>([](Viewer& v) { return v.state->pollChat(); });
}

void MultiHostTransport::sendFileOffer(std::uint32_t id, std::string_view name, std::uint64_t size) {
    for (const auto& viewer : admitted()) {
        {
            std::lock_guard lock(mutex_);
            // The id is recorded per viewer before sending, and chunks and the end go only to
            // viewers that hold it.
            viewer->outgoingFiles.insert(id);
        }
        viewer->state->sendFileOffer(id, name, size);
    }
}

void MultiHostTransport::sendFileChunk(std::uint32_t id, const std::uint8_t* data, std::size_t length) {
    for (const auto& viewer : admitted()) {
        bool wasOffered = false;
        {
            std::lock_guard lock(mutex_);
            wasOffered = viewer->outgoingFiles.contains(id);
        }
        if (wasOffered) { // a viewer that joined mid-file gets none of it
            viewer->state->sendFileChunk(id, data, length);
        }
    }
}

void MultiHostTransport::sendFileEnd(std::uint32_t id) {
    for (const auto& viewer : admitted()) {
        bool wasOffered = false;
        {
            std::lock_guard lock(mutex_);
            // erase both tests for the offer and forgets it, so chunks sent later under the same
            // id reach no viewer until a new offer is made.
            wasOffered = viewer->outgoingFiles.erase(id) > 0;
        }
        if (wasOffered) {
            viewer->state->sendFileEnd(id);
        }
    }
}

std::int32_t MultiHostTransport::pollFile(WFileEvent* event, std::uint8_t* buffer, std::size_t capacity) {
    {
        std::lock_guard lock(mutex_);
        // Cleared on every poll, so takeFileName returns only the name of an offer from the latest
        // pollFile.
        lastOfferName_.reset();
    }
    if (event == nullptr) {
        return KORAVENT_FILE_NONE;
    }
    const auto kind = firstFrom<std::int32_t>([&](Viewer& v) -> std::optional<std::int32_t> {
        const std::int32_t polled = v.state->pollFile(event, buffer, capacity);
        if (polled == KORAVENT_FILE_NONE) {
            return std::nullopt;
        }
        // Each viewer numbers its own files; the app sees ids from one space of the host's.
        std::lock_guard lock(mutex_);
        const auto it = v.fileIds.find(event->id);
        // An offer always gets a fresh host id, and so does a chunk or end whose viewer id is
        // unknown. For example, viewers A and B both offering id 7 get host ids n and n+1, and A's
        // later chunk for 7 maps back to n. An END drops the mapping.
        if (polled == KORAVENT_FILE_OFFER || it == v.fileIds.end()) {
            const std::uint32_t local = nextFileId_++;
            v.fileIds[event->id] = local;
            if (polled == KORAVENT_FILE_OFFER) {
                lastOfferName_ = v.state->takeFileName();
            }
            event->id = local;
        } else {
            event->id = it->second;
            if (polled == KORAVENT_FILE_END) {
                v.fileIds.erase(it);
            }
        }
        return polled;
    });
    return kind.value_or(KORAVENT_FILE_NONE);
}

std::optional<std::string> MultiHostTransport::takeFileName() {
    std::lock_guard lock(mutex_);
    // exchange hands out the name once; a second call returns nullopt.
    return std::exchange(lastOfferName_, std::nullopt);
}

bool MultiHostTransport::mayAnySendAudio() const {
    const auto viewers = admitted();
    return std::any_of(viewers.begin(), viewers.end(),
                       [](const ViewerPtr& v) { return v->state->mayHostSendAudio(); });
}

bool MultiHostTransport::sendAudioPacket(const channel::Bytes& packet) {
    bool isQueued = false;
    for (const auto& viewer : admitted()) {
        // The same packet goes to each viewer by const reference. The send comes before the ||, so
        // every admitted viewer gets the packet even after one has queued it.
        isQueued = viewer->state->sendAudioPacket(packet) || isQueued;
    }
    return isQueued;
}

} // namespace koravent::core::multi
