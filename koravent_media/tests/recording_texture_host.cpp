/*
 * Stands in for the embedder's texture functions with a C API table. Its three functions are
 * static members that find their host through the registrar reference, which is the first member
 * of a struct that also holds the owner. A registration stores one copy callback and hands out
 * increasing IDs, and frame marks and unregistrations are counted. copy() calls the stored
 * callback while holding the mutex, and unregisterTexture takes the same mutex, so an
 * unregistration waits for a running copy to end.
 */
#include "recording_texture_host.h"

#include <cstring>

namespace viewer_test {

// api_ and ref_ are declared before registrar_, so their addresses already exist when registrar_
// is constructed.
RecordingTextureHost::RecordingTextureHost() : registrar_(&ref_.base) {
    api_.struct_size = sizeof api_;
    api_.version = 1;
    api_.texture_register_pixel_buffer = &registerTexture;
    api_.texture_mark_frame_available = &markFrame;
    api_.texture_unregister = &unregisterTexture;
    ref_.base.api = &api_;
    ref_.owner = this;
}

RecordingTextureHost& RecordingTextureHost::of(KoraventPluginRegistrarRef ref) {
    // The cast works because base is the first member of Registrar, so the reference's address is
    // the Registrar's address.
    return *reinterpret_cast<Registrar*>(ref)->owner;
}

bool RecordingTextureHost::isRegistered() const {
    std::lock_guard lock(mutex_);
    return callback_ != nullptr;
}

int64_t RecordingTextureHost::registerTexture(KoraventPluginRegistrarRef ref,
                                              KoraventPixelBufferCallback callback, void* userData) {
    RecordingTextureHost& host = of(ref);
    std::lock_guard lock(host.mutex_);
    // One refusal is used up by one registration, which gets -1. Any texture registered earlier
    // stays in place.
    if (host.isRefusing_) {
        host.isRefusing_ = false;
        return -1;
    }
    host.callback_ = callback;
    host.userData_ = userData;
    // IDs start at 1 and are never reused, so an ID from an earlier registration no longer
    // matches.
    host.textureId_ = host.nextId_++;
    return host.textureId_;
}

bool RecordingTextureHost::markFrame(KoraventPluginRegistrarRef ref, int64_t textureId) {
    RecordingTextureHost& host = of(ref);
    {
        std::lock_guard lock(host.mutex_);
        // A mark for a stale ID, or with nothing registered, is refused and not counted.
        if (textureId != host.textureId_ || host.callback_ == nullptr) {
            return false;
        }
    }
    host.marks_.fetch_add(1);
    return true;
}

void RecordingTextureHost::unregisterTexture(KoraventPluginRegistrarRef ref, int64_t textureId,
                                             KoraventTextureUnregisteredCallback callback, void* userData) {
    RecordingTextureHost& host = of(ref);
    {
        std::lock_guard lock(host.mutex_);
        // Unregistering an ID that is not current leaves the current texture alone. It is still
        // counted and its completion callback still runs.
        if (textureId == host.textureId_) {
            host.callback_ = nullptr;
            host.userData_ = nullptr;
            host.textureId_ = -1;
        }
    }
    host.unregistrations_.fetch_add(1);
    // The completion callback runs on the calling thread after the lock is released.
    if (callback != nullptr) {
        callback(userData);
    }
}

bool RecordingTextureHost::copy(CopiedPicture& picture) {
    std::lock_guard lock(mutex_);
    if (callback_ == nullptr) {
        return false;
    }
    // A width and height of zero are passed to the callback.
    const KoraventPixelBuffer* buffer = callback_(0, 0, userData_);
    if (buffer == nullptr) {
        return false;
    }
    picture.width = static_cast<uint32_t>(buffer->width);
    picture.height = static_cast<uint32_t>(buffer->height);
    // The copy assumes tightly packed 4-byte pixels. For example, 2×2 pixels give 16 bytes.
    picture.rgba.assign(buffer->buffer, buffer->buffer + buffer->width * buffer->height * 4);
    // The buffer is handed back through its release callback once it has been copied.
    if (buffer->release_callback != nullptr) {
        buffer->release_callback(buffer->release_context);
    }
    return true;
}

} // namespace viewer_test
