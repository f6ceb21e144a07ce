// The lazily bound entry points of KoraventCore: one slot per C function, named after it, typed from
// the core's own header. A slot stays empty until its wrapper is first used.
#pragma once

#include "koravent_ffi.h"

#include <QString>

// One instance per KoraventCore, reached through symbols_. Each slot's type is the pointer type of
// the matching declaration, so if a signature changes, every call made through the slot is checked
// against the new one by the compiler.
struct KoraventCore::Symbols {
    void* library = nullptr; // never closed: the core lives for the whole process
    QString loadedFrom;
    // Slot order carries no meaning. KORAVENT_BIND looks a slot up by the text of its own member
    // name, so each member name must match the exported C symbol exactly.
    decltype(&::koravent_version) koravent_version = nullptr;
    decltype(&::koravent_string_free) koravent_string_free = nullptr;
    decltype(&::koravent_identity_generate) koravent_identity_generate = nullptr;
    decltype(&::koravent_device_id_from_secret) koravent_device_id_from_secret = nullptr;
    decltype(&::koravent_fingerprint_hex_from_secret) koravent_fingerprint_hex_from_secret = nullptr;
    decltype(&::koravent_device_id_from_pubkey) koravent_device_id_from_pubkey = nullptr;
    decltype(&::koravent_update_verify_manifest) koravent_update_verify_manifest = nullptr;
    // Slots bind one at a time. A core that lacks one function still serves the others until that
    // one is first called.
    decltype(&::koravent_transport_connect) koravent_transport_connect = nullptr;
    decltype(&::koravent_transport_connect_relay) koravent_transport_connect_relay = nullptr;
    decltype(&::koravent_transport_host_start) koravent_transport_host_start = nullptr;
    decltype(&::koravent_transport_host_start_multi) koravent_transport_host_start_multi = nullptr;
    decltype(&::koravent_transport_host_start_relay) koravent_transport_host_start_relay = nullptr;
    decltype(&::koravent_transport_set_paused) koravent_transport_set_paused = nullptr;
    decltype(&::koravent_transport_status) koravent_transport_status = nullptr;
    decltype(&::koravent_transport_viewer_count) koravent_transport_viewer_count = nullptr;
    decltype(&::koravent_transport_close) koravent_transport_close = nullptr;
    decltype(&::koravent_transport_send_identity_proof) koravent_transport_send_identity_proof = nullptr;
    decltype(&::koravent_transport_verify_peer_identity) koravent_transport_verify_peer_identity = nullptr;
    decltype(&::koravent_transport_session_sas) koravent_transport_session_sas = nullptr;
    decltype(&::koravent_transport_send_auth_request) koravent_transport_send_auth_request = nullptr;
    decltype(&::koravent_transport_take_auth_request) koravent_transport_take_auth_request = nullptr;
    decltype(&::koravent_transport_send_auth_result) koravent_transport_send_auth_result = nullptr;
    decltype(&::koravent_transport_poll_auth_result) koravent_transport_poll_auth_result = nullptr;
    decltype(&::koravent_transport_set_permissions) koravent_transport_set_permissions = nullptr;
    decltype(&::koravent_transport_send_mouse_move) koravent_transport_send_mouse_move = nullptr;
    decltype(&::koravent_transport_send_mouse_button) koravent_transport_send_mouse_button = nullptr;
    decltype(&::koravent_transport_send_scroll) koravent_transport_send_scroll = nullptr;
    decltype(&::koravent_transport_send_key) koravent_transport_send_key = nullptr;
    decltype(&::koravent_transport_send_text_input) koravent_transport_send_text_input = nullptr;
    decltype(&::koravent_transport_send_viewer_caps) koravent_transport_send_viewer_caps = nullptr;
    decltype(&::koravent_transport_send_select_monitor) koravent_transport_send_select_monitor = nullptr;
    decltype(&::koravent_transport_peek_monitor_count) koravent_transport_peek_monitor_count = nullptr;
    decltype(&::koravent_transport_received_kbps) koravent_transport_received_kbps = nullptr;
    decltype(&::koravent_transport_send_receiver_rate) koravent_transport_send_receiver_rate = nullptr;
    decltype(&::koravent_transport_request_keyframe) koravent_transport_request_keyframe = nullptr;
    decltype(&::koravent_transport_start_recording) koravent_transport_start_recording = nullptr;
    decltype(&::koravent_transport_stop_recording) koravent_transport_stop_recording = nullptr;
    decltype(&::koravent_transport_send_remote_command) koravent_transport_send_remote_command = nullptr;
    decltype(&::koravent_transport_send_text) koravent_transport_send_text = nullptr;
    decltype(&::koravent_transport_poll_text) koravent_transport_poll_text = nullptr;
    decltype(&::koravent_transport_take_clipboard) koravent_transport_take_clipboard = nullptr;
    decltype(&::koravent_transport_send_chat) koravent_transport_send_chat = nullptr;
    decltype(&::koravent_transport_poll_chat) koravent_transport_poll_chat = nullptr;
    decltype(&::koravent_transport_send_file_offer) koravent_transport_send_file_offer = nullptr;
    decltype(&::koravent_transport_send_file_chunk) koravent_transport_send_file_chunk = nullptr;
    decltype(&::koravent_transport_send_file_end) koravent_transport_send_file_end = nullptr;
    decltype(&::koravent_transport_poll_file) koravent_transport_poll_file = nullptr;
    decltype(&::koravent_transport_take_file_name) koravent_transport_take_file_name = nullptr;
    decltype(&::koravent_transport_tunnel_open) koravent_transport_tunnel_open = nullptr;
    decltype(&::koravent_transport_tunnel_send) koravent_transport_tunnel_send = nullptr;
    decltype(&::koravent_transport_tunnel_close) koravent_transport_tunnel_close = nullptr;
    decltype(&::koravent_transport_tunnel_poll) koravent_transport_tunnel_poll = nullptr;
    decltype(&::koravent_transport_push_frame) koravent_transport_push_frame = nullptr;
    decltype(&::koravent_transport_peek_viewer_caps) koravent_transport_peek_viewer_caps = nullptr;
    decltype(&::koravent_transport_peek_selected_monitor) koravent_transport_peek_selected_monitor = nullptr;
    decltype(&::koravent_transport_send_monitor_list) koravent_transport_send_monitor_list = nullptr;
    decltype(&::koravent_transport_peek_receiver_rate) koravent_transport_peek_receiver_rate = nullptr;
    decltype(&::koravent_transport_take_keyframe_request) koravent_transport_take_keyframe_request = nullptr;
    decltype(&::koravent_transport_poll_input) koravent_transport_poll_input = nullptr;
    decltype(&::koravent_transport_take_input_text) koravent_transport_take_input_text = nullptr;
    decltype(&::koravent_transport_poll_remote_command) koravent_transport_poll_remote_command = nullptr;
    decltype(&::koravent_transport_poll_frame) koravent_transport_poll_frame = nullptr;
    decltype(&::koravent_transport_send_audio_pcm) koravent_transport_send_audio_pcm = nullptr;
    decltype(&::koravent_transport_recv_audio_pcm) koravent_transport_recv_audio_pcm = nullptr;
};

// Binds the slot on first use; a missing symbol raises CoreSymbolMissing.
#define KORAVENT_BIND(fn) koraventBind(symbols_->fn, *this, #fn)

// Takes the slot by reference, so the first lookup is stored in the Symbols instance and later
// calls return it without asking the library again.
template <typename Fn> Fn koraventBind(Fn& slot, KoraventCore& core, const char* name) {
    // Only an empty slot triggers a lookup. If core.resolve hands back null instead of raising,
    // the slot stays empty and the next use looks it up again.
    if (slot == nullptr) {
        // core.resolve yields an untyped pointer. The cast gives it the slot's declared type,
        // which the compiler cannot compare with the real function in the library.
        slot = reinterpret_cast<Fn>(core.resolve(name));
    }
    // The caller gets a copy of the pointer; the slot itself keeps the bound value for the rest of
    // the process.
    return slot;
}
