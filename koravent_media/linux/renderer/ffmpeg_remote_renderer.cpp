/*
 * Runs the viewer's picture path. create checks its inputs, registers a pixel-buffer texture and
 * starts a decoder thread. That thread polls the core through pollFrame into a growable input
 * buffer, decodes each access unit with H264PictureDecoder and converts the picture to RGBA.
 * publish and copyPixelBuffer share the published buffer and its size under frameLock_, which the
 * render thread holds from copyPixelBuffer until releasePixelBuffer. stop clears isRunning_ and
 * joins, so every loop checks that flag between polls.
 */
#include "ffmpeg_remote_renderer.h"

#include "debug_output.h"
#include "koravent_ffi.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace koravent::media {

using namespace std::chrono_literals;

std::unique_ptr<RemoteRenderer> FfmpegRemoteRenderer::create(embedding::TextureRegistrar* registrar,
                                                             void* handle, PollFrame pollFrame,
                                                             std::string& errorText) {
    if (registrar == nullptr || handle == nullptr) {
        errorText = "registrar/handle null";
        return nullptr;
    }
    if (pollFrame == nullptr) {
        errorText = "koravent_transport_poll_frame sembolü çözülemedi";
        return nullptr;
    }
    std::unique_ptr<FfmpegRemoteRenderer> renderer(new FfmpegRemoteRenderer(registrar, handle, pollFrame));
    // Set before the thread starts because publish, on the decoder thread, reads textureId_ to
    // mark frames.
    renderer->textureId_ = registrar->registerTexture(&renderer->texture_);
    if (renderer->textureId_ < 0) {
        errorText = "texture kaydı başarısız";
        // No thread is running yet, so dropping the renderer here only destroys an object that
        // never started.
        return nullptr;
    }
    // Set before the thread exists so run's loop sees true on entry; setting it inside run could
    // overwrite an early stop.
    renderer->isRunning_.store(true);
    try {
        renderer->thread_ = std::thread([target = renderer.get()] { target->run(); });
    } catch (const std::system_error& error) {
        // The texture is registered and may be read at any moment: the renderer must outlive it, so it
        // goes with the unregistration instead of being destroyed here.
        renderer->isRunning_.store(false);
        errorText = std::string("decoder thread: ") + error.what();
        const int64_t textureId = renderer->textureId_;
        // The callback's captured copy keeps the renderer alive until unregistration runs it and
        // resets the pointer.
        std::shared_ptr<FfmpegRemoteRenderer> held = std::move(renderer);
        registrar->unregisterTexture(textureId, [held]() mutable { held.reset(); });
        return nullptr;
    }
    return renderer;
}

FfmpegRemoteRenderer::FfmpegRemoteRenderer(embedding::TextureRegistrar* registrar, void* handle,
                                           PollFrame pollFrame)
    : registrar_(registrar), handle_(handle), texture_([this](size_t, size_t) { return copyPixelBuffer(); }),
      pollFrame_(pollFrame), input_(kInitialInputBytes, 0) {
    // Mirrors input_.size() in an atomic so inputCapacity() can be read on the platform thread
    // while the decoder thread resizes input_.
    inputCapacity_.store(input_.size());
}

FfmpegRemoteRenderer::~FfmpegRemoteRenderer() {
    // Joining first keeps run from touching members after they are destroyed.
    stop();
}

void FfmpegRemoteRenderer::stop() {
    isRunning_.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FfmpegRemoteRenderer::run() {
    // Found by name in profiles and /proc; FFmpeg's slice threads inherit it.
    pthread_setname_np(pthread_self(), "remote-decoder");
    std::unique_ptr<H264PictureDecoder> decoder = H264PictureDecoder::create();
    if (!decoder) {
        // The thread ends at once; nothing is ever published, so copyPixelBuffer keeps returning
        // null.
        debugLine("H.264 decoder kurulamadı — uzak yüzey kapalı");
        return;
    }
    while (isRunning_.load()) {
        if (pollBurst(*decoder) == 0) {
            // Sleeping only after an empty burst keeps latency low while frames flow, without
            // spinning when the core is idle.
            std::this_thread::sleep_for(2ms);
        }
    }
    if (decoder->droppedUnits() > 0 || decoder->droppedPictures() > 0) {
        debugLine("renderer: %llu access units rejected, %llu pictures dropped",
                  static_cast<unsigned long long>(decoder->droppedUnits()),
                  static_cast<unsigned long long>(decoder->droppedPictures()));
    }
}

int FfmpegRemoteRenderer::pollBurst(H264PictureDecoder& decoder) {
    int decoded = 0;
    // Rechecking the flag bounds how long stop waits to one poll and decode.
    while (decoded < kBurstFrames && isRunning_.load()) {
        const int64_t length = pollOnce();
        // pollOnce yields zero for an empty queue, an oversized request or a failed retry.
        if (length <= 0) {
            break;
        }
        decoder.decode(input_.data(), static_cast<size_t>(length),
                       [this](const DecodedYuv& planes, uint32_t width, uint32_t height) {
                           publish(planes, width, height);
                       });
        ++decoded;
    }
    return decoded;
}

int64_t FfmpegRemoteRenderer::pollOnce() {
    int64_t length = pollFrame_(handle_, input_.data(), input_.size());
    if (length >= 0) {
        return length;
    }
    // The frame stays queued; grow to exactly what it needs, but never beyond what the core can carry
    // (a larger request would be a broken core, and the allocation is ours).
    const uint64_t needed = static_cast<uint64_t>(-(length + 1)) + 1;
    if (needed > KORAVENT_MAX_FRAME_BYTES) {
        // Logged once per renderer so repeated oversize requests don't flood the debug output.
        if (!isOversizeLogged_) {
            debugLine("renderer: core asked for %llu bytes, above the %u-byte limit",
                      static_cast<unsigned long long>(needed), KORAVENT_MAX_FRAME_BYTES);
            isOversizeLogged_ = true;
        }
        return 0;
    }
    input_.resize(static_cast<size_t>(needed), 0);
    // Release pairs with the acquire in inputCapacity(), so a reader sees the new size only after
    // the resize.
    inputCapacity_.store(input_.size(), std::memory_order_release);
    length = pollFrame_(handle_, input_.data(), input_.size());
    // A second refusal or an empty queue counts as no frame; the larger buffer is kept for later
    // polls.
    return length > 0 ? length : 0;
}

void FfmpegRemoteRenderer::publish(const DecodedYuv& planes, uint32_t width, uint32_t height) {
    // Four bytes per pixel; 1920×1080 needs 8,294,400 bytes. size_t{width} widens first so the
    // product cannot wrap at 32 bits.
    work_.resize(size_t{width} * height * 4);
    convertYuv420ToRgba(planes, width, height, work_.data());
    {
        std::lock_guard lock(frameLock_);
        // Swapping instead of copying keeps the lock short, and the old published buffer becomes
        // the next work buffer.
        std::swap(work_, published_);
        publishedWidth_.store(width, std::memory_order_release);
        publishedHeight_.store(height, std::memory_order_release);
    }
    // Called after the lock is released so the decoder does not hold frameLock_ while notifying
    // the registrar.
    registrar_->markTextureFrameAvailable(textureId_);
}

const KoraventPixelBuffer* FfmpegRemoteRenderer::copyPixelBuffer() {
    // Held until releasePixelBuffer: the toolkit reads the picture while the decoder cannot swap it.
    frameLock_.lock();
    const uint32_t width = publishedWidth_.load(std::memory_order_acquire);
    const uint32_t height = publishedHeight_.load(std::memory_order_acquire);
    // Unlocks here because a null return carries no descriptor, so no release callback will
    // follow.
    if (published_.empty() || width == 0 || height == 0) {
        frameLock_.unlock();
        return nullptr;
    }
    // descriptor_ is reused on every call; it points into published_, which the decoder cannot
    // swap while the lock is held.
    descriptor_.buffer = published_.data();
    descriptor_.width = width;
    descriptor_.height = height;
    descriptor_.release_callback = &FfmpegRemoteRenderer::releasePixelBuffer;
    descriptor_.release_context = this;
    return &descriptor_;
}

void FfmpegRemoteRenderer::releasePixelBuffer(void* context) {
    // Static so it fits the descriptor's plain function pointer; the context carries the renderer
    // whose lock copyPixelBuffer left held.
    static_cast<FfmpegRemoteRenderer*>(context)->frameLock_.unlock();
}

} // namespace koravent::media
