/*
 * Resolves the core's PCM receive function by name and wraps it, bound to the transport handle, as
 * the sample source of a PulseAudio player.
 */
#include "audio_player.h"

#include "../core_library.h"
#include "audio/pulse_audio_player.h"

#include <cstdint>

namespace koravent::media {

std::unique_ptr<AudioPlayer> AudioPlayer::create(void* handle, std::string& errorText) {
    using RecvPcm = int32_t (*)(void*, int16_t*, size_t);
    auto* receive = reinterpret_cast<RecvPcm>(ResolveCoreSymbol("koravent_transport_recv_audio_pcm"));
    if (receive == nullptr) {
        errorText = "koravent_transport_recv_audio_pcm çözülemedi (eski DLL?)";
        return nullptr;
    }
    return std::make_unique<audio::PulseAudioPlayer>(
        [receive, handle](int16_t* buffer, size_t capacity) { return receive(handle, buffer, capacity); });
}

} // namespace koravent::media
