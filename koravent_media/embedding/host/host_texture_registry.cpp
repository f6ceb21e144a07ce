/*
 * Keeps pixel-buffer textures in a map from id to a shared entry, guarded by mutex_; lookups hand
 * out a shared_ptr, so a caller can keep working on an entry after it has been erased.
 * markFrameAvailable bumps the entry's generation and queues at most one frameAvailable signal at
 * a time. copyLatest compares generations and copies the plugin's buffer into a QImage while
 * holding the entry's useMutex. unregister erases the entry, then takes useMutex to wait out a
 * running copy and marks it removed; completion callbacks are queued and later run on the
 * registry's thread by runCompletions.
 */
#include "host_texture_registry.h"

#include <atomic>
#include <cstring>

namespace koravent::embedding {

struct HostTextureRegistry::Entry {
    KoraventPixelBufferCallback callback = nullptr;
    void* userData = nullptr;
    // Counts markFrameAvailable calls; copyLatest compares it with the generation the reader saw
    // last.
    std::atomic<uint64_t> generation{0};
    // True while a frameAvailable invocation is queued but has not yet run.
    std::atomic<bool> notifyQueued{false};
    // Held while the texture's buffer is being read; unregistration takes it to wait for that read.
    std::mutex useMutex;
    bool removed = false; // guarded by useMutex
};

HostTextureRegistry::~HostTextureRegistry() {
    // Whatever the event loop did not get to still completes, so no plugin object is leaked.
    runCompletions();
}

int64_t HostTextureRegistry::registerPixelBuffer(KoraventPixelBufferCallback callback, void* userData) {
    // A null callback is refused with -1; ids start at 1 and only grow, so -1 never names a
    // texture.
    if (callback == nullptr) {
        return -1;
    }
    auto entry = std::make_shared<Entry>();
    entry->callback = callback;
    entry->userData = userData;
    std::lock_guard lock(mutex_);
    // nextId_ is read and incremented under mutex_, so concurrent registrations get distinct ids.
    const int64_t id = nextId_++;
    textures_.emplace(id, std::move(entry));
    return id;
}

// Returns a copy of the shared_ptr, so the entry outlives an unregistration that races with the
// caller.
std::shared_ptr<HostTextureRegistry::Entry> HostTextureRegistry::find(int64_t textureId) const {
    std::lock_guard lock(mutex_);
    const auto found = textures_.find(textureId);
    return found == textures_.end() ? nullptr : found->second;
}

bool HostTextureRegistry::isRegistered(int64_t textureId) const {
    return find(textureId) != nullptr;
}

bool HostTextureRegistry::markFrameAvailable(int64_t textureId) {
    const std::shared_ptr<Entry> entry = find(textureId);
    if (!entry) {
        return false;
    }
    entry->generation.fetch_add(1, std::memory_order_acq_rel);
    // One queued notification at a time: a fast producer does not flood the event loop.
    if (!entry->notifyQueued.exchange(true)) {
        // Weak, so if the texture is unregistered before the queued call runs, lock fails and no
        // signal is emitted for it.
        std::weak_ptr<Entry> weak = entry;
        QMetaObject::invokeMethod(
            this,
            [this, weak, textureId] {
                if (const auto live = weak.lock()) {
                    // Cleared before emitting, so a mark after this point queues a new call; three
                    // quick marks queue one call, and the reader then sees generation 3.
                    live->notifyQueued.store(false);
                    emit frameAvailable(textureId);
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

void HostTextureRegistry::unregister(int64_t textureId, KoraventTextureUnregisteredCallback callback,
                                     void* userData) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        const auto found = textures_.find(textureId);
        if (found != textures_.end()) {
            // Erased under mutex_, so later find calls fail even while a copy that holds its own
            // shared_ptr is still running.
            entry = std::move(found->second);
            textures_.erase(found);
        }
    }
    if (entry) {
        // Blocks until any copyLatest holding useMutex finishes; a copy that found the entry
        // before the erase then sees removed and returns Unknown without calling the plugin.
        std::lock_guard use(entry->useMutex);
        entry->removed = true;
    }
    // The completion is queued even for an unknown id.
    if (callback != nullptr) {
        std::lock_guard lock(mutex_);
        completions_.push_back(Completion{callback, userData});
    }
    // textureUnregistered is emitted only for an id that was registered; the completions run on
    // the registry's thread after the signal.
    QMetaObject::invokeMethod(
        this,
        [this, textureId, known = entry != nullptr] {
            if (known) {
                emit textureUnregistered(textureId);
            }
            runCompletions();
        },
        Qt::QueuedConnection);
}

void HostTextureRegistry::runCompletions() {
    std::vector<Completion> due;
    {
        std::lock_guard lock(mutex_);
        // Swapping the list out lets the callbacks run without mutex_, so a callback may itself
        // register or unregister textures without deadlocking.
        due.swap(completions_);
    }
    for (const Completion& completion : due) {
        completion.callback(completion.userData);
    }
}

HostTextureRegistry::CopyResult HostTextureRegistry::copyLatest(int64_t textureId, uint64_t& lastGeneration,
                                                                QImage& picture) {
    const std::shared_ptr<Entry> entry = find(textureId);
    if (!entry) {
        return CopyResult::Unknown;
    }
    // Held across the plugin's callback and the copy; this is what unregister waits for.
    std::lock_guard use(entry->useMutex);
    if (entry->removed) {
        return CopyResult::Unknown;
    }
    const uint64_t generation = entry->generation.load(std::memory_order_acquire);
    // Unchanged leaves picture as it was.
    if (generation == lastGeneration) {
        return CopyResult::Unchanged;
    }
    lastGeneration = generation;
    // The size of the current picture is passed as the wished size; before the first picture it is
    // 0 × 0.
    const size_t wantWidth = static_cast<size_t>(picture.isNull() ? 0 : picture.width());
    const size_t wantHeight = static_cast<size_t>(picture.isNull() ? 0 : picture.height());
    const KoraventPixelBuffer* buffer = entry->callback(wantWidth, wantHeight, entry->userData);
    if (buffer == nullptr) {
        return CopyResult::NoPicture;
    }
    CopyResult result = CopyResult::NoPicture;
    // A buffer that fails these checks gives NoPicture but is still released below.
    if (buffer->buffer != nullptr && buffer->width > 0 && buffer->height > 0 &&
        buffer->width <= kMaxDimension && buffer->height <= kMaxDimension) {
        // A fresh image: the previous one may still be shared with a texture that is being uploaded.
        QImage copy(static_cast<int>(buffer->width), static_cast<int>(buffer->height),
                    QImage::Format_RGBA8888);
        // Rows are packed at width * 4 bytes, as the C interface specifies; for example, width 640
        // gives 2560 bytes per row.
        const size_t rowBytes = buffer->width * 4;
        for (size_t row = 0; row < buffer->height; ++row) {
            std::memcpy(copy.scanLine(static_cast<int>(row)), buffer->buffer + row * rowBytes, rowBytes);
        }
        picture = std::move(copy);
        result = CopyResult::Copied;
    }
    // The release runs for both Copied and NoPicture, so the plugin gets its buffer back in either
    // case.
    if (buffer->release_callback != nullptr) {
        buffer->release_callback(buffer->release_context);
    }
    return result;
}

} // namespace koravent::embedding
