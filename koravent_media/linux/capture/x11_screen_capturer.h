// The host's screen capturer on X11: one capture thread that follows the viewer's wishes (caps,
// monitor, key frames), takes the selected RandR monitor's pictures, draws the pointer, encodes them
// and pushes every access unit to the core. The thread owns every X and encoder object; start() and
// stop() come from the UI thread; stop() joins the thread.
#pragma once

#include "../workers/screen_capturer.h"
#include "bitrate_estimator.h"
#include "core_video_functions.h"
#include "cursor_overlay.h"
#include "picture_encoder.h"
#include "video_limits.h"
#include "x_display.h"
#include "x_monitor_grabber.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace koravent::media {

class X11ScreenCapturer final : public ScreenCapturer {
public:
    // None, with errorText set, for a null handle or a core without koravent_transport_push_frame.
    static std::unique_ptr<ScreenCapturer> create(void* handle, std::string& errorText);
    ~X11ScreenCapturer() override;

    void start() override;
    void stop() override;

private:
    X11ScreenCapturer(void* handle, const CoreVideoFunctions& functions);

    void run();
    void pass();
    void readViewerCaps();
    void readMonitorSelection();
    void updateBitrateEstimate();
    void sendMonitorCount();
    void captureStep();
    // How long to wait for a change: the acquire timeout, cut short when a key frame falls due (1 ms at
    // least).
    std::chrono::milliseconds changeWait() const;
    bool isKeyframeDue(uint64_t now) const;

    bool initDevice();
    void resetDevice();
    bool createGrabber();
    bool buildPipeline();
    void releasePipeline();
    void dropGrabber();
    bool updatePointer();
    void encodeCurrentFrame();
    void submitFrame();

    // Sleeps, but wakes at once when stop() is called.
    void pause(std::chrono::milliseconds duration);
    static uint64_t nowMs();

    void* handle_;
    CoreVideoFunctions core_;
    std::atomic<uint64_t> bytesSent_{0};
    BitrateEstimator estimator_;
    uint32_t monitorCount_ = 0;
    bool isMonitorCountSent_ = false;
    uint32_t requestedMonitor_ = 0;
    bool hasRequestedMonitor_ = false;
    uint32_t monitorIndex_ = 0;
    ViewerCaps caps_;
    uint64_t startTick_ = 0;

    std::unique_ptr<XDisplay> display_;
    XMonitor monitor_;
    std::unique_ptr<XMonitorGrabber> grabber_;
    uint64_t lastLayoutCheckTick_ = 0;
    PictureSize source_;
    std::unique_ptr<PictureEncoder> encoder_;
    std::unique_ptr<CursorOverlay> overlay_;
    uint32_t pointerSerial_ = 0;
    int32_t pointerLeft_ = INT32_MIN;
    int32_t pointerTop_ = INT32_MIN;

    bool hasFrame_ = false;
    uint64_t lastSubmitTick_ = 0;
    uint64_t lastKeyframeTick_ = 0;
    bool forceKeyframe_ = false;

    std::thread thread_;
    std::atomic<bool> isRunning_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
};

} // namespace koravent::media
