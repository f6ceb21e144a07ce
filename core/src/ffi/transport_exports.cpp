// Exported transport functions: look the handle up, act on its session state, never throw.
#include "koravent_ffi.h"

#include "ffi/session_call.h"
#include "transport/host_transport.h"
#include "transport/viewer_transport.h"

#include <string>

using namespace koravent::core;

namespace koravent::core {
// Returns the one registry shared by every exported call. The function-local static is initialised
// once even when first reached from several threads, and since the table is never deleted, it is
// not torn down during static destruction at exit.
registry::HandleRegistry<transport::Transport>& transports() {
    // Immortal like the I/O thread: handles may be used until the process ends.
    static auto* const table = new registry::HandleRegistry<transport::Transport>();
    return *table;
}
} // namespace koravent::core

using ffi::dispatch;
using ffi::onSession;
using ffi::optionalString;
using ffi::withSession;
using multi::MultiHostTransport;

extern "C" {

KORAVENT_API void* koravent_transport_connect(const char* address) {
    try {
        // A null address becomes an empty string. Any exception from connecting or registering is
        // swallowed and reported as nullptr, so no C++ exception crosses the C boundary.
        return transports().add(transport::ViewerTransport::connect(address == nullptr ? "" : address));
    } catch (...) {
        return nullptr;
    }
}

KORAVENT_API void* koravent_transport_host_start(uint16_t port) {
    try {
        // Same contract as connect: the handle is the registry entry for the started host, or
        // nullptr if starting threw.
        return transports().add(transport::HostTransport::start(port));
    } catch (...) {
        return nullptr;
    }
}

KORAVENT_API void koravent_transport_set_paused(void* handle, uint8_t paused) {
    // Any nonzero byte means paused.
    onSession(handle, [&](session::SessionState& s) { s.setPaused(paused != 0); });
}

KORAVENT_API void* koravent_transport_host_start_multi(uint16_t port, const char* password,
                                                       const char* totpSecret) {
    try {
        // A null password or secret becomes an empty string.
        return transports().add(MultiHostTransport::start(port, password == nullptr ? "" : password,
                                                          totpSecret == nullptr ? "" : totpSecret));
    } catch (...) {
        return nullptr;
    }
}

KORAVENT_API int32_t koravent_transport_status(void* handle) {
    return dispatch(
        handle, int32_t{0}, [](session::SessionState& s) { return s.status(); },
        [](MultiHostTransport& m) { return m.status(); });
}

KORAVENT_API int32_t koravent_transport_viewer_count(void* handle) {
    // A single session always reports zero. A multi-viewer host counts only admitted viewers, not
    // those still awaiting admission.
    return dispatch(
        handle, int32_t{0}, [](session::SessionState&) { return int32_t{0}; },
        [](MultiHostTransport& m) { return m.viewerCount(); });
}

KORAVENT_API void koravent_transport_close(void* handle) {
    try {
        // The handle leaves the registry before close runs, and close is called only when remove
        // yields a transport. Exceptions are swallowed so none escapes into C.
        if (const auto transport = transports().remove(handle)) {
            transport->close();
        }
    } catch (...) {
    }
}

KORAVENT_API int32_t koravent_transport_send_identity_proof(void* handle, const uint8_t* first32,
                                                            const uint8_t* second32) {
    // Both pointers must be non-null, or 0 is returned without a lookup. A multi-viewer host keeps
    // only the first seed it is ever given.
    if (first32 == nullptr || second32 == nullptr) {
        return 0;
    }
    return dispatch(
        handle, int32_t{0}, [&](session::SessionState& s) { return s.sendIdentityProof(first32); },
        [&](MultiHostTransport& m) { return m.sendIdentityProof(first32); });
}

KORAVENT_API int32_t koravent_transport_verify_peer_identity(void* handle, uint8_t* outPubkey32) {
    return withSession(handle, int32_t{0},
                       [&](session::SessionState& s) { return s.verifyPeerIdentity(outPubkey32); });
}

KORAVENT_API char* koravent_transport_session_sas(void* handle) {
    // Never returns nullptr: when the session path yields nothing, an empty C string is made
    // instead.
    char* sas = withSession(handle, static_cast<char*>(nullptr),
                            [](session::SessionState& s) { return toCString(s.sas()); });
    return sas != nullptr ? sas : toCString("");
}

KORAVENT_API void koravent_transport_send_auth_request(void* handle, const char* request) {
    if (request != nullptr) {
        onSession(handle, [&](session::SessionState& s) { s.sendAuthRequest(request); });
    }
}

KORAVENT_API char* koravent_transport_take_auth_request(void* handle) {
    return withSession(handle, static_cast<char*>(nullptr),
                       [](session::SessionState& s) { return optionalString(s.takeAuthRequest()); });
}

KORAVENT_API void koravent_transport_send_auth_result(void* handle, uint8_t granted, uint32_t perms) {
    onSession(handle, [&](session::SessionState& s) { s.sendAuthResult(granted != 0, perms); });
}

KORAVENT_API int32_t koravent_transport_poll_auth_result(void* handle, uint32_t* outPerms) {
    return withSession(handle, int32_t{-1},
                       [&](session::SessionState& s) { return s.pollAuthResult(outPerms); });
}

KORAVENT_API void koravent_transport_set_permissions(void* handle, uint32_t perms) {
    onSession(handle, [&](session::SessionState& s) { s.setPermissions(perms); });
}

KORAVENT_API void koravent_transport_send_mouse_move(void* handle, double x, double y) {
    onSession(handle, [&](session::SessionState& s) {
        // InputEvent is built by position: kind, a zero field, two doubles for position or deltas,
        // a uint32 code for the button or key, and a uint32 that is 1 for down or 0 for up. A move
        // uses only the doubles.
        s.sendInput(InputEvent{KORAVENT_INPUT_MOVE, 0, x, y, 0, 0});
    });
}

KORAVENT_API void koravent_transport_send_mouse_button(void* handle, int32_t button, bool down) {
    onSession(handle, [&](session::SessionState& s) {
        s.sendInput(
            InputEvent{KORAVENT_INPUT_BUTTON, 0, 0, 0, static_cast<uint32_t>(button), down ? 1U : 0U});
    });
}

KORAVENT_API void koravent_transport_send_scroll(void* handle, double dx, double dy) {
    onSession(handle, [&](session::SessionState& s) {
        // Wheel deltas reuse the two position doubles.
        s.sendInput(InputEvent{KORAVENT_INPUT_WHEEL, 0, dx, dy, 0, 0});
    });
}

KORAVENT_API void koravent_transport_send_key(void* handle, uint32_t key, bool down) {
    onSession(handle, [&](session::SessionState& s) {
        // Keys use the same code slot as buttons, with both doubles zero.
        s.sendInput(InputEvent{KORAVENT_INPUT_KEY, 0, 0, 0, key, down ? 1U : 0U});
    });
}

KORAVENT_API void koravent_transport_send_text_input(void* handle, const char* text) {
    if (text != nullptr) {
        onSession(handle, [&](session::SessionState& s) { s.sendTextInput(text); });
    }
}

KORAVENT_API void koravent_transport_send_viewer_caps(void* handle, uint32_t maxDimension,
                                                      uint32_t maxBitrate) {
    onSession(handle, [&](session::SessionState& s) { s.sendViewerCaps(maxDimension, maxBitrate); });
}

KORAVENT_API void koravent_transport_send_select_monitor(void* handle, uint32_t index) {
    onSession(handle, [&](session::SessionState& s) { s.sendSelectMonitor(index); });
}

KORAVENT_API int32_t koravent_transport_peek_monitor_count(void* handle) {
    return withSession(handle, int32_t{0}, [](session::SessionState& s) { return s.peekMonitorCount(); });
}

KORAVENT_API uint32_t koravent_transport_received_kbps(void* handle) {
    return withSession(handle, uint32_t{0}, [](session::SessionState& s) { return s.receivedKbps(); });
}

KORAVENT_API void koravent_transport_send_receiver_rate(void* handle, uint32_t kbps) {
    onSession(handle, [&](session::SessionState& s) { s.sendReceiverRate(kbps); });
}

KORAVENT_API void koravent_transport_request_keyframe(void* handle) {
    onSession(handle, [](session::SessionState& s) { s.requestKeyframe(); });
}

KORAVENT_API void koravent_transport_send_remote_command(void* handle, uint32_t command) {
    onSession(handle, [&](session::SessionState& s) { s.sendRemoteCommand(command); });
}

KORAVENT_API int32_t koravent_transport_push_frame(void* handle, const uint8_t* data, uint64_t length,
                                                   bool keyframe) {
    return dispatch(
        handle, int32_t{0}, [&](session::SessionState& s) { return s.pushFrame(data, length, keyframe); },
        [&](MultiHostTransport& m) { return m.pushFrame(data, length, keyframe); });
}

KORAVENT_API int32_t koravent_transport_peek_viewer_caps(void* handle, uint32_t* maxDimension,
                                                         uint32_t* maxBitrate) {
    return dispatch(
        handle, int32_t{0},
        [&](session::SessionState& s) { return s.peekViewerCaps(maxDimension, maxBitrate) ? 1 : 0; },
        [&](MultiHostTransport& m) { return m.peekViewerCaps(maxDimension, maxBitrate) ? 1 : 0; });
}

KORAVENT_API int32_t koravent_transport_peek_selected_monitor(void* handle, uint32_t* index) {
    return dispatch(
        handle, int32_t{0}, [&](session::SessionState& s) { return s.peekSelectedMonitor(index) ? 1 : 0; },
        [&](MultiHostTransport& m) { return m.peekSelectedMonitor(index) ? 1 : 0; });
}

KORAVENT_API int32_t koravent_transport_send_monitor_list(void* handle, uint32_t monitorCount) {
    return dispatch(
        handle, int32_t{0}, [&](session::SessionState& s) { return s.sendMonitorList(monitorCount); },
        [&](MultiHostTransport& m) { return m.sendMonitorList(monitorCount); });
}

KORAVENT_API int32_t koravent_transport_peek_receiver_rate(void* handle) {
    // -1 means no rate. A multi-viewer host reports the slowest non-negative rate; for example,
    // viewers at 800 and 500 kbps plus one with no report give 500.
    return dispatch(
        handle, int32_t{-1}, [](session::SessionState& s) { return s.peekReceiverRate(); },
        [](MultiHostTransport& m) { return m.peekReceiverRate(); });
}

KORAVENT_API int32_t koravent_transport_take_keyframe_request(void* handle) {
    // On a multi-viewer host, every admitted viewer's pending request is cleared, so requests from
    // several viewers collapse into one 1.
    return dispatch(
        handle, int32_t{0}, [](session::SessionState& s) { return s.takeKeyframeRequest() ? 1 : 0; },
        [](MultiHostTransport& m) { return m.takeKeyframeRequest() ? 1 : 0; });
}

KORAVENT_API int32_t koravent_transport_poll_input(void* handle, InputEvent* event) {
    // A multi-viewer host polls its viewers round-robin, starting one further along on each call,
    // and returns the first event found.
    return dispatch(
        handle, int32_t{0}, [&](session::SessionState& s) { return s.pollInput(event) ? 1 : 0; },
        [&](MultiHostTransport& m) { return m.pollInput(event) ? 1 : 0; });
}

KORAVENT_API char* koravent_transport_take_input_text(void* handle) {
    return dispatch(
        handle, static_cast<char*>(nullptr),
        [](session::SessionState& s) { return optionalString(s.takeInputText()); },
        [](MultiHostTransport& m) { return optionalString(m.takeInputText()); });
}

KORAVENT_API int32_t koravent_transport_poll_remote_command(void* handle) {
    // -1 means no command.
    return dispatch(
        handle, int32_t{-1}, [](session::SessionState& s) { return s.pollRemoteCommand(); },
        [](MultiHostTransport& m) { return m.pollRemoteCommand(); });
}

KORAVENT_API int64_t koravent_transport_poll_frame(void* handle, uint8_t* buffer, size_t capacity) {
    return withSession(handle, int64_t{0},
                       [&](session::SessionState& s) { return s.pollFrame(buffer, capacity); });
}

} // extern "C"
