// Workers that only record what the plugin object does with them, in one shared event list.
#pragma once

#include "workers/worker_factory.h"

#include <string>
#include <vector>

// Function-local static, so every worker type and every test in the process appends to the same
// list, in the order the calls happen; nothing here clears it.
inline std::vector<std::string>& workerEvents() {
    static std::vector<std::string> events;
    return events;
}

// Records name.start, name.stop and name.destroy for any worker interface whose start and stop are
// overridable.
template <typename Interface> class RecordingWorker final : public Interface {
public:
    explicit RecordingWorker(std::string name) : name_(std::move(name)) {}
    ~RecordingWorker() override { workerEvents().push_back(name_ + ".destroy"); }
    void start() override { workerEvents().push_back(name_ + ".start"); }
    void stop() override { workerEvents().push_back(name_ + ".stop"); }

private:
    std::string name_;
};

class RecordingRenderer final : public koravent::media::RemoteRenderer {
public:
    RecordingRenderer(koravent::embedding::TextureRegistrar* registrar, uint32_t width, uint32_t height)
        : texture_([](size_t, size_t) -> const KoraventPixelBuffer* { return nullptr; }), width_(width),
          height_(height) {
        // Registers a texture whose pixel callback always returns null, so the id is real but no
        // picture is ever supplied; the id then names this renderer's events.
        textureId_ = registrar->registerTexture(&texture_);
    }
    ~RecordingRenderer() override {
        workerEvents().push_back("renderer" + std::to_string(textureId_) + ".destroy");
    }
    int64_t textureId() const override { return textureId_; }
    uint32_t publishedWidth() const override { return width_; }
    uint32_t publishedHeight() const override { return height_; }
    void stop() override { workerEvents().push_back("renderer" + std::to_string(textureId_) + ".stop"); }

private:
    koravent::embedding::PixelBufferTexture texture_;
    // -1 only until the constructor body stores the registrar's answer.
    int64_t textureId_ = -1;
    uint32_t width_;
    uint32_t height_;
};
