#include "audio_sender.h"

#include "../core_library.h"
#include "audio/pulse_audio_sender.h"

#include <cstdint>

namespace koravent::media {

std::unique_ptr<AudioSender> AudioSender::create(void* handle, std::string& errorText) {
    using SendPcm = int32_t (*)(void*, const int16_t*, size_t);
    auto* send = reinterpret_cast<SendPcm>(ResolveCoreSymbol("koravent_transport_send_audio_pcm"));
    if (send == nullptr) {
        errorText = "koravent_transport_send_audio_pcm çözülemedi (eski DLL?)";
        return nullptr;
    }
    // The core's answer is not needed: a refused or dropped block is simply lost sound.
    return std::make_unique<audio::PulseAudioSender>(
        [send, handle](const int16_t* samples, size_t count) { send(handle, samples, count); });
}

} // namespace koravent::media
