// Internal state of the server shared by its connection handlers (one io_context thread).
#pragma once

#include "host_control.h"
#include "keep_alive_sweep.h"
#include "rate_limiter.h"
#include "rendezvous_protocol.h"
#include "server.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace koravent::rendezvous {

using asio::ip::tcp;

// A viewer waiting for its host's data connection.
struct PendingSession {
    explicit PendingSession(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    std::optional<tcp::socket> host;
};

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(asio::io_context& context, ServerOptions o, BindingStore& s, LogSink sink)
        : io(context), options(std::move(o)), store(s), log(std::move(sink)), acceptor(context),
          lookups(options.lookupRate, options.lookupBurst),
          failedLookups(options.failedLookupRate, options.failedLookupBurst),
          globalLookups(options.globalLookupRate, options.globalLookupBurst, Clock::now()),
          keepAlive(context, std::chrono::milliseconds(options.pingIntervalMs),
                    std::chrono::milliseconds(options.deadPeerTimeoutMs)) {}

    asio::io_context& io;
    ServerOptions options;
    BindingStore& store;
    LogSink log;
    tcp::acceptor acceptor;
    bool stopping = false;

    RateLimiter lookups;
    RateLimiter failedLookups;
    TokenBucket globalLookups;
    std::size_t refusedLookupsUnlogged = 0;
    Clock::time_point lastRefusalLog{};

    std::unordered_map<std::string, std::size_t> connectionsPerSource;
    std::size_t connections = 0;
    std::size_t sessions = 0;
    std::size_t relays = 0;
    std::set<tcp::socket*> openSockets; // for closing everything on stop

    // Keyed by hostKey(digits); a host leaves its table when its connection closes.
    std::unordered_map<std::uint64_t, std::shared_ptr<HostControl>> hostsById;
    std::unordered_map<std::uint64_t, std::shared_ptr<HostControl>> hostsByCode;
    KeepAliveSweep keepAlive;
    std::map<Token, std::shared_ptr<PendingSession>> pending;

    void logLine(const std::string& line) const {
        if (log) {
            log(line);
        }
    }
    void noteRefusedLookup(const std::string& what);
};

// Keeps the connection counts (per source and in all) while a connection lives.
class ConnectionSlot {
public:
    ConnectionSlot(Server::State& state, std::string source, tcp::socket& socket);
    ~ConnectionSlot();
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    void track(tcp::socket& socket);
    // A registered host keeps the slot beyond this object; the entry is its per-source count.
    SourceEntry& handOver();

private:
    Server::State& state_;
    std::string source_;
    std::vector<tcp::socket*> sockets_;
    bool handedOver_ = false;
};

// IPv4 address, or the /64 of an IPv6 address.
std::string sourceKey(const asio::ip::address& address);
std::string maskCode(const std::string& code);
std::int64_t nowMs();
// Moves an accepted connection onto a ControlSocket; nullopt when the descriptor cannot be moved.
std::optional<ControlSocket> toControlSocket(asio::io_context& io, tcp::socket& socket);

// Reads one frame within timeoutMs (0: no limit); nullopt on error, time-out or a malformed frame.
asio::awaitable<std::optional<Message>> readFrame(tcp::socket& socket, int timeoutMs);
// Pass a named message: GCC 12 destroys non-trivial temporaries of a co_await operand twice.
asio::awaitable<bool> writeMessage(tcp::socket& socket, const Message& message);

asio::awaitable<void> serveHostById(std::shared_ptr<Server::State> state, tcp::socket socket,
                                    std::string source, HostIdHello hello);
asio::awaitable<void> serveHostByCode(std::shared_ptr<Server::State> state, tcp::socket socket,
                                      std::string source, HostCodeHello hello);
// Splices the two connections until both directions have ended.
asio::awaitable<void> relay(std::shared_ptr<Server::State> state, tcp::socket viewer, tcp::socket host);

} // namespace koravent::rendezvous
