#include "logind_session_control.h"

#include "../debug_output.h"
#include "c_handle.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace koravent::media {
namespace {

using SdBus = CHandle<sd_bus, sd_bus_flush_close_unref>;
using SdBusMessage = CHandle<sd_bus_message, sd_bus_message_unref>;
struct SdBusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    SdBusError() = default;
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;
    ~SdBusError() { sd_bus_error_free(&error); }
};

SdBus openBus() {
    sd_bus* raw = nullptr;
    const char* address = std::getenv(LogindSessionControl::kBusEnvironment);
    if (address == nullptr || *address == '\0') {
        return SdBus(sd_bus_open_system(&raw) >= 0 ? raw : nullptr);
    }
    if (sd_bus_new(&raw) < 0) {
        return nullptr;
    }
    SdBus bus(raw);
    if (sd_bus_set_address(raw, address) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
}

const char* methodOf(SessionCommand command) {
    switch (command) {
    case SessionCommand::lock:
        return "LockSession";
    case SessionCommand::logOff:
        return "TerminateSession";
    case SessionCommand::restart:
        return "Reboot";
    case SessionCommand::powerOff:
        return "PowerOff";
    case SessionCommand::suspend:
        return "Suspend";
    }
    return "";
}

} // namespace

bool LogindSessionControl::run(SessionCommand command) {
    const char* method = methodOf(command);
    SdBus bus = openBus();
    if (!bus) {
        debugLine("remote command %s: logind cannot be reached", method);
        return false;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", method) < 0) {
        return false;
    }
    SdBusMessage call(raw);
    int appended = 0;
    if (command == SessionCommand::lock || command == SessionCommand::logOff) {
        // Our own session; "auto" lets logind pick the caller's session when none is named.
        const char* session = std::getenv("XDG_SESSION_ID");
        appended =
            sd_bus_message_append(call.get(), "s", session != nullptr && *session != '\0' ? session : "auto");
    } else {
        // Not interactive: nobody at the host is asked for a password on the viewer's behalf.
        appended = sd_bus_message_append(call.get(), "b", 0);
    }
    if (appended < 0) {
        return false;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const auto timeoutUs = static_cast<uint64_t>(std::chrono::microseconds(kCallTimeout).count());
    const int result = sd_bus_call(bus.get(), call.get(), timeoutUs, &error.error, &reply);
    SdBusMessage replyHolder(reply);
    if (result < 0) {
        debugLine("remote command %s refused: %s %s", method, error.error.name ? error.error.name : "",
                  error.error.message ? error.error.message : "");
        return false;
    }
    return true;
}

} // namespace koravent::media
