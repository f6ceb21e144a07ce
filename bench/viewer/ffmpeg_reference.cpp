/*
 * Runs ffmpeg as a child process that grabs an X display with x11grab and writes H.264 with access
 * unit delimiters to a pipe. A reader thread splits that stream at the delimiters, decodes each
 * unit and checks the luma of the pixel at x_, y_. A caller arms expect() for white or black, and
 * the reader records when the first matching picture arrives, which seenAt() returns under the
 * same mutex. stop() must end the child before joining, because the reader only returns once the
 * pipe closes.
 */
#include "ffmpeg_reference.h"

#include "h264_picture_decoder.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Offsets of access unit delimiters (NAL type 9) in an Annex B byte stream.
std::vector<size_t> delimiters(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> found;
    // Matches the three-byte start code 00 00 01 followed by a NAL header of type 9.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 9) {
            // Steps back one byte for a four-byte start code, so 00 00 00 01 09 at offset 0
            // matches at 1 and records 0.
            found.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
        }
    }
    return found;
}

} // namespace

FfmpegReference::~FfmpegReference() {
    stop();
}

bool FfmpegReference::start(const std::string& display, uint32_t width, uint32_t height) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    pid_ = fork();
    if (pid_ == 0) {
        // The child's stdout becomes the pipe's write end; 127 reports a failed exec.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
               "-framerate", "60", "-video_size", size.c_str(), "-i", display.c_str(), "-c:v", "libx264",
               "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params", "aud=1", "-g", "60",
               "-pix_fmt", "yuv420p", "-flush_packets", "1", "-f", "h264", "pipe:1",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so the reader sees end of file once the child exits.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    fd_ = fds[0];
    reader_ = std::thread([this, fd = fd_] { read(fd); });
    return true;
}

void FfmpegReference::stop() {
    if (pid_ > 0) {
        // The child is reaped before the join, as the reader returns only when the pipe closes.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void FfmpegReference::expect(bool isWhite) {
    std::lock_guard lock(mutex_);
    // Clears isSeen_ so an earlier match cannot answer the new request.
    isWaiting_ = true;
    wantWhite_ = isWhite;
    isSeen_ = false;
}

bool FfmpegReference::seenAt(Clock::time_point& when) {
    std::lock_guard lock(mutex_);
    when = seenAt_;
    return isSeen_;
}

void FfmpegReference::onLuma(uint8_t luma, Clock::time_point now) {
    pictures_.fetch_add(1);
    std::lock_guard lock(mutex_);
    // Above 200 counts as white and below 50 as black; only the first matching picture after
    // expect() is recorded, while every picture is counted.
    if (isWaiting_ && ((wantWhite_ && luma > 200) || (!wantWhite_ && luma < 50))) {
        isWaiting_ = false;
        isSeen_ = true;
        seenAt_ = now;
    }
}

void FfmpegReference::read(int fd) {
    auto decoder = koravent::media::H264PictureDecoder::create();
    std::vector<uint8_t> pending;
    std::vector<uint8_t> chunk(1 << 20);
    const auto sink = [&](const koravent::media::DecodedYuv& planes, uint32_t width, uint32_t height) {
        if (x_ < width && y_ < height) {
            onLuma(planes.y[size_t{y_} * planes.yStride + x_], Clock::now());
        }
    };
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // End of file or a read error ends the thread.
        if (got <= 0) {
            return;
        }
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
        // ffmpeg writes each access unit at once; when the pipe is drained the last one is complete.
        pollfd waiting{fd, POLLIN, 0};
        // Nothing more waiting means the buffer end closes the last unit, so it is decoded now.
        const bool isDrained = poll(&waiting, 1, 0) == 0;
        std::vector<size_t> starts = delimiters(pending);
        if (isDrained) {
            starts.push_back(pending.size());
        }
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            decoder->decode(pending.data() + starts[i], starts[i + 1] - starts[i], sink);
        }
        if (starts.size() >= 2) {
            // Keeps bytes from the last delimiter onward for the next read; when drained, that is
            // everything.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(starts.back()));
        }
    }
}
