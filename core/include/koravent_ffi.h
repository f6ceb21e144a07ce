/*
 * koravent_ffi — the Koravent core library's C interface.
 *
 * Both the application and the media plugin bind these functions by name; the library's SONAME is
 * exactly "libkoravent_ffi.so" so that the plugin finds the copy the application already loaded.
 *
 * Rules that hold for every function:
 * - Thread-safe: calls on one handle may come at the same time from any number of threads.
 * - Prompt: no function waits for the network and none calls back into the caller.
 * - Handles: the five session-creating functions return a non-null handle at once, also for an attempt
 *   that is doomed (its failure shows as status 3). A closed, stale or garbage handle is a harmless
 *   no-op in every function (results: 0, null or "nothing available").
 * - Strings: NUL-terminated UTF-8. Arguments are read only during the call. A returned char* belongs to
 *   the caller, who gives it back to koravent_string_free exactly once; where a function may return
 *   null, null means "nothing now" and is not freed.
 * - Queues: "take" and "poll" hand out one item per call and consume it, oldest first, unless the
 *   contract line says "latest"; "peek" returns the latest value without consuming it.
 */
#ifndef KORAVENT_FFI_H
#define KORAVENT_FFI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KORAVENT_FFI_BUILD)
#define KORAVENT_API __declspec(dllexport)
#else
#define KORAVENT_API __declspec(dllimport)
#endif
#else
#define KORAVENT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KORAVENT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KORAVENT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Values -------------------------------------------------------------------------------------- */

/* koravent_transport_status */
enum {
    KORAVENT_STATUS_IDLE = 0,
    KORAVENT_STATUS_CONNECTING = 1, /* viewer: connecting or handshaking; host: waiting for a viewer */
    KORAVENT_STATUS_CONNECTED = 2,  /* handshake done / a viewer is connected */
    KORAVENT_STATUS_FAILED = 3,     /* connect failed, protocol error, port or server unusable */
    KORAVENT_STATUS_CLOSED = 4      /* orderly end by the peer (host: the last viewer left) */
};

/* Permission bits granted to a viewer; the host core drops what the viewer sends outside them. */
enum {
    KORAVENT_PERM_VIEW = 1,
    KORAVENT_PERM_CONTROL = 2,
    KORAVENT_PERM_FILES = 4,
    KORAVENT_PERM_CLIPBOARD = 8,
    KORAVENT_PERM_AUDIO = 16,
    KORAVENT_PERM_COMMANDS = 32,
    KORAVENT_PERM_TUNNEL = 64,
    KORAVENT_PERM_ALL = 127
};

/* Remote command codes (koravent_transport_send_remote_command / poll_remote_command). */
enum {
    KORAVENT_CMD_LOCK = 0,
    KORAVENT_CMD_LOG_OFF = 1,
    KORAVENT_CMD_RESTART = 2,
    KORAVENT_CMD_SHUT_DOWN = 3,
    KORAVENT_CMD_SLEEP = 4,
    KORAVENT_CMD_PRIVACY_ON = 5,
    KORAVENT_CMD_PRIVACY_OFF = 6
};

/* Kinds returned by koravent_transport_poll_file. */
enum { KORAVENT_FILE_NONE = 0, KORAVENT_FILE_OFFER = 1, KORAVENT_FILE_CHUNK = 2, KORAVENT_FILE_END = 3 };

/* Kinds returned by koravent_transport_tunnel_poll. */
enum { KORAVENT_TUNNEL_NONE = 0, KORAVENT_TUNNEL_DATA = 1, KORAVENT_TUNNEL_CLOSED = 2 };

/* InputEvent.kind */
enum {
    KORAVENT_INPUT_MOVE = 1,
    KORAVENT_INPUT_BUTTON = 2,
    KORAVENT_INPUT_WHEEL = 3,
    KORAVENT_INPUT_KEY = 4,
    KORAVENT_INPUT_TEXT = 5 /* text is waiting in koravent_transport_take_input_text */
};

#define KORAVENT_DEFAULT_LAN_PORT 47810
#define KORAVENT_DEFAULT_RENDEZVOUS_PORT 47900
/* Largest access unit the core carries; poll_frame never asks for more capacity than this. */
#define KORAVENT_MAX_FRAME_BYTES (8u * 1024u * 1024u)

/* ---- Records ------------------------------------------------------------------------------------- */

/* One file event; the caller zero-fills it before each poll. 24 bytes. */
typedef struct WFileEvent {
    uint32_t kind;       /* 0: same as the returned kind */
    uint32_t id;         /* 4: transfer id */
    uint64_t size;       /* 8: announced size in bytes (offers) */
    int32_t length;      /* 16: data bytes written to the buffer (chunks) */
    uint8_t reserved[4]; /* 20: padding */
} WFileEvent;

/* One tunnel event; the caller zero-fills it before each poll. 12 bytes. */
typedef struct WTunnelEvent {
    uint32_t kind;   /* 0: same as the returned kind */
    uint32_t connId; /* 4: tunnel connection id */
    int32_t length;  /* 8: data bytes written to the buffer (kind 1) */
} WTunnelEvent;

/* One viewer input event for the host plugin. 32 bytes, little-endian, natural alignment. */
typedef struct InputEvent {
    uint32_t kind;     /* 0: KORAVENT_INPUT_* */
    uint32_t reserved; /* 4 */
    double x;          /* 8: move: 0..1 from the left edge; wheel: horizontal delta, + = towards the left */
    double y;          /* 16: move: 0..1 from the top edge; wheel: vertical delta, + = away from the user */
    uint32_t code;     /* 24: button 0 left, 1 right, 2 middle; key: macOS virtual key code */
    uint32_t down;     /* 28: button and key: 1 pressed, else released */
} InputEvent;

KORAVENT_STATIC_ASSERT(sizeof(WFileEvent) == 24, "WFileEvent is 24 bytes");
KORAVENT_STATIC_ASSERT(offsetof(WFileEvent, id) == 4, "WFileEvent.id at 4");
KORAVENT_STATIC_ASSERT(offsetof(WFileEvent, size) == 8, "WFileEvent.size at 8");
KORAVENT_STATIC_ASSERT(offsetof(WFileEvent, length) == 16, "WFileEvent.length at 16");
KORAVENT_STATIC_ASSERT(sizeof(WTunnelEvent) == 12, "WTunnelEvent is 12 bytes");
KORAVENT_STATIC_ASSERT(offsetof(WTunnelEvent, connId) == 4, "WTunnelEvent.connId at 4");
KORAVENT_STATIC_ASSERT(offsetof(WTunnelEvent, length) == 8, "WTunnelEvent.length at 8");
KORAVENT_STATIC_ASSERT(sizeof(InputEvent) == 32, "InputEvent is 32 bytes");
KORAVENT_STATIC_ASSERT(offsetof(InputEvent, x) == 8, "InputEvent.x at 8");
KORAVENT_STATIC_ASSERT(offsetof(InputEvent, y) == 16, "InputEvent.y at 16");
KORAVENT_STATIC_ASSERT(offsetof(InputEvent, code) == 24, "InputEvent.code at 24");
KORAVENT_STATIC_ASSERT(offsetof(InputEvent, down) == 28, "InputEvent.down at 28");

/* ---- Library, identity, update manifests ---------------------------------------------------------- */

/* Library version text, e.g. "0.1.0"; never null; caller frees. */
KORAVENT_API char* koravent_version(void);
/* Gives back a string returned by this library; null is ignored. */
KORAVENT_API void koravent_string_free(char* s);
/* New Ed25519 identity: first32 = seed, second32 = public key (libsodium's 64-byte secret layout). */
KORAVENT_API void koravent_identity_generate(uint8_t* first32, uint8_t* second32);
/* Ten-digit device ID derived from the seed (first32); second32 is not consulted; caller frees. */
KORAVENT_API char* koravent_device_id_from_secret(const uint8_t* first32, const uint8_t* second32);
/* Lowercase hex SHA-256 of the public key derived from the seed; caller frees. */
KORAVENT_API char* koravent_fingerprint_hex_from_secret(const uint8_t* first32, const uint8_t* second32);
/* Ten-digit device ID of a 32-byte public key; equals the ID derived from the matching secret. */
KORAVENT_API char* koravent_device_id_from_pubkey(const uint8_t* pubkey32);
/* 1 when sig (standard base64 Ed25519 signature over version "\n" url "\n" sha256) verifies under the
 * built-in release key; 0 otherwise (also for empty fields and fields holding a line break). */
KORAVENT_API int32_t koravent_update_verify_manifest(const char* version, const char* url, const char* sha256,
                                                     const char* sig);

/* ---- Session creation, status and teardown --------------------------------------------------------- */

/* Viewer: connect to "host:port", "[v6]:port" or a bare IPv6 literal (port 47810). */
KORAVENT_API void* koravent_transport_connect(const char* address);
/* Viewer: reach a device ID or support code through the rendezvous server "host:port". */
KORAVENT_API void* koravent_transport_connect_relay(const char* server, const char* target);
/* Single-viewer LAN host listening on port; paused until set_paused/auth result (see below). */
KORAVENT_API void* koravent_transport_host_start(uint16_t port);
/* Multi-viewer LAN host; the core admits viewers itself with password (+ TOTP secret, base32, may be
 * empty). An empty password admits nobody. */
KORAVENT_API void* koravent_transport_host_start_multi(uint16_t port, const char* password,
                                                       const char* totpSecret);
/* Host through the rendezvous server: id is a device ID (edSecret = the identity's 32-byte seed, which
 * proves key ownership) or a support code (edSecret null). */
KORAVENT_API void* koravent_transport_host_start_relay(const char* server, const char* id,
                                                       const uint8_t* edSecret);
/* Host: 1 holds back everything but admission traffic until a granted auth result is sent. */
KORAVENT_API void koravent_transport_set_paused(void* handle, uint8_t paused);
/* Latest KORAVENT_STATUS_* of the session. */
KORAVENT_API int32_t koravent_transport_status(void* handle);
/* Multi-viewer host: number of connected viewers (latest); 0 for other handles. */
KORAVENT_API int32_t koravent_transport_viewer_count(void* handle);
/* Ends the session (queued data is flushed for at most 1 s) and releases the handle. */
KORAVENT_API void koravent_transport_close(void* handle);

/* ---- Peer identity and admission ------------------------------------------------------------------ */

/* Sends this side's identity proof (64-byte secret as two halves). 1 = sent; other = retry later.
 * The first proof in each direction is final. */
KORAVENT_API int32_t koravent_transport_send_identity_proof(void* handle, const uint8_t* first32,
                                                           const uint8_t* second32);
/* Latest state of the peer's proof: 0 none yet, 1 valid (its 32-byte key written), -1 failed. */
KORAVENT_API int32_t koravent_transport_verify_peer_identity(void* handle, uint8_t* outPubkey32);
/* Short authentication string "NNN NNN" once the handshake is done; "" before. Caller frees. */
KORAVENT_API char* koravent_transport_session_sas(void* handle);
/* Viewer: password, 0x1F, one-time code. */
KORAVENT_API void koravent_transport_send_auth_request(void* handle, const char* request);
/* Host: next auth request from the viewer, oldest first, each once; null when none. */
KORAVENT_API char* koravent_transport_take_auth_request(void* handle);
/* Host: grant (1, perms) or refuse (0, 0); a grant lifts the pause and sets the permissions. */
KORAVENT_API void koravent_transport_send_auth_result(void* handle, uint8_t granted, uint32_t perms);
/* Viewer: latest answer, not consumed: 1 granted (perms written), 0 refused, -1 no answer yet. */
KORAVENT_API int32_t koravent_transport_poll_auth_result(void* handle, uint32_t* outPerms);
/* Host: replaces the granted permission bits. */
KORAVENT_API void koravent_transport_set_permissions(void* handle, uint32_t perms);

/* ---- Viewer input --------------------------------------------------------------------------------- */

/* Pointer position as fractions 0..1 of the remote picture; consecutive moves coalesce. */
KORAVENT_API void koravent_transport_send_mouse_move(void* handle, double x, double y);
KORAVENT_API void koravent_transport_send_mouse_button(void* handle, int32_t button, bool down);
KORAVENT_API void koravent_transport_send_scroll(void* handle, double dx, double dy);
/* Key code is a macOS virtual key code. */
KORAVENT_API void koravent_transport_send_key(void* handle, uint32_t key, bool down);
KORAVENT_API void koravent_transport_send_text_input(void* handle, const char* text);

/* ---- Viewer media control ------------------------------------------------------------------------- */

KORAVENT_API void koravent_transport_send_viewer_caps(void* handle, uint32_t maxDimension, uint32_t maxBitrate);
KORAVENT_API void koravent_transport_send_select_monitor(void* handle, uint32_t index);
/* Viewer: the host's monitor count (latest); 0 or less = not known yet. */
KORAVENT_API int32_t koravent_transport_peek_monitor_count(void* handle);
/* Viewer: receive rate over the last two seconds in kbit/s. */
KORAVENT_API uint32_t koravent_transport_received_kbps(void* handle);
KORAVENT_API void koravent_transport_send_receiver_rate(void* handle, uint32_t kbps);
KORAVENT_API void koravent_transport_request_keyframe(void* handle);
/* Viewer: remuxes the received video into an MP4 at path from the next key frame; 1 = started. */
KORAVENT_API int32_t koravent_transport_start_recording(void* handle, const char* path);
/* Finishes the MP4 file; no-op when not recording. */
KORAVENT_API void koravent_transport_stop_recording(void* handle);
KORAVENT_API void koravent_transport_send_remote_command(void* handle, uint32_t command);

/* ---- Text, chat and clipboard --------------------------------------------------------------------- */

/* Clipboard text to the peer (both roles). */
KORAVENT_API void koravent_transport_send_text(void* handle, const char* text);
/* Viewer: next clipboard text from the host, oldest first; null when none. */
KORAVENT_API char* koravent_transport_poll_text(void* handle);
/* Host: latest clipboard text from the viewer (older ones are dropped), consumed; null when none. */
KORAVENT_API char* koravent_transport_take_clipboard(void* handle);
KORAVENT_API void koravent_transport_send_chat(void* handle, const char* text);
/* Next chat message from the peer, oldest first; null when none. */
KORAVENT_API char* koravent_transport_poll_chat(void* handle);

/* ---- File transfer -------------------------------------------------------------------------------- */

KORAVENT_API void koravent_transport_send_file_offer(void* handle, uint32_t id, const char* name, uint64_t size);
KORAVENT_API void koravent_transport_send_file_chunk(void* handle, uint32_t id, const uint8_t* data,
                                                     size_t length);
KORAVENT_API void koravent_transport_send_file_end(void* handle, uint32_t id);
/* Next file event, oldest first: 0 none, 1 offer (id, size), 2 chunk (id, length <= capacity; a larger
 * chunk is handed out over several calls), 3 end (id). */
KORAVENT_API int32_t koravent_transport_poll_file(void* handle, WFileEvent* event, uint8_t* buffer,
                                                  size_t capacity);
/* Name of the offer returned by the last poll_file, once; null when unknown. */
KORAVENT_API char* koravent_transport_take_file_name(void* handle);

/* ---- Port tunnel ---------------------------------------------------------------------------------- */

/* Viewer: asks the host core to connect to host:port for connId (needs the tunnel permission). */
KORAVENT_API void koravent_transport_tunnel_open(void* handle, uint32_t connId, const char* host, uint16_t port);
KORAVENT_API void koravent_transport_tunnel_send(void* handle, uint32_t connId, const uint8_t* data,
                                                 size_t length);
KORAVENT_API void koravent_transport_tunnel_close(void* handle, uint32_t connId);
/* Next tunnel event, oldest first: 0 none, 1 data (length <= capacity), 2 remote end closed connId. */
KORAVENT_API int32_t koravent_transport_tunnel_poll(void* handle, WTunnelEvent* event, uint8_t* buffer,
                                                    size_t capacity);

/* ---- Media plugin: host video --------------------------------------------------------------------- */

/* Host: one Annex B access unit (SPS/PPS in front of key frames); copied before return.
 * 1 = queued, 0 = dropped (not admitted, no view permission, or backlog: then a key frame is due). */
KORAVENT_API int32_t koravent_transport_push_frame(void* handle, const uint8_t* data, uint64_t length,
                                                   bool keyframe);
/* Host: latest viewer caps; 1 = both outputs valid, 0 = none received yet. */
KORAVENT_API int32_t koravent_transport_peek_viewer_caps(void* handle, uint32_t* maxDimension,
                                                         uint32_t* maxBitrate);
/* Host: latest monitor index the viewer selected; 1 = valid, 0 = none yet. */
KORAVENT_API int32_t koravent_transport_peek_selected_monitor(void* handle, uint32_t* index);
/* Host: tells the viewer how many monitors the host has. 1 = queued. */
KORAVENT_API int32_t koravent_transport_send_monitor_list(void* handle, uint32_t monitorCount);
/* Host: latest receive rate reported by the viewer in kbit/s; negative when none is known. */
KORAVENT_API int32_t koravent_transport_peek_receiver_rate(void* handle);
/* Host: 1 when a key frame was requested (by the viewer or by the core after dropping video) since the
 * last call; the flag is cleared. */
KORAVENT_API int32_t koravent_transport_take_keyframe_request(void* handle);

/* ---- Media plugin: host input and commands -------------------------------------------------------- */

/* Host: next input event, oldest first (moves coalesced); non-zero = *event written. */
KORAVENT_API int32_t koravent_transport_poll_input(void* handle, InputEvent* event);
/* Host: next text input, oldest first; null when none. Caller frees. */
KORAVENT_API char* koravent_transport_take_input_text(void* handle);
/* Host: next remote command code, oldest first; negative when none. */
KORAVENT_API int32_t koravent_transport_poll_remote_command(void* handle);

/* ---- Media plugin: viewer video ------------------------------------------------------------------- */

/* Viewer: next access unit, oldest first: > 0 its length (copied), 0 none waiting, < 0 the negated
 * capacity it needs (it stays queued; never more than KORAVENT_MAX_FRAME_BYTES). */
KORAVENT_API int64_t koravent_transport_poll_frame(void* handle, uint8_t* buffer, size_t capacity);

/* ---- Media plugin: audio (16-bit little-endian stereo interleaved, 48 kHz) ------------------------- */

/* Host: count samples (1,920 = 20 ms); all-zero blocks cost almost nothing on the wire. 1 = queued. */
KORAVENT_API int32_t koravent_transport_send_audio_pcm(void* handle, const int16_t* samples, size_t count);
/* Viewer: writes up to capacity samples of the oldest block; returns the count, < 1 when none. */
KORAVENT_API int32_t koravent_transport_recv_audio_pcm(void* handle, int16_t* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KORAVENT_FFI_H */
