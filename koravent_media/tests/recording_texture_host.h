// A texture registrar for renderer tests: one pixel-buffer texture at a time, frame marks counted,
// pictures copied out on request (as a render thread would), unregistration completed at once on the
// calling thread after any running copy.
#pragma once

#include "koravent_embedding/texture_registrar.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace viewer_test {

struct CopiedPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

class RecordingTextureHost {
public:
    RecordingTextureHost();
    RecordingTextureHost(const RecordingTextureHost&) = delete;
    RecordingTextureHost& operator=(const RecordingTextureHost&) = delete;

    koravent::embedding::TextureRegistrar* registrar() { return &registrar_; }
    uint64_t marks() const { return marks_.load(); }
    bool isRegistered() const;
    int unregistrations() const { return unregistrations_.load(); }
    // Calls the texture's copy callback; false when there is no texture or no picture.
    bool copy(CopiedPicture& picture);
    // Makes the next registration fail.
    void refuseNextRegistration() { isRefusing_ = true; }

private:
    struct Registrar {
        KoraventPluginRegistrar base;
        RecordingTextureHost* owner;
    };
    static RecordingTextureHost& of(KoraventPluginRegistrarRef ref);
    static int64_t registerTexture(KoraventPluginRegistrarRef ref, KoraventPixelBufferCallback callback,
                                   void* userData);
    static bool markFrame(KoraventPluginRegistrarRef ref, int64_t textureId);
    static void unregisterTexture(KoraventPluginRegistrarRef ref, int64_t textureId,
                                  KoraventTextureUnregisteredCallback callback, void* userData);

    KoraventPluginRegistrarApi api_{};
    Registrar ref_{};
    koravent::embedding::TextureRegistrar registrar_;
    mutable std::mutex mutex_; // held while a copy runs, so unregistration waits for it
    KoraventPixelBufferCallback callback_ = nullptr;
    void* userData_ = nullptr;
    int64_t textureId_ = -1;
    int64_t nextId_ = 1;
    bool isRefusing_ = false;
    std::atomic<uint64_t> marks_{0};
    std::atomic<int> unregistrations_{0};
};

} // namespace viewer_test
