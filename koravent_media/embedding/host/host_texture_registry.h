// The app side of the texture registrar: pixel-buffer textures by id, read by TextureItem.
// Threads: register, mark and unregister from any thread. copyLatest runs on the render thread.
// Signals are emitted on the registry's (UI) thread. Completion callbacks of unregistrations run on the
// UI thread, or in the destructor for those still pending; each runs exactly once.
#pragma once

#include "koravent_embedding/koravent_plugin_registrar.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace koravent::embedding {

class HostTextureRegistry : public QObject {
    Q_OBJECT
public:
    // Pictures larger than this on either side are refused (they would not fit a texture anyway).
    static constexpr size_t kMaxDimension = 16384;

    explicit HostTextureRegistry(QObject* parent = nullptr) : QObject(parent) {}
    ~HostTextureRegistry() override;

    int64_t registerPixelBuffer(KoraventPixelBufferCallback callback, void* userData);
    bool markFrameAvailable(int64_t textureId);
    // Waits for a copy of this texture that is running now; afterwards its callback is never called
    // again, and the completion is queued.
    void unregister(int64_t textureId, KoraventTextureUnregisteredCallback callback, void* userData);
    bool isRegistered(int64_t textureId) const;

    enum class CopyResult { Unchanged, Copied, NoPicture, Unknown };
    // When a frame was marked since lastGeneration, asks the texture for its picture and copies it into
    // picture (and releases the texture's buffer before returning). Any thread; meant for the render thread.
    CopyResult copyLatest(int64_t textureId, uint64_t& lastGeneration, QImage& picture);

signals:
    void frameAvailable(qint64 textureId);
    void textureUnregistered(qint64 textureId);

private:
    struct Entry;
    struct Completion {
        KoraventTextureUnregisteredCallback callback;
        void* userData;
    };

    std::shared_ptr<Entry> find(int64_t textureId) const;
    void runCompletions();

    mutable std::mutex mutex_;
    std::map<int64_t, std::shared_ptr<Entry>> textures_;
    int64_t nextId_ = 1;
    std::vector<Completion> completions_;
};

} // namespace koravent::embedding
