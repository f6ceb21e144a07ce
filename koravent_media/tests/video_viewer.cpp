/*
 * Runs a test viewer that talks to a real transport host over loopback and decodes what it
 * receives. The constructor starts the host on a free port, connects the viewer, waits for both to
 * connect, has the host admit the viewer, and then starts the poll thread. That thread records
 * every frame under lock_, decodes it into latest_, and stops once the destructor clears
 * isRunning_. Tests read copies through frames() and latest(), or block on waitFor and
 * waitForPicture.
 */
#include "video_viewer.h"

#include "c_handle.h"
#include "koravent_ffi.h"
#include "nal_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace video_test {

using namespace std::chrono_literals;
using koravent::media::CAddressHandle;

namespace {

// Binds to port 0 on loopback so the kernel picks a port, reads that port back, and releases it
// for the host to take.
uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

uint8_t clampByte(double value) {
    // Rounds to the nearest integer, then clamps to 0..255, so -3.2 gives 0 and 255.6 gives 255.
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// BT.709 limited range to full-range RGB, nearest chroma.
void toRgb(const AVFrame& frame, RgbPicture& picture) {
    picture.width = static_cast<uint32_t>(frame.width);
    picture.height = static_cast<uint32_t>(frame.height);
    picture.rgb.resize(size_t{picture.width} * picture.height * 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            // Stretches limited-range luma so that 16 maps to 0 and 235 maps to about 255
            // (1.164383 × 219 ≈ 255.0).
            const double luma = 1.164383 * (frame.data[0][y * frame.linesize[0] + x] - 16);
            // Chroma is read at half resolution in both axes: pixel (5, 3) takes chroma sample (2,
            // 1).
            const double cb = frame.data[1][(y / 2) * frame.linesize[1] + x / 2] - 128;
            const double cr = frame.data[2][(y / 2) * frame.linesize[2] + x / 2] - 128;
            uint8_t* out = &picture.rgb[(size_t{y} * picture.width + x) * 3];
            out[0] = clampByte(luma + 1.792741 * cr);
            out[1] = clampByte(luma - 0.213249 * cb - 0.532909 * cr);
            out[2] = clampByte(luma + 2.112402 * cb);
        }
    }
}

} // namespace

VideoViewer::VideoViewer() {
    const uint16_t port = freePort();
    host_ = koravent_transport_host_start(port);
    // Connects only after the host has started on the same port.
    viewer_ = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    const bool connected = waitFor(
        [&] {
            return koravent_transport_status(host_) == KORAVENT_STATUS_CONNECTED &&
                   koravent_transport_status(viewer_) == KORAVENT_STATUS_CONNECTED;
        },
        5s);
    // The admission is sent after the connection wait, and the viewer's reply is polled only if
    // both sides connected; isReady_ is true only when both steps succeed.
    koravent_transport_send_auth_result(host_, 1, KORAVENT_PERM_ALL);
    uint32_t perms = 0;
    isReady_ =
        connected && waitFor([&] { return koravent_transport_poll_auth_result(viewer_, &perms) == 1; }, 5s);
    // The thread starts even when setup failed, so the destructor can always join it.
    thread_ = std::thread([this] { poll(); });
}

VideoViewer::~VideoViewer() {
    // The thread is joined before the handles are closed, because poll() keeps using viewer_ until
    // it sees the flag.
    isRunning_ = false;
    thread_.join();
    koravent_transport_close(viewer_);
    koravent_transport_close(host_);
}

void VideoViewer::poll() {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    CAddressHandle<AVCodecContext, avcodec_free_context> context(avcodec_alloc_context3(decoder));
    avcodec_open2(context.get(), decoder, nullptr);
    CAddressHandle<AVFrame, av_frame_free> frame(av_frame_alloc());
    CAddressHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
    // Starts at 1 MiB and grows whenever the transport asks for more room.
    std::vector<uint8_t> buffer(1 << 20);
    while (isRunning_) {
        int64_t length = koravent_transport_poll_frame(viewer_, buffer.data(), buffer.size());
        // A negative length is the size the pending frame needs: for example -1572864 resizes the
        // buffer to 1.5 MiB, and the next call retries.
        if (length < 0) {
            buffer.resize(static_cast<size_t>(-length));
            continue;
        }
        if (length == 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Frames are recorded before decoding, so frames() also lists frames the decoder rejects.
        ReceivedFrame received{std::chrono::steady_clock::now(), static_cast<size_t>(length), false, false};
        for (const auto& unit : koravent::media::scanNalUnits({buffer.data(), static_cast<size_t>(length)})) {
            // NAL type 5 marks an IDR slice, so the frame counts as a keyframe.
            received.isKeyframe |= unit.type() == 5;
            received.hasParameterSets |= unit.type() == koravent::media::kNalSps;
        }
        {
            std::lock_guard guard(lock_);
            frames_.push_back(received);
        }
        // The packet borrows the buffer and is sent before the next poll overwrites it.
        packet->data = buffer.data();
        packet->size = static_cast<int>(length);
        if (avcodec_send_packet(context.get(), packet.get()) < 0) {
            ++decodeErrors_;
            continue;
        }
        // One packet can yield zero or more pictures; each one replaces latest_ with a serial one
        // higher than the last.
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            RgbPicture picture;
            toRgb(*frame, picture);
            std::lock_guard guard(lock_);
            picture.serial = latest_.serial + 1;
            latest_ = std::move(picture);
        }
    }
}

std::vector<ReceivedFrame> VideoViewer::frames() const {
    std::lock_guard guard(lock_);
    return frames_;
}

RgbPicture VideoViewer::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

bool VideoViewer::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks every 10 ms, then makes one last check after the deadline, so even a zero timeout
    // evaluates the condition once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool VideoViewer::waitForPicture(const std::function<bool(const RgbPicture&)>& predicate,
                                 std::chrono::milliseconds timeout) {
    uint64_t checked = 0;
    return waitFor(
        [&] {
            const RgbPicture picture = latest();
            // A repeated serial means no new picture since the last check, and width 0 means
            // nothing has been decoded yet; in both cases the predicate is not run.
            if (picture.serial == checked || picture.width == 0) {
                return false;
            }
            checked = picture.serial;
            return predicate(picture);
        },
        timeout);
}

double psnr(const RgbPicture& picture,
            const std::function<void(uint32_t x, uint32_t y, uint8_t* rgb)>& expected) {
    double squared = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t want[3] = {};
            expected(x, y, want);
            const uint8_t* got = picture.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(got[c]) - want[c];
                squared += d * d;
            }
        }
    }
    // Averages over every channel of every pixel. An MSE of 1 gives 10·log10(65025) ≈ 48.13 dB,
    // and an exact match returns 99.
    const double mse = squared / (static_cast<double>(picture.width) * picture.height * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace video_test
