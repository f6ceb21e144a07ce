// The one internal I/O thread that runs every socket, timer and handshake of the library.
#pragma once

#include <asio.hpp>

#include <thread>

namespace koravent::core::transport {

class IoRuntime {
public:
    // Started on first use and never stopped: handles may be used from other threads until the process
    // ends, so no static destructor may join this thread.
    static IoRuntime& instance();
    asio::io_context& context() { return context_; }

private:
    IoRuntime();
    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

} // namespace koravent::core::transport
