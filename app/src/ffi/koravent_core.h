// KoraventCore: the app's binding to the core library (libkoravent_ffi.so). Loaded once per process,
// never unloaded; each C function is looked up on first use. All calls run on the UI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// Raised only for a missing core library and a wrong identity-secret length.
class KoraventCoreException : public std::exception {
public:
    explicit KoraventCoreException(QString message);
    const QString& message() const noexcept { return message_; }
    QString toString() const { return QStringLiteral("KoraventCoreException: ") + message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString message_;
    std::string text_;
};

// A core string that is not valid UTF-8 (raised after the string was given back to the core).
class CoreStringDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A function the loaded core library does not export (raised at the first use of its wrapper).
class CoreSymbolMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TransportHandle = void*;

// Session state as the core reports it; codes other than 1-4 read as idle.
enum class TransportStatus { idle, connecting, connected, failed, closed };

struct FileEvent {
    int kind = 0; // 0 nothing, 1 offer, 2 chunk, 3 end
    quint32 id = 0;
    quint64 size = 0;
    QByteArray data; // chunks only
};

struct TunnelEvent {
    int kind = 0; // 0 nothing, 1 data, 2 closed by the remote end
    quint32 connectionId = 0;
    QByteArray data;
};

struct PeerIdentity {
    int result = 0;      // 0 no proof yet, 1 proven, -1 failed
    QByteArray publicKey; // 32 bytes when result is 1
};

struct AuthResult {
    int result = -1; // 1 granted, 0 refused, other: no answer yet
    quint32 permissions = 0; // meaningful only when result is 1
};

class KoraventCore {
public:
    static constexpr const char* kLibraryFileName = "libkoravent_ffi.so";

    // Searches the candidates in order and opens the first that loads; throws KoraventCoreException.
    static KoraventCore open();
    // The search with an explicit environment value and bare name (the bare name is not checked for
    // existence: the dynamic loader's own search applies to it).
    static KoraventCore openFrom(const QString& envValue, const QString& bareName);
    // The ordered candidates for a given KORAVENT_CORE_LIB value (empty value: not a candidate).
    static QStringList libraryCandidates(const QString& envValue, const QString& bareName);

    KoraventCore(KoraventCore&&) noexcept;
    KoraventCore& operator=(KoraventCore&&) noexcept;
    ~KoraventCore();

    // The candidate that was opened.
    QString loadedFrom() const;

    QString version();
    QByteArray generateIdentitySecret();
    QString deviceIdFromSecret(const QByteArray& secret);
    QString fingerprintFromSecret(const QByteArray& secret);
    QString deviceIdFromPubkey(const QByteArray& pubkey);
    bool updateVerifyManifest(const QString& version, const QString& url, const QString& sha256,
                              const QString& sig);

    // Session creation, status and teardown. Handles are never null; failure shows as status failed.
    TransportHandle connectTo(const QString& address);
    TransportHandle connectRelay(const QString& server, const QString& target);
    TransportHandle startHost();
    TransportHandle startHostMulti(const QString& password, const QString& totpSecret);
    // edSecret: the identity's first half (at least 32 bytes; only the first 32 are passed) or none.
    TransportHandle startHostRelay(const QString& server, const QString& id, const QByteArray* edSecret);
    void transportSetPaused(TransportHandle handle);
    TransportStatus transportStatus(TransportHandle handle);
    int viewerCount(TransportHandle handle);
    void transportClose(TransportHandle handle);

    // Peer identity and admission.
    int transportSendIdentityProof(TransportHandle handle, const QByteArray& secret);
    PeerIdentity transportVerifyPeerIdentity(TransportHandle handle);
    QString transportSessionSas(TransportHandle handle); // null when the core has none
    void transportSendAuthRequest(TransportHandle handle, const QString& request);
    QString transportTakeAuthRequest(TransportHandle handle);
    void transportSendAuthResult(TransportHandle handle, bool granted, quint32 permissions);
    AuthResult transportPollAuthResult(TransportHandle handle);
    void transportSetPermissions(TransportHandle handle, quint32 permissions);

    // Viewer input.
    void transportSendMouseMove(TransportHandle handle, double x, double y);
    void transportSendMouseButton(TransportHandle handle, int button, bool down);
    void transportSendScroll(TransportHandle handle, double dx, double dy);
    void transportSendKey(TransportHandle handle, quint32 key, bool down);
    void transportSendTextInput(TransportHandle handle, const QString& text);

    // Viewer media control.
    void transportSendViewerCaps(TransportHandle handle, quint32 maxDimension, quint32 maxBitrate);
    void transportSendSelectMonitor(TransportHandle handle, quint32 index);
    int transportPeekMonitorCount(TransportHandle handle);
    quint32 transportReceivedKbps(TransportHandle handle);
    void transportSendReceiverRate(TransportHandle handle, quint32 kbps);
    void transportRequestKeyframe(TransportHandle handle);
    bool transportStartRecording(TransportHandle handle, const QString& path);
    void transportStopRecording(TransportHandle handle);
    void transportSendRemoteCommand(TransportHandle handle, quint32 command);

    // Text, chat and clipboard.
    void transportSendText(TransportHandle handle, const QString& text);
    QString transportPollText(TransportHandle handle);
    QString transportTakeClipboard(TransportHandle handle);
    void transportSendChat(TransportHandle handle, const QString& text);
    QString transportPollChat(TransportHandle handle);

    // File transfer and port tunnel.
    void transportSendFileOffer(TransportHandle handle, quint32 id, const QString& name, quint64 size);
    void transportSendFileChunk(TransportHandle handle, quint32 id, const QByteArray& bytes);
    void transportSendFileEnd(TransportHandle handle, quint32 id);
    FileEvent transportPollFile(TransportHandle handle);
    QString transportTakeFileName(TransportHandle handle);
    void transportTunnelOpen(TransportHandle handle, quint32 connectionId, const QString& host, quint16 port);
    void transportTunnelSend(TransportHandle handle, quint32 connectionId, const QByteArray& bytes);
    void transportTunnelClose(TransportHandle handle, quint32 connectionId);
    TunnelEvent transportTunnelPoll(TransportHandle handle);

    // Shared helpers for the transport wrappers.
    struct Symbols;
    void* resolve(const char* name);
    // Decodes a string the core returned, then always frees it; throws CoreStringDecodeError after the
    // free when the bytes are not UTF-8. A null pointer gives a null QString and is not freed.
    QString takeString(char* str);

private:
    KoraventCore(void* library, QString loadedFrom);
    QString fromSecret(const QByteArray& secret, void* slot, const char* name);

    std::unique_ptr<Symbols> symbols_;
};
