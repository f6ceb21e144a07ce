// Lock, log off, restart, power off and suspend through systemd-logind over D-Bus (sd-bus). The bus
// is the system bus, or the one named by KORAVENT_LOGIND_BUS (a D-Bus address) — tests point that
// at a private bus, so they never reach the machine's real logind. Blocking (at most kCallTimeout);
// any thread.
#pragma once

#include <chrono>

namespace koravent::media {

enum class SessionCommand { lock, logOff, restart, powerOff, suspend };

class LogindSessionControl {
public:
    static constexpr const char* kBusEnvironment = "KORAVENT_LOGIND_BUS";
    static constexpr std::chrono::seconds kCallTimeout{5};

    // True when logind accepted the call; a refusal (polkit, no session) is one debug line.
    static bool run(SessionCommand command);
};

} // namespace koravent::media
