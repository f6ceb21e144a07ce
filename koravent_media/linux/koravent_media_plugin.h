// The media plugin object: answers the media channel and owns the worker objects. Owned by its
// registrar; every method runs on the UI thread, one call at a time, so no lock guards the fields.
#pragma once

#include "koravent_embedding/method_result.h"
#include "koravent_embedding/plugin_registrar.h"
#include "koravent_embedding/standard_codec.h"
#include "workers/worker_factory.h"

#include <cstdint>
#include <map>
#include <memory>

namespace koravent::media {

inline constexpr const char* kMediaChannel = "com.fernquill.koravent/media";

class KoraventMediaPlugin : public embedding::Plugin {
public:
    // Creates the plugin, installs its channel handler and hands it to the registrar.
    static void RegisterWithRegistrar(embedding::PluginRegistrar* registrar, WorkerFactory factory = {});

    KoraventMediaPlugin(embedding::PluginRegistrar* registrar, WorkerFactory factory)
        : registrar_(registrar), factory_(std::move(factory)) {}
    KoraventMediaPlugin(const KoraventMediaPlugin&) = delete;
    KoraventMediaPlugin& operator=(const KoraventMediaPlugin&) = delete;
    ~KoraventMediaPlugin() override;

    // Answers the result exactly once.
    void HandleMethodCall(const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result);

private:
    void StartHostCapture(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    void StopHost();
    void CreateRemoteSurface(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    void GetRemoteSurfaceSize(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    void DisposeRemoteSurface(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    void StartAudioPlayback(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    void StopAudioPlayback();
    void PrintFile(const embedding::EncodableValue& arguments, embedding::MethodResult& result);
    // Stops the renderer and unregisters its texture; the completion callback keeps it alive until then.
    void ReleaseSurface(int64_t textureId, std::shared_ptr<RemoteRenderer> renderer);

    embedding::PluginRegistrar* registrar_; // not owned: it owns this plugin
    WorkerFactory factory_;
    std::unique_ptr<ScreenCapturer> capturer_;
    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<AudioSender> audioSender_;
    std::unique_ptr<AudioPlayer> audioPlayer_;
    std::map<int64_t, std::shared_ptr<RemoteRenderer>> surfaces_;
};

} // namespace koravent::media
