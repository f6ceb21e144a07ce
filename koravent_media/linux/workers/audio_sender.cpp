#include "audio_sender.h"

#include "../core_library.h"
#include "inert_worker.h"

namespace koravent::media {

std::unique_ptr<AudioSender> AudioSender::create(void* /*handle*/, std::string& errorText) {
    if (ResolveCoreSymbol("koravent_transport_send_audio_pcm") == nullptr) {
        errorText = "koravent_transport_send_audio_pcm çözülemedi (eski DLL?)";
        return nullptr;
    }
    // SCAFFOLDING: the PulseAudio monitor backend replaces this inert sender.
    return std::make_unique<InertWorker<AudioSender>>();
}

} // namespace koravent::media
