// koravent-rendezvous: the rendezvous and relay server.
#include "binding_store.h"
#include "server.h"
#include "server_options.h"

#include <malloc.h>
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

int main(int argc, char** argv) {
    using namespace koravent::rendezvous;
    std::string message;
    bool isError = false;
    // When no options come back, isError sends the message to stderr with exit code 2, and
    // otherwise to stdout with exit code 0.
    const auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), message, isError);
    if (!options) {
        (isError ? std::cerr : std::cout) << message << (message.ends_with('\n') ? "" : "\n");
        return isError ? 2 : 0;
    }
    // The server's random nonces, tokens and signature checks all use libsodium, so it must be
    // initialised before any of them.
    if (sodium_init() < 0) {
        std::cerr << "koravent-rendezvous: libsodium could not be initialised\n";
        return 1;
    }
    auto log = [](const std::string& line) {
        std::fprintf(stderr, "koravent-rendezvous: %s\n", line.c_str());
        std::fflush(stderr);
    };
    std::string error;
    auto store = BindingStore::open(options->databasePath, error);
    if (!store) {
        log(error);
        return 1;
    }
    // With SIGPIPE ignored, writing to a peer that has gone away gives an error code instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A concurrency hint of 1 matches the single thread that runs io.run().
    asio::io_context io(1);
    Server server(io, *options, *store, log);
    // Operator's report: counts, after giving freed heap back so the process's RSS shows live memory.
    // Set up before listening, so a report asked for as soon as the port is open never kills the process.
    asio::signal_set reports(io, SIGUSR1);
    // A signal_set wait completes once, so the handler calls awaitReport() again to wait for the
    // next report. The std::function lets the lambda refer to itself.
    std::function<void()> awaitReport = [&] {
        reports.async_wait([&](const asio::error_code& ec, int) {
            if (ec) {
                return;
            }
            malloc_trim(0);
            const ServerStats stats = server.stats();
            log("stats hosts=" + std::to_string(stats.registeredHosts) +
                " connections=" + std::to_string(stats.connections) +
                " sessions=" + std::to_string(stats.sessions) + " relays=" + std::to_string(stats.relays));
            awaitReport();
        });
    };
    awaitReport();
    if (!server.start(error)) {
        log(error);
        return 1;
    }
    asio::signal_set signals(io, SIGTERM, SIGINT);
    // io.stop() ends run() even while handlers such as the report wait are still pending.
    signals.async_wait([&](const asio::error_code& ec, int signal) {
        if (!ec) {
            log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            server.stop();
            io.stop();
        }
    });
    io.run();
    // Reached after run() returns, which follows SIGTERM or SIGINT.
    log("stopped; " + std::to_string(store->count()) + " ID bindings kept");
    return 0;
}
