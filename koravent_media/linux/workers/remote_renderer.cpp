/*
 * Checks the registrar and handle, resolves the core's frame-poll function by name and passes
 * everything to the FFmpeg renderer's factory.
 */
#include "remote_renderer.h"

#include "../core_library.h"
#include "../renderer/ffmpeg_remote_renderer.h"

namespace koravent::media {

std::unique_ptr<RemoteRenderer> RemoteRenderer::create(embedding::TextureRegistrar* registrar, void* handle,
                                                       std::string& errorText) {
    if (registrar == nullptr || handle == nullptr) {
        errorText = "registrar/handle null";
        return nullptr;
    }
    auto pollFrame =
        reinterpret_cast<FfmpegRemoteRenderer::PollFrame>(ResolveCoreSymbol("koravent_transport_poll_frame"));
    // A missing symbol arrives here as null, and the FFmpeg factory reports it through errorText.
    return FfmpegRemoteRenderer::create(registrar, handle, pollFrame, errorText);
}

} // namespace koravent::media
