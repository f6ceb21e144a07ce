/*
 * Looks up each core transport function by its exported name and stores the address in the
 * matching pointer. Nothing is checked here, so callers test a pointer for null before calling it.
 */
#include "core_video_functions.h"

#include "../core_library.h"

namespace koravent::media {

namespace {

// Casts the untyped address to the member's exact function-pointer type.
template <typename Function> void bind(Function& target, const char* name) {
    target = reinterpret_cast<Function>(ResolveCoreSymbol(name));
}

} // namespace

CoreVideoFunctions CoreVideoFunctions::resolve() {
    CoreVideoFunctions functions;
    bind(functions.pushFrame, "koravent_transport_push_frame");
    bind(functions.peekViewerCaps, "koravent_transport_peek_viewer_caps");
    bind(functions.peekSelectedMonitor, "koravent_transport_peek_selected_monitor");
    bind(functions.sendMonitorList, "koravent_transport_send_monitor_list");
    bind(functions.status, "koravent_transport_status");
    bind(functions.peekReceiverRate, "koravent_transport_peek_receiver_rate");
    bind(functions.takeKeyframeRequest, "koravent_transport_take_keyframe_request");
    return functions;
}

} // namespace koravent::media
