/*
 * Connects a MarkerTextureHost to the plugin registrar C API. The constructor fills a function
 * table and puts a back pointer next to the registrar struct, so the static callbacks can find
 * their instance again. registerTexture stores the pixel-buffer callback. Each markFrame call
 * counts a picture and, while a run is waiting, pulls the buffer, samples one pixel and records
 * the notice time when that pixel shows the wanted colour. expect() arms the wait and seenAt()
 * reads the outcome, under the same mutex the callbacks take.
 */
#include "marker_texture_host.h"

MarkerTextureHost::MarkerTextureHost(uint32_t x, uint32_t y) : x_(x), y_(y), registrar_(&ref_.base) {
    api_.struct_size = sizeof api_;
    api_.version = 1;
    api_.texture_register_pixel_buffer = &registerTexture;
    api_.texture_mark_frame_available = &markFrame;
    api_.texture_unregister = &unregisterTexture;
    ref_.base.api = &api_;
    ref_.owner = this;
}

// The cast only works while base stays the first member of Registrar, because the ref handed out
// is the address of ref_.base.
MarkerTextureHost& MarkerTextureHost::of(KoraventPluginRegistrarRef ref) {
    return *reinterpret_cast<Registrar*>(ref)->owner;
}

void MarkerTextureHost::expect(bool isWhite) {
    std::lock_guard lock(mutex_);
    isWaiting_ = true;
    wantWhite_ = isWhite;
    isSeen_ = false;
}

bool MarkerTextureHost::seenAt(Clock::time_point& when) const {
    std::lock_guard lock(const_cast<std::mutex&>(mutex_));
    when = seenAt_;
    return isSeen_;
}

int64_t MarkerTextureHost::registerTexture(KoraventPluginRegistrarRef ref,
                                           KoraventPixelBufferCallback callback, void* userData) {
    MarkerTextureHost& host = of(ref);
    std::lock_guard lock(host.mutex_);
    host.callback_ = callback;
    host.userData_ = userData;
    // Only one callback slot exists, so a second registration replaces the first, and every
    // texture gets id 1.
    return 1;
}

bool MarkerTextureHost::markFrame(KoraventPluginRegistrarRef ref, int64_t) {
    MarkerTextureHost& host = of(ref);
    // The time is read before taking the lock and pulling the buffer, so lock waits and buffer
    // fetch are not counted in the latency.
    const auto now = Clock::now();
    host.pictures_.fetch_add(1);
    std::lock_guard lock(host.mutex_);
    if (host.callback_ == nullptr || !host.isWaiting_) {
        return true;
    }
    // The pixel callback runs while mutex_ is held, so expect() and seenAt() block until it
    // returns.
    const KoraventPixelBuffer* buffer = host.callback_(0, 0, host.userData_);
    if (buffer == nullptr) {
        return true;
    }
    if (host.x_ < buffer->width && host.y_ < buffer->height) {
        // The buffer holds four bytes per pixel, row-major. For the marker centre (96, 96) at
        // width 1920 the offset is (96*1920+96)*4 = 737664.
        const uint8_t* pixel = buffer->buffer + (size_t{host.y_} * buffer->width + host.x_) * 4;
        // All three channels must clear the threshold. A pixel in between, such as a blended or
        // half-updated one, matches neither colour and is ignored.
        const bool isWhite = pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200;
        const bool isBlack = pixel[0] < 50 && pixel[1] < 50 && pixel[2] < 50;
        if ((host.wantWhite_ && isWhite) || (!host.wantWhite_ && isBlack)) {
            // Clearing isWaiting_ means only the first matching picture after expect() is stamped.
            host.isWaiting_ = false;
            host.isSeen_ = true;
            host.seenAt_ = now;
        }
    }
    // The buffer is released whether or not it matched.
    if (buffer->release_callback != nullptr) {
        buffer->release_callback(buffer->release_context);
    }
    return true;
}

void MarkerTextureHost::unregisterTexture(KoraventPluginRegistrarRef ref, int64_t,
                                          KoraventTextureUnregisteredCallback callback, void* userData) {
    MarkerTextureHost& host = of(ref);
    {
        std::lock_guard lock(host.mutex_);
        host.callback_ = nullptr;
        host.userData_ = nullptr;
    }
    // The callback runs after the lock is dropped, so a callback that calls back into this host
    // cannot deadlock on mutex_.
    if (callback != nullptr) {
        callback(userData);
    }
}
