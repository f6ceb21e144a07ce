#include "audio_player.h"

#include "../core_library.h"
#include "inert_worker.h"

namespace koravent::media {

std::unique_ptr<AudioPlayer> AudioPlayer::create(void* /*handle*/, std::string& errorText) {
    if (ResolveCoreSymbol("koravent_transport_recv_audio_pcm") == nullptr) {
        errorText = "koravent_transport_recv_audio_pcm çözülemedi (eski DLL?)";
        return nullptr;
    }
    // SCAFFOLDING: the PulseAudio playback backend replaces this inert player.
    return std::make_unique<InertWorker<AudioPlayer>>();
}

} // namespace koravent::media
