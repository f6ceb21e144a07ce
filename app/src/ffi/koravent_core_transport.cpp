// KoraventCore's transport wrappers: conversions, fixed-size output areas and freeing rules.
#include "ffi/koravent_core.h"

#include "ffi/core_symbols.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Size of the scratch buffer each poll hands the core for payload bytes, 64 KiB; copyOut never
// reads past it.
constexpr std::size_t kPollCapacity = 65536;
// Same secret and half sizes as in the core's main file, kept local to this file's anonymous
// namespace.
constexpr int kSecretLength = 64;
constexpr int kHalfLength = 32;

// Views the QByteArray storage as unsigned bytes without copying; the pointer is usable only while
// data is alive and unchanged.
const std::uint8_t* bytes(const QByteArray& data) { return reinterpret_cast<const std::uint8_t*>(data.constData()); }

// The data bytes an event announced, never more than the buffer holds.
QByteArray copyOut(const std::vector<std::uint8_t>& buffer, std::int32_t length) {
    // Zero or a negative length yields an empty array. A length above the buffer is clamped, so an
    // event announcing 70000 bytes returns only the first 65536.
    if (length < 1) {
        return {};
    }
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size());
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(count));
}

} // namespace

TransportHandle KoraventCore::connectTo(const QString& address) {
    // The temporary UTF-8 array lives until the end of this full expression, so the pointer stays
    // valid for the whole call; the other string-taking wrappers rely on the same rule.
    return KORAVENT_BIND(koravent_transport_connect)(address.toUtf8().constData());
}

TransportHandle KoraventCore::connectRelay(const QString& server, const QString& target) {
    return KORAVENT_BIND(koravent_transport_connect_relay)(server.toUtf8().constData(), target.toUtf8().constData());
}

TransportHandle KoraventCore::startHost() {
    // Hosts on KORAVENT_DEFAULT_LAN_PORT; startHostMulti uses the same port and adds the password
    // and TOTP secret as UTF-8.
    return KORAVENT_BIND(koravent_transport_host_start)(KORAVENT_DEFAULT_LAN_PORT);
}

TransportHandle KoraventCore::startHostMulti(const QString& password, const QString& totpSecret) {
    return KORAVENT_BIND(koravent_transport_host_start_multi)(KORAVENT_DEFAULT_LAN_PORT, password.toUtf8().constData(),
                                                             totpSecret.toUtf8().constData());
}

TransportHandle KoraventCore::startHostRelay(const QString& server, const QString& id, const QByteArray* edSecret) {
    auto fn = KORAVENT_BIND(koravent_transport_host_start_relay);
    std::array<std::uint8_t, kHalfLength> seed{};
    // A null edSecret or one shorter than 32 bytes sends a null seed. From a 64-byte identity only
    // the first 32 bytes are copied into the local array.
    const bool hasSeed = edSecret != nullptr && edSecret->size() >= kHalfLength;
    if (hasSeed) {
        std::memcpy(seed.data(), edSecret->constData(), kHalfLength);
    }
    TransportHandle handle =
        fn(server.toUtf8().constData(), id.toUtf8().constData(), hasSeed ? seed.data() : nullptr);
    // The local seed copy is overwritten with zeros once the core has returned, whatever handle it
    // gave.
    std::fill(seed.begin(), seed.end(), 0);
    return handle;
}

// The flag is fixed at 1, so this wrapper only ever sets the paused state.
void KoraventCore::transportSetPaused(TransportHandle handle) { KORAVENT_BIND(koravent_transport_set_paused)(handle, 1); }

TransportStatus KoraventCore::transportStatus(TransportHandle handle) {
    // Any code outside 1-4, such as 0 or 7, falls to the default and reads as idle.
    switch (KORAVENT_BIND(koravent_transport_status)(handle)) {
    case 1:
        return TransportStatus::connecting;
    case 2:
        return TransportStatus::connected;
    case 3:
        return TransportStatus::failed;
    case 4:
        return TransportStatus::closed;
    default:
        return TransportStatus::idle;
    }
}

int KoraventCore::viewerCount(TransportHandle handle) { return KORAVENT_BIND(koravent_transport_viewer_count)(handle); }

void KoraventCore::transportClose(TransportHandle handle) { KORAVENT_BIND(koravent_transport_close)(handle); }

int KoraventCore::transportSendIdentityProof(TransportHandle handle, const QByteArray& secret) {
    // A secret of any other length, such as 63 bytes, returns 0 without binding or calling the
    // core.
    if (secret.size() != kSecretLength) {
        return 0;
    }
    auto fn = KORAVENT_BIND(koravent_transport_send_identity_proof);
    std::array<std::uint8_t, kHalfLength> first{};
    std::array<std::uint8_t, kHalfLength> second{};
    std::memcpy(first.data(), secret.constData(), kHalfLength);
    std::memcpy(second.data(), secret.constData() + kHalfLength, kHalfLength);
    const int result = fn(handle, first.data(), second.data());
    // Clears the local copy of the first half once the core has used it.
    std::fill(first.begin(), first.end(), 0);
    return result;
}

PeerIdentity KoraventCore::transportVerifyPeerIdentity(TransportHandle handle) {
    std::array<std::uint8_t, kHalfLength> key{};
    PeerIdentity identity;
    // The core gets a 32-byte output area; it is copied out only for result 1, so a pending or
    // failed proof leaves publicKey empty.
    identity.result = KORAVENT_BIND(koravent_transport_verify_peer_identity)(handle, key.data());
    if (identity.result == 1) {
        identity.publicKey = QByteArray(reinterpret_cast<const char*>(key.data()), kHalfLength);
    }
    return identity;
}

QString KoraventCore::transportSessionSas(TransportHandle handle) {
    const QString sas = takeString(KORAVENT_BIND(koravent_transport_session_sas)(handle));
    // takeString gives a null QString for a null pointer but an empty one for an empty string;
    // both collapse to null here so callers test one case.
    return sas.isEmpty() ? QString() : sas;
}

void KoraventCore::transportSendAuthRequest(TransportHandle handle, const QString& request) {
    KORAVENT_BIND(koravent_transport_send_auth_request)(handle, request.toUtf8().constData());
}

QString KoraventCore::transportTakeAuthRequest(TransportHandle handle) {
    return takeString(KORAVENT_BIND(koravent_transport_take_auth_request)(handle));
}

void KoraventCore::transportSendAuthResult(TransportHandle handle, bool granted, quint32 permissions) {
    // The bool travels as the integer 1 or 0.
    KORAVENT_BIND(koravent_transport_send_auth_result)(handle, granted ? 1 : 0, permissions);
}

AuthResult KoraventCore::transportPollAuthResult(TransportHandle handle) {
    auto fn = KORAVENT_BIND(koravent_transport_poll_auth_result);
    // Not zero-filled: the value is read after every call and is meaningful only with result 1.
    std::unique_ptr<std::uint32_t, decltype(&std::free)> out(static_cast<std::uint32_t*>(std::malloc(4)), &std::free);
    // A failed allocation throws instead of handing the core a null output pointer.
    if (!out) {
        throw std::bad_alloc();
    }
    AuthResult result;
    result.result = fn(handle, out.get());
    std::memcpy(&result.permissions, out.get(), sizeof(result.permissions));
    return result;
}

void KoraventCore::transportSetPermissions(TransportHandle handle, quint32 permissions) {
    KORAVENT_BIND(koravent_transport_set_permissions)(handle, permissions);
}

void KoraventCore::transportSendMouseMove(TransportHandle handle, double x, double y) {
    KORAVENT_BIND(koravent_transport_send_mouse_move)(handle, x, y);
}

void KoraventCore::transportSendMouseButton(TransportHandle handle, int button, bool down) {
    KORAVENT_BIND(koravent_transport_send_mouse_button)(handle, button, down);
}

void KoraventCore::transportSendScroll(TransportHandle handle, double dx, double dy) {
    KORAVENT_BIND(koravent_transport_send_scroll)(handle, dx, dy);
}

void KoraventCore::transportSendKey(TransportHandle handle, quint32 key, bool down) {
    KORAVENT_BIND(koravent_transport_send_key)(handle, key, down);
}

void KoraventCore::transportSendTextInput(TransportHandle handle, const QString& text) {
    KORAVENT_BIND(koravent_transport_send_text_input)(handle, text.toUtf8().constData());
}

void KoraventCore::transportSendViewerCaps(TransportHandle handle, quint32 maxDimension, quint32 maxBitrate) {
    KORAVENT_BIND(koravent_transport_send_viewer_caps)(handle, maxDimension, maxBitrate);
}

void KoraventCore::transportSendSelectMonitor(TransportHandle handle, quint32 index) {
    KORAVENT_BIND(koravent_transport_send_select_monitor)(handle, index);
}

int KoraventCore::transportPeekMonitorCount(TransportHandle handle) {
    return KORAVENT_BIND(koravent_transport_peek_monitor_count)(handle);
}

quint32 KoraventCore::transportReceivedKbps(TransportHandle handle) {
    return KORAVENT_BIND(koravent_transport_received_kbps)(handle);
}

void KoraventCore::transportSendReceiverRate(TransportHandle handle, quint32 kbps) {
    KORAVENT_BIND(koravent_transport_send_receiver_rate)(handle, kbps);
}

void KoraventCore::transportRequestKeyframe(TransportHandle handle) {
    KORAVENT_BIND(koravent_transport_request_keyframe)(handle);
}

bool KoraventCore::transportStartRecording(TransportHandle handle, const QString& path) {
    // Only a return of exactly 1 means recording started; any other code gives false.
    return KORAVENT_BIND(koravent_transport_start_recording)(handle, path.toUtf8().constData()) == 1;
}

void KoraventCore::transportStopRecording(TransportHandle handle) {
    KORAVENT_BIND(koravent_transport_stop_recording)(handle);
}

void KoraventCore::transportSendRemoteCommand(TransportHandle handle, quint32 command) {
    KORAVENT_BIND(koravent_transport_send_remote_command)(handle, command);
}

void KoraventCore::transportSendText(TransportHandle handle, const QString& text) {
    KORAVENT_BIND(koravent_transport_send_text)(handle, text.toUtf8().constData());
}

QString KoraventCore::transportPollText(TransportHandle handle) {
    return takeString(KORAVENT_BIND(koravent_transport_poll_text)(handle));
}

QString KoraventCore::transportTakeClipboard(TransportHandle handle) {
    return takeString(KORAVENT_BIND(koravent_transport_take_clipboard)(handle));
}

void KoraventCore::transportSendChat(TransportHandle handle, const QString& text) {
    KORAVENT_BIND(koravent_transport_send_chat)(handle, text.toUtf8().constData());
}

QString KoraventCore::transportPollChat(TransportHandle handle) {
    return takeString(KORAVENT_BIND(koravent_transport_poll_chat)(handle));
}

void KoraventCore::transportSendFileOffer(TransportHandle handle, quint32 id, const QString& name, quint64 size) {
    KORAVENT_BIND(koravent_transport_send_file_offer)(handle, id, name.toUtf8().constData(), size);
}

void KoraventCore::transportSendFileChunk(TransportHandle handle, quint32 id, const QByteArray& data) {
    // The byte count comes from the array size, so an empty chunk passes length 0.
    KORAVENT_BIND(koravent_transport_send_file_chunk)(handle, id, bytes(data), static_cast<std::size_t>(data.size()));
}

void KoraventCore::transportSendFileEnd(TransportHandle handle, quint32 id) {
    KORAVENT_BIND(koravent_transport_send_file_end)(handle, id);
}

FileEvent KoraventCore::transportPollFile(TransportHandle handle) {
    auto fn = KORAVENT_BIND(koravent_transport_poll_file);
    // Value-initialised so id and size are 0, not indeterminate, if the core leaves them
    // untouched.
    WFileEvent event{};
    // A fresh zero-filled 64 KiB buffer for every poll; its size is passed so the core knows the
    // limit.
    std::vector<std::uint8_t> buffer(kPollCapacity, 0);
    FileEvent out;
    out.kind = fn(handle, &event, buffer.data(), buffer.size());
    out.id = event.id;
    out.size = event.size;
    // Only chunk events carry bytes; offers and ends keep data empty, and the announced length is
    // bounded by copyOut.
    if (out.kind == KORAVENT_FILE_CHUNK) {
        out.data = copyOut(buffer, event.length);
    }
    return out;
}

QString KoraventCore::transportTakeFileName(TransportHandle handle) {
    return takeString(KORAVENT_BIND(koravent_transport_take_file_name)(handle));
}

void KoraventCore::transportTunnelOpen(TransportHandle handle, quint32 connectionId, const QString& host,
                                       quint16 port) {
    KORAVENT_BIND(koravent_transport_tunnel_open)(handle, connectionId, host.toUtf8().constData(), port);
}

void KoraventCore::transportTunnelSend(TransportHandle handle, quint32 connectionId, const QByteArray& data) {
    KORAVENT_BIND(koravent_transport_tunnel_send)(handle, connectionId, bytes(data),
                                                  static_cast<std::size_t>(data.size()));
}

void KoraventCore::transportTunnelClose(TransportHandle handle, quint32 connectionId) {
    KORAVENT_BIND(koravent_transport_tunnel_close)(handle, connectionId);
}

TunnelEvent KoraventCore::transportTunnelPoll(TransportHandle handle) {
    auto fn = KORAVENT_BIND(koravent_transport_tunnel_poll);
    // Same pattern as transportPollFile: zeroed event, fresh buffer, payload copied only for data
    // events and clamped by copyOut.
    WTunnelEvent event{};
    std::vector<std::uint8_t> buffer(kPollCapacity, 0);
    TunnelEvent out;
    out.kind = fn(handle, &event, buffer.data(), buffer.size());
    // The connection ID is copied for every kind, including a close by the remote end, so the
    // caller can tell which tunnel ended.
    out.connectionId = event.connId;
    if (out.kind == KORAVENT_TUNNEL_DATA) {
        out.data = copyOut(buffer, event.length);
    }
    return out;
}
