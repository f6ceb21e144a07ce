// Host: captures the selected monitor, encodes it as H.264 and pushes the access units to the core.
#pragma once

#include "media_worker.h"

#include <memory>
#include <string>

namespace koravent::media {

class ScreenCapturer : public MediaWorker {
public:
    // None, with errorText set, for a null handle or a core without koravent_transport_push_frame.
    static std::unique_ptr<ScreenCapturer> create(void* handle, std::string& errorText);
};

} // namespace koravent::media
