// The host's InputInjector on X: one input thread polls the core every 8 ms, applies every waiting
// input event through XTest, then runs the waiting remote commands (logind, privacy screen). The X
// connection lives on the input thread; when the thread ends it releases every key and button it
// pressed, so a session that drops mid-drag or with Ctrl held leaves nothing stuck. start()/stop()
// are called on one thread (the plugin's); stop() joins the input thread and then closes the privacy
// screen.
#pragma once

#include "../workers/input_injector.h"
#include "core_input_functions.h"
#include "monitor_layout.h"
#include "privacy_overlay.h"
#include "wheel_accumulator.h"
#include "x_input_device.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace koravent::media {

class XInputInjector final : public InputInjector {
public:
    static constexpr std::chrono::milliseconds kPollInterval{8};

    XInputInjector(void* handle, const CoreInputFunctions& functions);
    ~XInputInjector() override;
    XInputInjector(const XInputInjector&) = delete;
    XInputInjector& operator=(const XInputInjector&) = delete;

    void start() override;
    void stop() override;

private:
    void run();
    void handleEvent(const InputEvent& event);
    void move(double x, double y);
    void typeWaitingText();
    void runCommands();
    void execute(int32_t code);

    void* handle_;
    CoreInputFunctions core_;
    int64_t cachedSelection_ = -1;
    MonitorRect rect_;
    bool isRectValid_ = false;
    std::thread thread_;
    std::atomic<bool> isRunning_{false};
    std::unique_ptr<PrivacyOverlay> privacy_;
    WheelAccumulator wheel_;
    std::unique_ptr<XInputDevice> device_; // input thread only
    std::chrono::steady_clock::time_point lastOpenAttempt_;
    bool hasReportedOpenFailure_ = false; // retried every second, reported once
};

} // namespace koravent::media
