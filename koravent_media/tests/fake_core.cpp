// A stand-in core library (SONAME libkoravent_ffi.so) exporting the plugin-side functions, so the plugin
// can be tested without a running transport. Built with KORAVENT_FAKE_CORE_PARTIAL it lacks
// koravent_transport_poll_input and koravent_transport_recv_audio_pcm.
#include "koravent_ffi.h"

extern "C" {

// Exports the plugin-side transport functions as plain C symbols that ignore their arguments, keep
// no state and return fixed results, so the plugin can bind and call them with no transport behind
// them. Building with KORAVENT_FAKE_CORE_PARTIAL leaves out the two functions at the end, which
// gives a core whose missing symbols the plugin must cope with feature by feature.
KORAVENT_API int32_t koravent_transport_push_frame(void*, const uint8_t*, uint64_t, bool) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_peek_viewer_caps(void*, uint32_t*, uint32_t*) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_peek_selected_monitor(void*, uint32_t*) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_send_monitor_list(void*, uint32_t) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_status(void*) {
    return KORAVENT_STATUS_IDLE;
}
KORAVENT_API int32_t koravent_transport_peek_receiver_rate(void*) {
    return -1;
}
KORAVENT_API int32_t koravent_transport_take_keyframe_request(void*) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_poll_remote_command(void*) {
    return -1;
}
// No text is ever returned, so koravent_string_free never receives a real string and does nothing.
KORAVENT_API char* koravent_transport_take_input_text(void*) {
    return nullptr;
}
KORAVENT_API void koravent_string_free(char*) {}
KORAVENT_API int64_t koravent_transport_poll_frame(void*, uint8_t*, size_t) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_send_audio_pcm(void*, const int16_t*, size_t) {
    return 1;
}
#ifndef KORAVENT_FAKE_CORE_PARTIAL
KORAVENT_API int32_t koravent_transport_poll_input(void*, InputEvent*) {
    return 0;
}
KORAVENT_API int32_t koravent_transport_recv_audio_pcm(void*, int16_t*, size_t) {
    return 0;
}
#endif
}
