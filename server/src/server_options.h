// Settings of koravent-rendezvous, all set by command-line flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace koravent::rendezvous {

struct ServerOptions {
    std::string listenAddress = "0.0.0.0";
    std::uint16_t port = 47900;
    std::string databasePath = "koravent-rendezvous.db";
    std::size_t maxSessions = 10000;          // relayed and pending sessions together
    std::size_t maxConnections = 200000;      // all open connections
    std::size_t maxConnectionsPerSource = 64; // per IPv4 address or IPv6 /64
    double lookupRate = 5.0;                  // viewer look-ups per second and source
    double lookupBurst = 20.0;
    double failedLookupRate = 0.2; // unknown targets per second and source (code guessing)
    double failedLookupBurst = 5.0;
    double globalLookupRate = 2000.0; // look-ups per second, all sources
    double globalLookupBurst = 4000.0;
    std::size_t sessionBufferBytes = 65536; // per direction of each relayed session
    int firstFrameTimeoutMs = 10000;
    int attachTimeoutMs = 10000; // host's data connection after a viewer's look-up
    int pingIntervalMs = 15000;
    int deadPeerTimeoutMs = 45000; // control connection without any frame
};

// Parses argv; on --help or an error returns nullopt with the text to print in message (isError says
// which).
std::optional<ServerOptions> parseOptions(const std::vector<std::string>& args, std::string& message,
                                          bool& isError);
std::string helpText();

} // namespace koravent::rendezvous
