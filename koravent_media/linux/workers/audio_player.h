// Viewer: plays the PCM the core received from the host.
#pragma once

#include "media_worker.h"

#include <memory>
#include <string>

namespace koravent::media {

class AudioPlayer : public MediaWorker {
public:
    // None, with errorText set, for a core without koravent_transport_recv_audio_pcm.
    static std::unique_ptr<AudioPlayer> create(void* handle, std::string& errorText);
};

} // namespace koravent::media
