// A host and a viewer transport of the real core over loopback, connected and admitted with every
// permission. Closed on destruction.
#pragma once

#include <chrono>
#include <functional>

namespace viewer_test {

class LoopbackTransports {
public:
    LoopbackTransports();
    ~LoopbackTransports();
    LoopbackTransports(const LoopbackTransports&) = delete;
    LoopbackTransports& operator=(const LoopbackTransports&) = delete;

    bool isReady() const { return isReady_; }
    void* host() const { return host_; }
    void* viewer() const { return viewer_; }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

private:
    void* host_ = nullptr;
    void* viewer_ = nullptr;
    bool isReady_ = false;
};

} // namespace viewer_test
