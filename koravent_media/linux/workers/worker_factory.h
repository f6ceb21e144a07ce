// How the plugin object makes its workers. The defaults are the workers' own factories; a backend (or a
// test) replaces one entry without touching the plugin object.
#pragma once

#include "audio_player.h"
#include "audio_sender.h"
#include "input_injector.h"
#include "remote_renderer.h"
#include "screen_capturer.h"

#include <functional>
#include <memory>
#include <string>

namespace koravent::media {

struct WorkerFactory {
    std::function<std::unique_ptr<ScreenCapturer>(void* handle, std::string& errorText)> capturer =
        &ScreenCapturer::create;
    std::function<std::unique_ptr<InputInjector>(void* handle, std::string& errorText)> injector =
        &InputInjector::create;
    std::function<std::unique_ptr<AudioSender>(void* handle, std::string& errorText)> audioSender =
        &AudioSender::create;
    std::function<std::unique_ptr<AudioPlayer>(void* handle, std::string& errorText)> audioPlayer =
        &AudioPlayer::create;
    std::function<std::unique_ptr<RemoteRenderer>(embedding::TextureRegistrar* registrar, void* handle,
                                                  std::string& errorText)>
        renderer = &RemoteRenderer::create;
};

} // namespace koravent::media
