// koravent-rendezvous: registers hosts (device ID with proof of key ownership, or support code),
// answers viewers' look-ups and splices each viewer with a fresh data connection from its host.
// Single-threaded: everything runs on the io_context given at construction.
#pragma once

#include "binding_store.h"
#include "server_options.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <string>

namespace koravent::rendezvous {

struct ServerStats {
    std::size_t connections = 0;
    std::size_t registeredHosts = 0;
    std::size_t sessions = 0; // pending and relaying
    std::size_t relays = 0;
};

class Server {
public:
    using LogSink = std::function<void(const std::string&)>;

    Server(asio::io_context& io, ServerOptions options, BindingStore& store, LogSink log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts accepting; false with an error text when the address cannot be used.
    bool start(std::string& error);
    // Stops accepting and closes every connection.
    void stop();
    std::uint16_t port() const;
    ServerStats stats() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace koravent::rendezvous
