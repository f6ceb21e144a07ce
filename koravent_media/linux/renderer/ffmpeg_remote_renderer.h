// The viewer's renderer on FFmpeg: a decoder thread polls the core for access units (bursts of up to
// 16, a 2 ms wait only after an empty poll), decodes them and converts each picture to RGBA in a work
// buffer, then swaps it with the published buffer under the frame lock and marks the texture.
// Threads: create, the size reads, stop and destruction on the platform thread; copyPixelBuffer and its
// release on the toolkit's render thread, which holds the frame lock from the copy call to the release;
// the decoder thread holds it only for the swap.
#pragma once

#include "../workers/remote_renderer.h"
#include "h264_picture_decoder.h"
#include "yuv_to_rgba.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace koravent::media {

class FfmpegRemoteRenderer final : public RemoteRenderer {
public:
    using PollFrame = int64_t (*)(void* handle, uint8_t* buffer, size_t capacity);

    static constexpr size_t kInitialInputBytes = 2 * 1024 * 1024;
    static constexpr int kBurstFrames = 16;

    // None, with errorText set, for a null registrar, handle or function, or a refused texture.
    static std::unique_ptr<RemoteRenderer> create(embedding::TextureRegistrar* registrar, void* handle,
                                                  PollFrame pollFrame, std::string& errorText);
    // Stops; the texture must have been unregistered before (the plugin does so).
    ~FfmpegRemoteRenderer() override;
    FfmpegRemoteRenderer(const FfmpegRemoteRenderer&) = delete;
    FfmpegRemoteRenderer& operator=(const FfmpegRemoteRenderer&) = delete;

    int64_t textureId() const override { return textureId_; }
    uint32_t publishedWidth() const override { return publishedWidth_.load(std::memory_order_acquire); }
    uint32_t publishedHeight() const override { return publishedHeight_.load(std::memory_order_acquire); }
    // Clears the running flag and joins the decoder thread; a second call is harmless. Never from the
    // decoder thread.
    void stop() override;

    // Size of the input buffer (it grows to what the core asks for, never beyond the core's maximum).
    size_t inputCapacity() const { return inputCapacity_.load(std::memory_order_acquire); }

private:
    FfmpegRemoteRenderer(embedding::TextureRegistrar* registrar, void* handle, PollFrame pollFrame);

    void run();
    // Polls up to a burst of frames; the number decoded.
    int pollBurst(H264PictureDecoder& decoder);
    int64_t pollOnce();
    void publish(const DecodedYuv& planes, uint32_t width, uint32_t height);
    const KoraventPixelBuffer* copyPixelBuffer();
    static void releasePixelBuffer(void* context);

    embedding::TextureRegistrar* registrar_;
    void* handle_;
    int64_t textureId_ = -1;
    embedding::PixelBufferTexture texture_;
    PollFrame pollFrame_;
    std::vector<uint8_t> input_; // decoder thread
    std::atomic<size_t> inputCapacity_{0};
    bool isOversizeLogged_ = false;

    std::mutex frameLock_;
    std::vector<uint8_t> published_; // guarded by frameLock_
    std::vector<uint8_t> work_;      // decoder thread
    KoraventPixelBuffer descriptor_{};
    std::atomic<uint32_t> publishedWidth_{0};
    std::atomic<uint32_t> publishedHeight_{0};

    std::atomic<bool> isRunning_{false};
    std::thread thread_;
};

} // namespace koravent::media
