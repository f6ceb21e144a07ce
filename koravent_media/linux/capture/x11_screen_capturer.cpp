/*
 * Runs the screen capture loop on one thread: each pass reads the viewer's caps, monitor choice,
 * bitrate feedback and key-frame requests from the core, then makes sure the X connection, grabber
 * and encoder exist before capturing. They form layers torn down from the top: releasePipeline()
 * drops encoder and overlay, dropGrabber() also the grabber, resetDevice() also the display; a
 * later pass rebuilds whatever is missing. Each captured picture gets the pointer drawn in and is
 * encoded, and every access unit goes to pushFrame.
 */
#include "x11_screen_capturer.h"

#include "../debug_output.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace koravent::media {

namespace {

using namespace std::chrono_literals;

// Longest wait for a screen change; changeWait() shortens it when a key frame falls due.
constexpr auto kAcquireTimeout = 16ms;
// How long after the thread starts the first encoder waits for viewer caps before using defaults.
constexpr uint64_t kViewerWaitMs = 500;
constexpr uint64_t kStillRepeatMs = 500;
constexpr uint64_t kKeyframeIntervalMs = 1000;
// RandR changes do not always come as events (monitors set by a client): compare the layout this often.
constexpr uint64_t kLayoutCheckMs = 1000;

// Lines with numbers are cut at a fixed length, as everywhere in the capture log.
void logCut(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The body may use the limit minus 11 bytes, the size of "koravent: " with its terminator: a limit
// of 128 leaves 116 characters, and vsnprintf cuts longer text.
void logCut(size_t limit, const char* format, ...) {
    std::array<char, 160> text{};
    const size_t bodyLimit = std::min(limit, text.size()) - sizeof("koravent: ");
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), bodyLimit, format, arguments);
    va_end(arguments);
    debugLine("%s", text.data());
}

void logStep(const std::string& step, uint32_t code) {
    logCut(160, "%s hr=0x%08X", step.c_str(), code);
}

} // namespace

// Only a missing pushFrame refuses creation, since every encoded frame goes through it.
std::unique_ptr<ScreenCapturer> X11ScreenCapturer::create(void* handle, std::string& errorText) {
    if (handle == nullptr) {
        errorText = "transport handle null";
        return nullptr;
    }
    const auto functions = CoreVideoFunctions::resolve();
    if (functions.pushFrame == nullptr) {
        errorText = "koravent_transport_push_frame sembolü çözülemedi";
        return nullptr;
    }
    return std::unique_ptr<ScreenCapturer>(new X11ScreenCapturer(handle, functions));
}

X11ScreenCapturer::X11ScreenCapturer(void* handle, const CoreVideoFunctions& functions)
    : handle_(handle), core_(functions) {}

X11ScreenCapturer::~X11ScreenCapturer() {
    stop();
}

void X11ScreenCapturer::start() {
    // The exchange makes start() while already running return without creating a second thread.
    if (isRunning_.exchange(true)) {
        return;
    }
    thread_ = std::thread([this] { run(); });
}

void X11ScreenCapturer::stop() {
    {
        // The flag is cleared under wakeLock_ so that a pause() between checking its predicate and
        // sleeping cannot miss the notification below.
        std::lock_guard lock(wakeLock_);
        isRunning_ = false;
    }
    wake_.notify_all();
    // A second stop(), as from the destructor after an explicit one, finds no joinable thread and
    // just returns.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void X11ScreenCapturer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(wakeLock_);
    wake_.wait_for(lock, duration, [this] { return !isRunning_.load(); });
}

uint64_t X11ScreenCapturer::nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void X11ScreenCapturer::run() {
    pthread_setname_np(pthread_self(), "screen-capture"); // found by name in profiles and /proc
    // If the very first connection fails, the thread ends and no later pass retries.
    if (!initDevice()) {
        debugLine("D3D11 cihazı kurulamadı — capture kapalı");
        return;
    }
    startTick_ = nowMs();
    while (isRunning_) {
        pass();
    }
    releasePipeline();
    grabber_.reset();
    display_.reset();
}

void X11ScreenCapturer::pass() {
    readViewerCaps();
    readMonitorSelection();
    updateBitrateEstimate();
    // A request is latched into forceKeyframe_, which stays set until submitFrame() gets a picture
    // accepted.
    if (core_.takeKeyframeRequest != nullptr && core_.takeKeyframeRequest(handle_) == 1) {
        forceKeyframe_ = true;
    }
    sendMonitorCount();
    // A broken X connection is rebuilt at once; if that fails, the pass gives up after about a
    // second of pauses, and the next pass retries through the !display_ branch.
    if (display_ && display_->connectionError() != 0) {
        debugLine("D3D cihazı kayboldu — yeniden kuruluyor");
        resetDevice();
        pause(300ms);
        if (!initDevice()) {
            pause(700ms);
            return;
        }
    }
    if (!display_ && !initDevice()) {
        pause(300ms);
        return;
    }
    if (!grabber_ && !createGrabber()) {
        pause(200ms);
        return;
    }
    // Before the first encoder exists, the loop waits up to kViewerWaitMs from the thread's start
    // for viewer caps, so the first output size already fits the viewer.
    if (!encoder_ && caps_.maxDimension == 0 && nowMs() - startTick_ < kViewerWaitMs) {
        pause(15ms);
        return;
    }
    if (!buildPipeline()) {
        debugLine("pipeline kurulamadı — 1sn sonra tekrar");
        releasePipeline();
        pause(1000ms);
        return;
    }
    captureStep();
}

void X11ScreenCapturer::readViewerCaps() {
    uint32_t dimension = 0;
    uint32_t bitrate = 0;
    if (core_.peekViewerCaps == nullptr || core_.peekViewerCaps(handle_, &dimension, &bitrate) != 1) {
        return;
    }
    const ViewerCaps clamped = clampViewerCaps(dimension, bitrate);
    if (clamped == caps_) {
        return;
    }
    // Only a new maximum dimension needs a new output size, so the encoder is rebuilt; a
    // bitrate-only change is applied to it in place.
    const bool isSameSize = clamped.maxDimension == caps_.maxDimension;
    caps_ = clamped;
    estimator_.resetBitrate();
    logCut(128, "izleyici caps max_dim=%u bitrate=%u", caps_.maxDimension, caps_.bitrate);
    if (encoder_) {
        if (isSameSize) {
            encoder_->setBitrate(effectiveBitrate(caps_.bitrate));
        } else {
            releasePipeline();
        }
    }
}

void X11ScreenCapturer::readMonitorSelection() {
    uint32_t index = 0;
    if (core_.peekSelectedMonitor == nullptr || core_.peekSelectedMonitor(handle_, &index) != 1) {
        return;
    }
    if (hasRequestedMonitor_ && index == requestedMonitor_) {
        return;
    }
    requestedMonitor_ = index;
    hasRequestedMonitor_ = true;
    // The selection wraps modulo the known monitor count: index 3 with two monitors gives 1; with
    // no count yet it counts as 0, and initDevice() applies the request later.
    const uint32_t wanted = monitorCount_ == 0 ? 0 : index % monitorCount_;
    // Only a selection that lands on another monitor tears everything down, so the next pass
    // reconnects and picks requestedMonitor_.
    if (wanted != monitorIndex_) {
        debugLine("monitör değişimi — cihaz yeniden kuruluyor");
        resetDevice();
    }
}

void X11ScreenCapturer::updateBitrateEstimate() {
    if (core_.peekReceiverRate == nullptr || !encoder_) {
        return;
    }
    // The receiver-rate peek is handed over as a callback, so the estimator decides when to query
    // it; bytesSent_ is the running total the encoder callback adds to.
    const auto change = estimator_.update(nowMs(), bytesSent_.load(), caps_.bitrate,
                                          [this] { return core_.peekReceiverRate(handle_); });
    if (change) {
        encoder_->setBitrate(change->bitrateKbps * 1000);
        logCut(160, "BWE sent=%ukbps recv=%dkbps -> bitrate=%ukbps (tavan %u)", change->sentKbps,
               change->receivedKbps, change->bitrateKbps, change->ceilingKbps);
    }
}

void X11ScreenCapturer::sendMonitorCount() {
    if (isMonitorCountSent_ || core_.sendMonitorList == nullptr || core_.status == nullptr ||
        monitorCount_ == 0) {
        return;
    }
    // The count is sent once, when status reports 2; until then every pass checks again.
    if (core_.status(handle_) == 2) {
        core_.sendMonitorList(handle_, monitorCount_);
        isMonitorCountSent_ = true;
    }
}

bool X11ScreenCapturer::initDevice() {
    std::string step;
    uint32_t code = 0;
    auto display = XDisplay::connect(step, code);
    if (!display) {
        logStep(step, code);
        return false;
    }
    const auto monitors = display->monitors();
    if (monitors.empty()) {
        return false;
    }
    monitorCount_ = static_cast<uint32_t>(monitors.size());
    // A requested index wraps modulo the count; without a request the primary monitor is used.
    monitorIndex_ =
        hasRequestedMonitor_ ? requestedMonitor_ % monitorCount_ : XDisplay::primaryIndex(monitors);
    monitor_ = monitors[monitorIndex_];
    display_ = std::move(display);
    return true;
}

void X11ScreenCapturer::resetDevice() {
    releasePipeline();
    dropGrabber();
    display_.reset();
    // With source_ cleared, buildPipeline() refuses to build until a new grabber has reported its
    // size.
    source_ = {};
}

void X11ScreenCapturer::dropGrabber() {
    grabber_.reset();
    // The picture lived in the grabber.
    hasFrame_ = false;
}

bool X11ScreenCapturer::createGrabber() {
    // The layout may have changed since the connection was made (RandR): take the monitor afresh.
    const auto monitors = display_->monitors();
    if (monitors.empty()) {
        logStep("xcb_randr_get_monitors", static_cast<uint32_t>(display_->connectionError()));
        return false;
    }
    monitorCount_ = static_cast<uint32_t>(monitors.size());
    // The chosen index is kept while it still exists; only when monitors went away is it chosen
    // again, wrapped or primary.
    if (monitorIndex_ >= monitorCount_) {
        monitorIndex_ =
            hasRequestedMonitor_ ? requestedMonitor_ % monitorCount_ : XDisplay::primaryIndex(monitors);
    }
    monitor_ = monitors[monitorIndex_];
    std::string step;
    uint32_t code = 0;
    grabber_ = XMonitorGrabber::create(*display_, monitor_, step, code);
    if (!grabber_) {
        logStep(step, code);
        return false;
    }
    lastLayoutCheckTick_ = nowMs();
    const PictureSize size{grabber_->width(), grabber_->height()};
    // A grabber of the same size keeps the existing encoder; another size releases it so
    // buildPipeline() makes one for the new source.
    if (size != source_) {
        source_ = size;
        releasePipeline();
    }
    return true;
}

bool X11ScreenCapturer::buildPipeline() {
    if (encoder_) {
        return true;
    }
    if (source_.width == 0 || source_.height == 0) {
        return false;
    }
    const PictureSize output = outputSize(source_, caps_.maxDimension);
    encoder_ = PictureEncoder::create(
        source_, output, effectiveBitrate(caps_.bitrate),
        [this](std::span<const uint8_t> accessUnit, bool keyframe) {
            bytesSent_.fetch_add(accessUnit.size());
            core_.pushFrame(handle_, accessUnit.data(), accessUnit.size(), keyframe);
        },
        [] { debugLine("keyframe SPS/PPS'siz — decoder toparlanmayı beklemeli"); });
    if (!encoder_) {
        debugLine("H.264 encoder kurulamadı");
        return false;
    }
    logCut(160, "video monitor %u/%u %ux%u -> %ux%u, %u bit/s%s", monitorIndex_, monitorCount_, source_.width,
           source_.height, output.width, output.height, effectiveBitrate(caps_.bitrate),
           grabber_->usesSharedMemory() ? "" : " (no MIT-SHM)");
    overlay_ = std::make_unique<CursorOverlay>();
    pointerSerial_ = 0; // the new overlay needs the shape again
    // INT32_MIN is a place no pointer reports, so the next updatePointer() also sends the position
    // to the new overlay.
    pointerLeft_ = INT32_MIN;
    // Zero makes isKeyframeDue() true, so a new encoder's first picture is a key frame.
    lastKeyframeTick_ = 0;
    // A rebuilt pipeline starts from a fresh picture instead of waiting for the screen to change.
    grabber_->requestPicture();
    return true;
}

void X11ScreenCapturer::releasePipeline() {
    if (encoder_) {
        encoder_->stop();
        encoder_.reset();
    }
    overlay_.reset();
    hasFrame_ = false;
}

bool X11ScreenCapturer::updatePointer() {
    if (!overlay_) {
        return false;
    }
    // The current serial is passed in; the shape is taken only when the returned serial differs
    // and carries a non-empty image.
    auto pointer = display_->pointer(pointerSerial_);
    if (!pointer) {
        return false;
    }
    bool isChanged = false;
    if (pointer->serial != pointerSerial_ && pointer->image.width != 0) {
        pointerSerial_ = pointer->serial;
        overlay_->updateShape(std::move(pointer->image));
        isChanged = true;
    }
    // Position is relative to the monitor and shifted by the hotspot: pointer at (2000, 100),
    // hotspot (3, 2), monitor at (1920, 0) gives (77, 98).
    const int32_t left = pointer->x - static_cast<int32_t>(pointer->hotX) - monitor_.x;
    const int32_t top = pointer->y - static_cast<int32_t>(pointer->hotY) - monitor_.y;
    if (left != pointerLeft_ || top != pointerTop_) {
        pointerLeft_ = left;
        pointerTop_ = top;
        overlay_->updatePosition(left, top, true);
        isChanged = true;
    }
    return isChanged;
}

std::chrono::milliseconds X11ScreenCapturer::changeWait() const {
    if (!hasFrame_ || lastKeyframeTick_ == 0) {
        return kAcquireTimeout;
    }
    const uint64_t sinceKeyframe = nowMs() - lastKeyframeTick_;
    // Example: a key frame sent 990 ms ago gives untilDue 10 and a 10 ms wait; at 1000 ms or more
    // it is 0, and the clamp raises the wait to 1 ms.
    const uint64_t untilDue = sinceKeyframe >= kKeyframeIntervalMs ? 0 : kKeyframeIntervalMs - sinceKeyframe;
    // At least 1 ms, so that an encoder refusing pictures cannot turn the loop into a spin.
    return std::clamp(std::chrono::milliseconds(untilDue), std::chrono::milliseconds(1), kAcquireTimeout);
}

bool X11ScreenCapturer::isKeyframeDue(uint64_t now) const {
    // Zero means no key frame since the pipeline was built, so one is due at once.
    return lastKeyframeTick_ == 0 || now - lastKeyframeTick_ >= kKeyframeIntervalMs;
}

void X11ScreenCapturer::captureStep() {
    auto wait = grabber_->waitForChange(changeWait());
    const uint64_t now = nowMs();
    // The layout is compared here every kLayoutCheckMs; a different monitor count, a vanished
    // index or a monitor that no longer matches the captured one is handled as lost access, so the
    // grabber is recreated with fresh geometry.
    if (wait != XMonitorGrabber::Wait::ConnectionLost && now - lastLayoutCheckTick_ >= kLayoutCheckMs) {
        lastLayoutCheckTick_ = now;
        const auto monitors = display_->monitors();
        if (monitors.size() != monitorCount_ || monitorIndex_ >= monitors.size() ||
            monitors[monitorIndex_] != monitor_) {
            wait = XMonitorGrabber::Wait::AccessLost;
        }
    }
    switch (wait) {
    case XMonitorGrabber::Wait::AccessLost:
        // Only the grabber goes; the next pass's createGrabber() re-reads the monitors and keeps
        // the encoder if the size is unchanged.
        dropGrabber();
        return;
    case XMonitorGrabber::Wait::ConnectionLost:
        // A lost connection tears down every layer; the next pass reconnects through initDevice().
        resetDevice();
        return;
    case XMonitorGrabber::Wait::Timeout:
        // A pointer that moved re-sends the last picture with the pointer at its new place. A due or
        // requested key frame goes out while the screen is quiet: a whole-screen picture takes several
        // times longer to encode and decode, and a change that had to carry it would reach the viewer that
        // much later.
        if (updatePointer() || (hasFrame_ && (now - lastSubmitTick_ >= kStillRepeatMs || isKeyframeDue(now) ||
                                              forceKeyframe_))) {
            encodeCurrentFrame();
        }
        return;
    case XMonitorGrabber::Wait::Changed:
        break;
    }
    uint32_t code = 0;
    if (!grabber_->grab(code)) {
        logStep(grabber_->usesSharedMemory() ? "xcb_shm_get_image" : "xcb_get_image", code);
        // Most often the monitor no longer fits the screen: take its geometry afresh.
        dropGrabber();
        pause(100ms);
        return;
    }
    // The pointer is refreshed before encoding so the new picture carries its current place and
    // shape.
    hasFrame_ = true;
    updatePointer();
    encodeCurrentFrame();
}

// The pointer is drawn into the grabber's own buffer only for the encode and taken out again
// afterwards, so a later re-send of this picture after a pointer move shows no trace of the old
// place.
void X11ScreenCapturer::encodeCurrentFrame() {
    if (!hasFrame_ || !encoder_ || !grabber_) {
        return;
    }
    const auto pixels = grabber_->pixels();
    if (overlay_) {
        overlay_->draw(pixels, grabber_->width(), grabber_->height(), grabber_->stride());
    }
    submitFrame();
    if (overlay_) {
        overlay_->restore(pixels, grabber_->stride());
    }
}

void X11ScreenCapturer::submitFrame() {
    const uint64_t now = nowMs();
    const bool isKeyframe = forceKeyframe_ || isKeyframeDue(now);
    if (!encoder_->encode(grabber_->pixels(), grabber_->stride(), isKeyframe)) {
        // A refused picture changes no state: forceKeyframe_ stays set and the key-frame clock is
        // untouched, so the next submission tries again.
        return;
    }
    lastSubmitTick_ = now;
    if (isKeyframe) {
        lastKeyframeTick_ = now;
    }
    // Any accepted picture clears the flag, since it went out as a key frame whenever the flag was
    // set.
    forceKeyframe_ = false;
}

} // namespace koravent::media
