// Stands in for systemd-logind on a private bus: claims org.freedesktop.login1, answers the Manager
// methods the injector calls and records each call (method and argument). A method named in
// refuse() is answered with AccessDenied, as polkit would.
#pragma once

#include "c_handle.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace koravent::media::test {

struct LogindCall {
    std::string method;
    std::string argument; // the session id, or "true"/"false"
    bool operator==(const LogindCall&) const = default;
};

class LogindStandIn {
public:
    explicit LogindStandIn(const std::string& address);
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    bool isReady() const { return isReady_; }
    void refuse(const std::string& method);
    std::vector<LogindCall> calls() const;
    bool waitForCalls(size_t count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void run();

    CHandle<sd_bus, sd_bus_flush_close_unref> bus_;
    CHandle<sd_bus_slot, sd_bus_slot_unref> slot_;
    bool isReady_ = false;
    mutable std::mutex mutex_;
    std::vector<LogindCall> calls_;
    std::set<std::string> refused_;
    std::atomic<bool> isRunning_{true};
    std::thread thread_;
};

} // namespace koravent::media::test
