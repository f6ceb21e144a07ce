// Host: injects the viewer's pointer, keyboard and text input and runs its remote commands.
#pragma once

#include "media_worker.h"

#include <memory>
#include <string>

namespace koravent::media {

class InputInjector : public MediaWorker {
public:
    // None for a null handle or a core without koravent_transport_poll_input (hosting then goes on
    // without input; errorText stays empty).
    static std::unique_ptr<InputInjector> create(void* handle, std::string& errorText);
};

} // namespace koravent::media
