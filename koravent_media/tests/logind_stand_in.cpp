/*
 * Runs a fake login manager on the bus at the given address. The constructor connects, exports one
 * vtable at the login1 object path, claims the login1 name and starts a thread that pumps the bus.
 * onCall runs on that thread, records each call under mutex_ and answers or refuses it. Tests read
 * the record from their own thread through calls() or waitForCalls(). The destructor stops and
 * joins the thread before it drops the slot, so no callback can run while the object is being torn
 * down.
 */
#include "logind_stand_in.h"

namespace koravent::media::test {
LogindStandIn::LogindStandIn(const std::string& address) {
    sd_bus* raw = nullptr;
    // Every early return leaves isReady_ false and starts no thread, so the destructor finds
    // nothing to join.
    if (sd_bus_new(&raw) < 0) {
        return;
    }
    bus_.reset(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
        return;
    }
    // All five methods share onCall, which tells the argument kind apart by the "s" or "b" input
    // signature.
    static const sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("LockSession", "s", "", &LogindStandIn::onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("TerminateSession", "s", "", &LogindStandIn::onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Reboot", "b", "", &LogindStandIn::onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOff", "b", "", &LogindStandIn::onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Suspend", "b", "", &LogindStandIn::onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(raw, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kManager, this) < 0) {
        return;
    }
    slot_.reset(slot);
    // isReady_ reflects only the name request. The pump thread starts even when that request
    // fails.
    isReady_ = sd_bus_request_name(raw, "org.freedesktop.login1", 0) >= 0;
    thread_ = std::thread([this] { run(); });
}

// run notices the cleared flag after at most one 20 ms wait, so the join is short.
LogindStandIn::~LogindStandIn() {
    isRunning_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
    slot_.reset();
}

int LogindStandIn::onCall(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<LogindStandIn*>(userdata);
    LogindCall call{sd_bus_message_get_member(message), ""};
    if (sd_bus_message_has_signature(message, "s")) {
        const char* text = nullptr;
        sd_bus_message_read(message, "s", &text);
        call.argument = text != nullptr ? text : "";
    } else {
        int flag = 0;
        sd_bus_message_read(message, "b", &flag);
        call.argument = flag != 0 ? "true" : "false";
    }
    bool isRefused = false;
    {
        const std::lock_guard lock(self->mutex_);
        self->calls_.push_back(call);
        // A call is recorded before the refusal check, so tests also see attempts that were
        // refused.
        isRefused = self->refused_.contains(call.method);
    }
    if (isRefused) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not allowed in this test");
    }
    return sd_bus_reply_method_return(message, "");
}

void LogindStandIn::run() {
    while (isRunning_) {
        // A positive result means work was done, so the loop goes again at once. Zero means idle,
        // so it waits up to 20,000 µs, which is 20 ms. A negative result ends the thread.
        const int processed = sd_bus_process(bus_.get(), nullptr);
        if (processed < 0) {
            return;
        }
        if (processed == 0) {
            sd_bus_wait(bus_.get(), 20'000);
        }
    }
}

void LogindStandIn::refuse(const std::string& method) {
    const std::lock_guard lock(mutex_);
    refused_.insert(method);
}

std::vector<LogindCall> LogindStandIn::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

// Polls every 5 ms and checks once more after the deadline, so a call that lands at the last
// moment still counts.
bool LogindStandIn::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (calls().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return calls().size() >= count;
}

} // namespace koravent::media::test
