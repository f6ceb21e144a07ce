// SCAFFOLDING: the worker a factory returns until the worker's real backend exists. It starts no thread
// and does nothing; it lets the plugin's channel behave (create, start, stop, destroy) as it will with
// the real worker.
#pragma once

namespace koravent::media {

template <typename Interface> class InertWorker final : public Interface {
public:
    void start() override {}
    void stop() override {}
};

} // namespace koravent::media
