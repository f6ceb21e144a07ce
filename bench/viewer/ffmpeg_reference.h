// The reference floor: ffmpeg's own x11grab -> libx264 (ultrafast, zerolatency) as a child process
// writing raw H.264 to a pipe, decoded here with FFmpeg's h264 decoder; records when the decoded
// picture first shows the marker. The child is started and stopped by its PID.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class FfmpegReference {
public:
    using Clock = std::chrono::steady_clock;

    FfmpegReference(uint32_t markerX, uint32_t markerY) : x_(markerX), y_(markerY) {}
    ~FfmpegReference();
    FfmpegReference(const FfmpegReference&) = delete;
    FfmpegReference& operator=(const FfmpegReference&) = delete;

    bool start(const std::string& display, uint32_t width, uint32_t height);
    void stop();
    void expect(bool isWhite);
    bool seenAt(Clock::time_point& when);
    uint64_t pictures() const { return pictures_.load(); }

private:
    void read(int fd);
    void onLuma(uint8_t luma, Clock::time_point now);

    uint32_t x_;
    uint32_t y_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    bool isWaiting_ = false;
    bool wantWhite_ = false;
    bool isSeen_ = false;
    Clock::time_point seenAt_;
    std::atomic<uint64_t> pictures_{0};
};
