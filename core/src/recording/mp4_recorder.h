// Writes the viewer's received H.264 access units into an MP4 file without re-encoding: it starts at
// the next key frame (whose SPS/PPS give the track its parameters) and stamps each frame with its
// arrival time. Fed on the I/O thread; finish() may come from any thread.
#pragma once

#include "session/session_hooks.h"

#include <memory>
#include <mutex>
#include <string>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace koravent::core::recording {

class Mp4Recorder final : public session::FrameSink {
public:
    // Null when the file cannot be created.
    static std::shared_ptr<Mp4Recorder> create(const std::string& path);
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;
    ~Mp4Recorder() override;

    void onFrame(channel::ByteView accessUnit, bool isKeyframe,
                 std::chrono::steady_clock::time_point arrival) override;
    // Writes the index and closes the file; a recording that never saw a key frame leaves no file.
    void finish();

private:
    struct FormatDeleter {
        void operator()(AVFormatContext* context) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* packet) const;
    };
    explicit Mp4Recorder(std::string path);
    bool beginLocked(channel::ByteView keyframe);
    void writePendingLocked();
    void writeLocked(channel::ByteView accessUnit, bool isKeyframe,
                     std::chrono::steady_clock::time_point arrival);

    std::mutex mutex_;
    std::string path_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
    AVStream* stream_ = nullptr; // owned by format_
    bool isStarted_ = false;
    bool isFinished_ = false;
    bool isFailed_ = false;
    std::chrono::steady_clock::time_point start_{};
    long long lastMs_ = -1;
    long long lastDurationMs_ = 33; // the last frame's, when only one came
    std::unique_ptr<AVPacket, PacketDeleter> pending_;
};

} // namespace koravent::core::recording
