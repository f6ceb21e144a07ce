// Internal state of the server shared by its connection handlers (one io_context thread).
#pragma once

#include "rate_limiter.h"
#include "rendezvous_protocol.h"
#include "server.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace koravent::rendezvous {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A registered host's control connection.
struct HostControl : std::enable_shared_from_this<HostControl> {
    HostControl(tcp::socket s, std::string n, bool code, std::string from)
        : socket(std::move(s)), name(std::move(n)), isCode(code), source(std::move(from)) {}

    void send(const Message& message);
    void close();

    tcp::socket socket;
    std::string name; // device ID or support code
    bool isCode;
    std::string source;
    bool consumed = false; // a support code pairs once
    bool closed = false;
    Clock::time_point lastFrame = Clock::now();

private:
    void writeNext();
    std::deque<std::vector<std::uint8_t>> outbox_;
    bool writing_ = false;
};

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
          globalLookups(options.globalLookupRate, options.globalLookupBurst, Clock::now()) {}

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

    std::unordered_map<std::string, std::shared_ptr<HostControl>> hostsById;
    std::unordered_map<std::string, std::shared_ptr<HostControl>> hostsByCode;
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

private:
    Server::State& state_;
    std::string source_;
    std::vector<tcp::socket*> sockets_;
};

// IPv4 address, or the /64 of an IPv6 address.
std::string sourceKey(const asio::ip::address& address);
std::string maskCode(const std::string& code);
std::int64_t nowMs();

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
