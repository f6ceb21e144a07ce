// The process-wide table of transport handles.
#pragma once

#include "registry/handle_registry.h"
#include "transport/transport.h"

namespace koravent::core {

registry::HandleRegistry<transport::Transport>& transports();

} // namespace koravent::core
