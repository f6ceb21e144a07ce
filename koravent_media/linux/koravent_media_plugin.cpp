#include "koravent_media_plugin.h"

#include "debug_output.h"
#include "file_printer.h"
#include "method_arguments.h"

#include "koravent_embedding/method_channel.h"

#include <cstdint>
#include <string>

namespace koravent::media {

namespace {

using embedding::EncodableList;
using embedding::EncodableValue;
using embedding::MethodResult;

constexpr const char* kHandleAddress = "handleAddress";
constexpr const char* kTextureId = "textureId";
constexpr const char* kPath = "path";

void* handleFromAddress(int64_t address) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(address));
}

void answerBadHandle(MethodResult& result) {
    result.error("bad_args", "handleAddress gerekli");
}

} // namespace

void KoraventMediaPlugin::RegisterWithRegistrar(embedding::PluginRegistrar* registrar,
                                                WorkerFactory factory) {
    embedding::MethodChannel channel(registrar->messenger(), kMediaChannel);
    auto plugin = std::make_unique<KoraventMediaPlugin>(registrar, std::move(factory));
    channel.setMethodCallHandler(
        [target = plugin.get()](const embedding::MethodCall& call, std::unique_ptr<MethodResult> result) {
            target->HandleMethodCall(call, std::move(result));
        });
    // The handler stays installed after the channel object is gone; the registrar removes it after
    // destroying the plugin.
    registrar->addPlugin(std::move(plugin));
}

KoraventMediaPlugin::~KoraventMediaPlugin() {
    StopHost();
    StopAudioPlayback();
    for (auto& [textureId, renderer] : surfaces_) {
        ReleaseSurface(textureId, std::move(renderer));
    }
    surfaces_.clear();
}

void KoraventMediaPlugin::HandleMethodCall(const embedding::MethodCall& call,
                                           std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method;
    const EncodableValue& arguments = call.arguments;
    if (method == "startHostCapture") {
        StartHostCapture(arguments, *result);
    } else if (method == "stopHostCapture") {
        StopHost();
        result->success();
    } else if (method == "createRemoteSurface") {
        CreateRemoteSurface(arguments, *result);
    } else if (method == "getRemoteSurfaceSize") {
        GetRemoteSurfaceSize(arguments, *result);
    } else if (method == "disposeRemoteSurface") {
        DisposeRemoteSurface(arguments, *result);
    } else if (method == "startAudioPlayback") {
        StartAudioPlayback(arguments, *result);
    } else if (method == "stopAudioPlayback") {
        StopAudioPlayback();
        result->success();
    } else if (method == "printFile") {
        PrintFile(arguments, *result);
    } else {
        result->notImplemented();
    }
}

void KoraventMediaPlugin::StartHostCapture(const EncodableValue& arguments, MethodResult& result) {
    const auto address = integerArgument(arguments, kHandleAddress);
    if (!address) {
        answerBadHandle(result);
        return;
    }
    // A second start replaces the first: the old set is gone before the new one exists.
    StopHost();
    void* handle = handleFromAddress(*address);
    std::string errorText;
    capturer_ = factory_.capturer(handle, errorText);
    if (!capturer_) {
        debugLine("startHostCapture: no capturer: %s", errorText.c_str());
        result.error("ffi", errorText.empty() ? "capture kurulamadı" : errorText);
        return;
    }
    std::string injectorError;
    injector_ = factory_.injector(handle, injectorError);
    if (injector_) {
        injector_->start();
    }
    capturer_->start();
    std::string audioError;
    audioSender_ = factory_.audioSender(handle, audioError);
    if (audioSender_) {
        audioSender_->start();
    } else {
        debugLine("startHostCapture: no audio: %s", audioError.c_str());
    }
    result.success(EncodableValue(true));
}

void KoraventMediaPlugin::StopHost() {
    // Input first (it may hold keys down and owns the privacy screen), then video, then sound.
    if (injector_) {
        injector_->stop();
        injector_.reset();
    }
    if (capturer_) {
        capturer_->stop();
        capturer_.reset();
    }
    if (audioSender_) {
        audioSender_->stop();
        audioSender_.reset();
    }
}

void KoraventMediaPlugin::CreateRemoteSurface(const EncodableValue& arguments, MethodResult& result) {
    const auto address = integerArgument(arguments, kHandleAddress);
    if (!address || *address == 0) {
        answerBadHandle(result);
        return;
    }
    std::string errorText;
    std::shared_ptr<RemoteRenderer> renderer =
        factory_.renderer(registrar_->textureRegistrar(), handleFromAddress(*address), errorText);
    if (!renderer) {
        debugLine("createRemoteSurface: no renderer: %s", errorText.c_str());
        result.error("renderer", errorText.empty() ? "uzak yüzey kurulamadı" : errorText);
        return;
    }
    const int64_t textureId = renderer->textureId();
    surfaces_.insert_or_assign(textureId, std::move(renderer));
    result.success(EncodableValue(textureId));
}

void KoraventMediaPlugin::GetRemoteSurfaceSize(const EncodableValue& arguments, MethodResult& result) {
    const auto textureId = integerArgument(arguments, kTextureId);
    const auto found = textureId ? surfaces_.find(*textureId) : surfaces_.end();
    if (found == surfaces_.end()) {
        result.success();
        return;
    }
    const uint32_t width = found->second->publishedWidth();
    const uint32_t height = found->second->publishedHeight();
    if (width == 0 || height == 0) {
        result.success();
        return;
    }
    result.success(EncodableValue(EncodableList{EncodableValue(static_cast<int64_t>(width)),
                                                EncodableValue(static_cast<int64_t>(height))}));
}

void KoraventMediaPlugin::DisposeRemoteSurface(const EncodableValue& arguments, MethodResult& result) {
    const auto textureId = integerArgument(arguments, kTextureId);
    if (textureId) {
        const auto found = surfaces_.find(*textureId);
        if (found != surfaces_.end()) {
            std::shared_ptr<RemoteRenderer> renderer = std::move(found->second);
            surfaces_.erase(found);
            ReleaseSurface(*textureId, std::move(renderer));
        }
    }
    result.success();
}

void KoraventMediaPlugin::ReleaseSurface(int64_t textureId, std::shared_ptr<RemoteRenderer> renderer) {
    renderer->stop();
    registrar_->textureRegistrar()->unregisterTexture(
        textureId, [held = std::move(renderer)]() mutable { held.reset(); });
}

void KoraventMediaPlugin::StartAudioPlayback(const EncodableValue& arguments, MethodResult& result) {
    const auto address = integerArgument(arguments, kHandleAddress);
    if (!address || *address == 0) {
        answerBadHandle(result);
        return;
    }
    StopAudioPlayback();
    std::string errorText;
    audioPlayer_ = factory_.audioPlayer(handleFromAddress(*address), errorText);
    if (audioPlayer_) {
        audioPlayer_->start();
    } else {
        debugLine("startAudioPlayback: no player: %s", errorText.c_str());
    }
    result.success(EncodableValue(audioPlayer_ != nullptr));
}

void KoraventMediaPlugin::StopAudioPlayback() {
    if (audioPlayer_) {
        audioPlayer_->stop();
        audioPlayer_.reset();
    }
}

void KoraventMediaPlugin::PrintFile(const EncodableValue& arguments, MethodResult& result) {
    const std::string* path = stringArgument(arguments, kPath);
    if (path == nullptr) {
        result.error("bad_args", "path gerekli");
        return;
    }
    result.success(EncodableValue(printFile(*path)));
}

} // namespace koravent::media
