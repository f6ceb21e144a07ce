// The viewer side for host video tests: a real host and viewer transport over loopback, admitted,
// and a thread that polls the viewer's frames, records them and decodes them with FFmpeg into RGB
// (BT.709 limited range, as the renderer does).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace video_test {

struct ReceivedFrame {
    std::chrono::steady_clock::time_point arrival;
    size_t bytes = 0;
    bool isKeyframe = false; // carries an IDR picture
    bool hasParameterSets = false;
};

struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // R, G, B per pixel
    uint64_t serial = 0;      // counts decoded pictures
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

class VideoViewer {
public:
    VideoViewer();
    ~VideoViewer();
    VideoViewer(const VideoViewer&) = delete;
    VideoViewer& operator=(const VideoViewer&) = delete;

    // Both sides connected and the viewer admitted with every permission.
    bool isReady() const { return isReady_; }
    void* host() const { return host_; }
    void* viewer() const { return viewer_; }

    std::vector<ReceivedFrame> frames() const;
    RgbPicture latest() const;
    // Waits until predicate holds for the latest picture (checked after every decode).
    bool waitForPicture(const std::function<bool(const RgbPicture&)>& predicate,
                        std::chrono::milliseconds timeout);
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    int decodeErrors() const { return decodeErrors_; }

private:
    void poll();

    void* host_ = nullptr;
    void* viewer_ = nullptr;
    bool isReady_ = false;
    std::atomic<bool> isRunning_{true};
    std::atomic<int> decodeErrors_{0};
    mutable std::mutex lock_;
    std::vector<ReceivedFrame> frames_;
    RgbPicture latest_;
    std::thread thread_;
};

// Peak signal-to-noise ratio over all three channels.
double psnr(const RgbPicture& picture,
            const std::function<void(uint32_t x, uint32_t y, uint8_t* rgb)>& expected);

} // namespace video_test
