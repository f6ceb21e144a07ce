// A texture registrar for latency runs: on every new picture it reads one pixel of the published
// picture (on the decoder thread, right after the publish) and records when it first shows the colour
// the run waits for.
#pragma once

#include "koravent_embedding/texture_registrar.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class MarkerTextureHost {
public:
    using Clock = std::chrono::steady_clock;

    MarkerTextureHost(uint32_t x, uint32_t y);
    koravent::embedding::TextureRegistrar* registrar() { return &registrar_; }

    // Starts waiting for a published picture whose marker pixel is white (or black).
    void expect(bool isWhite);
    // The time the marker was first seen since expect(), if it was.
    bool seenAt(Clock::time_point& when) const;
    uint64_t pictures() const { return pictures_.load(); }

private:
    struct Registrar {
        KoraventPluginRegistrar base;
        MarkerTextureHost* owner;
    };
    static MarkerTextureHost& of(KoraventPluginRegistrarRef ref);
    static int64_t registerTexture(KoraventPluginRegistrarRef ref, KoraventPixelBufferCallback callback,
                                   void* userData);
    static bool markFrame(KoraventPluginRegistrarRef ref, int64_t textureId);
    static void unregisterTexture(KoraventPluginRegistrarRef ref, int64_t textureId,
                                  KoraventTextureUnregisteredCallback callback, void* userData);

    uint32_t x_;
    uint32_t y_;
    KoraventPluginRegistrarApi api_{};
    Registrar ref_{};
    koravent::embedding::TextureRegistrar registrar_;
    std::mutex mutex_;
    KoraventPixelBufferCallback callback_ = nullptr;
    void* userData_ = nullptr;
    bool isWaiting_ = false;
    bool wantWhite_ = false;
    bool isSeen_ = false;
    Clock::time_point seenAt_;
    std::atomic<uint64_t> pictures_{0};
};
