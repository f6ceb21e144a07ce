// Exported text, chat, clipboard, file, tunnel, recording and audio functions.
#include "koravent_ffi.h"

#include "ffi/session_call.h"
#include "recording/mp4_recorder.h"

#include <string>

using namespace koravent::core;
using ffi::dispatch;
using ffi::onSession;
using ffi::optionalString;
using ffi::withSession;
using multi::MultiHostTransport;
using session::SessionState;

extern "C" {

KORAVENT_API void koravent_transport_send_text(void* handle, const char* text) {
    // A null text is dropped before any handle lookup. Each comma expression runs the send and
    // yields 0, so both lambdas return the same type as the 0 fallback passed to dispatch.
    if (text != nullptr) {
        dispatch(
            handle, 0, [&](SessionState& s) { return s.sendClipboard(text), 0; },
            [&](MultiHostTransport& m) { return m.sendClipboard(text), 0; });
    }
}

KORAVENT_API char* koravent_transport_poll_text(void* handle) {
    return withSession(handle, static_cast<char*>(nullptr), [](SessionState& s) {
        // Only a viewer-role session hands out received clipboard text; in any other role nullptr
        // is returned and pollClipboard is not called.
        return s.role() == session::Role::Viewer ? optionalString(s.pollClipboard()) : nullptr;
    });
}

KORAVENT_API char* koravent_transport_take_clipboard(void* handle) {
    return dispatch(
        handle, static_cast<char*>(nullptr),
        [](SessionState& s) {
            // This is the host-role counterpart of poll_text. A single session yields its latest
            // clipboard only as host, while a multi-viewer host takes one from the admitted
            // viewers in turn.
            return s.role() == session::Role::Host ? optionalString(s.takeLatestClipboard()) : nullptr;
        },
        [](MultiHostTransport& m) { return optionalString(m.takeLatestClipboard()); });
}

KORAVENT_API void koravent_transport_send_chat(void* handle, const char* text) {
    if (text != nullptr) {
        dispatch(
            handle, 0, [&](SessionState& s) { return s.sendChat(text), 0; },
            [&](MultiHostTransport& m) { return m.sendChat(text), 0; });
    }
}

KORAVENT_API char* koravent_transport_poll_chat(void* handle) {
    return dispatch(
        handle, static_cast<char*>(nullptr), [](SessionState& s) { return optionalString(s.pollChat()); },
        [](MultiHostTransport& m) { return optionalString(m.pollChat()); });
}

// A file is announced here, fed with send_file_chunk under the same id and closed with
// send_file_end. On a multi-viewer host, only viewers that got the offer receive its chunks and
// end.
KORAVENT_API void koravent_transport_send_file_offer(void* handle, uint32_t id, const char* name,
                                                     uint64_t size) {
    if (name != nullptr) {
        dispatch(
            handle, 0, [&](SessionState& s) { return s.sendFileOffer(id, name, size), 0; },
            [&](MultiHostTransport& m) { return m.sendFileOffer(id, name, size), 0; });
    }
}

KORAVENT_API void koravent_transport_send_file_chunk(void* handle, uint32_t id, const uint8_t* data,
                                                     size_t length) {
    dispatch(
        handle, 0, [&](SessionState& s) { return s.sendFileChunk(id, data, length), 0; },
        [&](MultiHostTransport& m) { return m.sendFileChunk(id, data, length), 0; });
}

KORAVENT_API void koravent_transport_send_file_end(void* handle, uint32_t id) {
    dispatch(
        handle, 0, [&](SessionState& s) { return s.sendFileEnd(id), 0; },
        [&](MultiHostTransport& m) { return m.sendFileEnd(id), 0; });
}

KORAVENT_API int32_t koravent_transport_poll_file(void* handle, WFileEvent* event, uint8_t* buffer,
                                                  size_t capacity) {
    // event, buffer and capacity are passed through as given; on a multi-viewer host the event's
    // id is rewritten into the host's own id space.
    return dispatch(
        handle, int32_t{KORAVENT_FILE_NONE},
        [&](SessionState& s) { return s.pollFile(event, buffer, capacity); },
        [&](MultiHostTransport& m) { return m.pollFile(event, buffer, capacity); });
}

KORAVENT_API char* koravent_transport_take_file_name(void* handle) {
    // Meant to follow a poll_file that returned an offer; on a multi-viewer host the name lasts
    // only until the next poll_file.
    return dispatch(
        handle, static_cast<char*>(nullptr), [](SessionState& s) { return optionalString(s.takeFileName()); },
        [](MultiHostTransport& m) { return optionalString(m.takeFileName()); });
}

KORAVENT_API void koravent_transport_tunnel_open(void* handle, uint32_t connId, const char* host,
                                                 uint16_t port) {
    if (host != nullptr) {
        // Tunnel calls go through onSession alone, with no MultiHostTransport branch.
        onSession(handle, [&](SessionState& s) { s.tunnelOpen(connId, host, port); });
    }
}

KORAVENT_API void koravent_transport_tunnel_send(void* handle, uint32_t connId, const uint8_t* data,
                                                 size_t length) {
    onSession(handle, [&](SessionState& s) { s.tunnelSend(connId, data, length); });
}

KORAVENT_API void koravent_transport_tunnel_close(void* handle, uint32_t connId) {
    onSession(handle, [&](SessionState& s) { s.tunnelClose(connId); });
}

KORAVENT_API int32_t koravent_transport_tunnel_poll(void* handle, WTunnelEvent* event, uint8_t* buffer,
                                                    size_t capacity) {
    return withSession(handle, int32_t{KORAVENT_TUNNEL_NONE},
                       [&](SessionState& s) { return s.tunnelPoll(event, buffer, capacity); });
}

KORAVENT_API int32_t koravent_transport_start_recording(void* handle, const char* path) {
    // A null or empty path returns 0 without touching the handle.
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    return withSession(handle, int32_t{0}, [&](SessionState& s) {
        // Recording starts only for a viewer-role session; any other role returns 0 and leaves the
        // current frame sink in place.
        if (s.role() != session::Role::Viewer) {
            return 0;
        }
        auto recorder = recording::Mp4Recorder::create(path);
        if (!recorder) {
            return 0;
        }
        // exchangeFrameSink installs the new recorder and returns the sink it replaced. Only an
        // Mp4Recorder is finished, so a second start finishes the first file.
        if (auto previous =
                std::dynamic_pointer_cast<recording::Mp4Recorder>(s.exchangeFrameSink(recorder))) {
            previous->finish();
        }
        return 1;
    });
}

KORAVENT_API void koravent_transport_stop_recording(void* handle) {
    onSession(handle, [](SessionState& s) {
        // Swapping in nullptr detaches the sink; a sink of another type is not finished.
        if (auto recorder = std::dynamic_pointer_cast<recording::Mp4Recorder>(s.exchangeFrameSink(nullptr))) {
            recorder->finish(); // outside the session lock: the file's index is written here
        }
    });
}

KORAVENT_API int32_t koravent_transport_send_audio_pcm(void* handle, const int16_t* samples, size_t count) {
    return ffi::withTransport(handle, int32_t{0}, [&](transport::Transport& t) -> int32_t {
        auto* multiHost = dynamic_cast<MultiHostTransport*>(&t);
        // On a multi-viewer host, audio goes out if any admitted viewer allows it; otherwise the
        // single session's state decides. A refusal returns 0 before anything is encoded.
        if (!(multiHost != nullptr ? multiHost->mayAnySendAudio() : t.state().mayHostSendAudio())) {
            return 0;
        }
        channel::Bytes packet;
        // Suppressed counts as success, so the caller does not treat silence as an error.
        switch (t.audio().encode(samples, count, packet)) {
        case audio::AudioPipe::EncodeResult::Suppressed:
            return 1; // silence: nothing goes on the wire
        case audio::AudioPipe::EncodeResult::Failed:
            return 0;
        case audio::AudioPipe::EncodeResult::Packet:
            break;
        }
        // A multi-viewer host passes the same packet to every admitted viewer, so it is not moved;
        // a single session takes it by move.
        const bool isQueued = multiHost != nullptr ? multiHost->sendAudioPacket(packet)
                                                   : t.state().sendAudioPacket(std::move(packet));
        return isQueued ? 1 : 0;
    });
}

KORAVENT_API int32_t koravent_transport_recv_audio_pcm(void* handle, int16_t* buffer, size_t capacity) {
    return ffi::withTransport(handle, int32_t{0}, [&](transport::Transport& t) -> int32_t {
        if (t.state().role() != session::Role::Viewer) {
            return 0;
        }
        // decode pulls packets itself through the callback. The capacity is clamped to 0x7fffffff
        // so a count within it fits int32_t; for example, a capacity of 5,000,000,000 becomes
        // 2,147,483,647.
        const std::size_t count = t.audio().decode([&] { return t.state().takeAudioPacket(); }, buffer,
                                                   std::min<std::size_t>(capacity, 0x7fffffff));
        return static_cast<int32_t>(count);
    });
}

} // extern "C"
