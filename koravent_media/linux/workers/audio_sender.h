// Host: captures the sound the host plays and sends it to the core as 16-bit PCM.
#pragma once

#include "media_worker.h"

#include <memory>
#include <string>

namespace koravent::media {

class AudioSender : public MediaWorker {
public:
    // None, with errorText set, for a core without koravent_transport_send_audio_pcm.
    static std::unique_ptr<AudioSender> create(void* handle, std::string& errorText);
};

} // namespace koravent::media
