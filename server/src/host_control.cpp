// Host control connections: registration (ID with proof, or support code), then Ping/Pong and Incoming.
#include "server_state.h"

#include "identity/identity.h"

#include <sodium.h>

#include <charconv>
#include <cstdio>

namespace koravent::rendezvous {

namespace {

// Limit on frames held for writing, counting both the batch in flight and the frames queued behind
// it. Once the limit is reached, send() closes the host rather than queue any more.
constexpr std::size_t kMaxQueuedControlFrames = 64;

// Succeeds only when two checks pass: the detached signature over proofMessage(nonce, id, key)
// verifies with the key the host sent, and the ID it claims is the one derived from that key. So a
// host cannot sign with its own key while claiming an ID derived from another key.
bool verifyProof(const HostIdHello& hello, const Nonce& nonce, const HostIdProof& proof) {
    const std::vector<std::uint8_t> message = proofMessage(nonce, hello.id, hello.publicKey);
    return crypto_sign_verify_detached(proof.signature.data(), message.data(), message.size(),
                                       hello.publicKey.data()) == 0 &&
           core::deviceIdFromPublicKey(hello.publicKey.data()) == hello.id;
}

// Registers the host and hands its connection to a HostControl; the registering coroutine ends here,
// so its frames do not stay with the host.
void admit(const std::shared_ptr<Server::State>& state, ConnectionSlot& slot, tcp::socket& socket,
           std::uint64_t key, HostControl::Kind kind) {
    // Once the server is stopping, no new host is admitted.
    if (state->stopping) {
        return;
    }
    // The plain socket becomes the io_context-bound ControlSocket. If that fails, nothing has been
    // registered yet, so the host is just not admitted.
    std::optional<ControlSocket> control = toControlSocket(state->io, socket);
    if (!control) {
        return;
    }
    // slot.handOver() yields the per-source entry whose count the HostControl now carries and
    // gives back in close().
    auto host = std::make_shared<HostControl>(state, std::move(*control), key, kind, slot.handOver());
    auto& table = kind == HostControl::Kind::Code ? state->hostsByCode : state->hostsById;
    if (auto old = table.find(key); old != table.end()) {
        old->second->close(); // the key's owner reconnected; its old connection is stale
    }
    // The old host's close() already erased its entry, since close() only erases an entry that
    // still points at itself. This line therefore inserts the new host.
    table[key] = host;
    // start() runs after the table entry exists, so if start() closes the host, that close also
    // removes the entry again.
    host->start();
}

} // namespace

// from_chars stops at the first non-digit and leaves key at 0 when no digits parse or the value
// overflows. Leading zeros are lost, for example "0042" gives 42, which is why logName() pads back
// to a fixed width.
std::uint64_t hostKey(std::string_view digits) {
    std::uint64_t key = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), key);
    return key;
}

HostControl::HostControl(std::shared_ptr<Server::State> state, ControlSocket socket, std::uint64_t key,
                         Kind kind, SourceEntry& source)
    : state_(std::move(state)), socket_(std::move(socket)), source_(&source), key_(key), kind_(kind) {}

std::string HostControl::logName() const {
    // 24 bytes hold the 20 digits of the largest uint64_t plus the terminator. "%0*llu" zero-pads
    // to the kind's digit count, so key 42 at a width of 6 prints "000042".
    char digits[24];
    std::snprintf(digits, sizeof digits, "%0*llu", isCode() ? int(kCodeDigits) : int(kIdDigits),
                  static_cast<unsigned long long>(key_));
    return isCode() ? "code=" + maskCode(digits) : std::string("id=") + digits;
}

void HostControl::start() {
    // The sweep's deadAfter test measures from lastFrame, so it starts at admission rather than at
    // the zero time point.
    lastFrame = Clock::now();
    const Message registered = Registered{};
    send(registered);
    // If sending Registered closed the host, reading and joining the sweep are skipped, so a
    // closed host is never put into the sweep.
    if (closed_) {
        return;
    }
    readMore();
    state_->keepAlive.add(*this);
}

// Reads exactly the rest of the current frame's header or body into the fixed buffer; the body is
// read only once a header has arrived. Control connections are never dropped for idleness, only when
// the peer is dead (KeepAliveSweep) or misbehaves.
void HostControl::readMore() {
    // Asks only for the bytes up to the end of the current frame, so the next frame's bytes stay
    // in the socket. With a 3-byte body: at frameFilled_ 0 it wants 2, at 2 it wants 3, and after
    // 1 body byte (frameFilled_ 3) it wants 2.
    const std::size_t want = frameFilled_ < 2 ? 2 - frameFilled_ : 2 + bodyLength() - frameFilled_;
    // The handler holds a shared_ptr, so the host lives as long as a read is pending.
    socket_.async_read_some(
        asio::buffer(frame_.data() + frameFilled_, want),
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) { self->onRead(ec, n); });
}

void HostControl::onRead(const asio::error_code& ec, std::size_t n) {
    if (closed_) {
        return;
    }
    if (ec) {
        close();
        return;
    }
    frameFilled_ = static_cast<std::uint16_t>(frameFilled_ + n);
    // The header is checked the moment it completes, and the bound on length also keeps the body
    // inside frame_, which has room for only kBodyBytes.
    if (frameFilled_ == 2 && (bodyLength() == 0 || bodyLength() > kBodyBytes)) {
        close(); // empty, or longer than anything that belongs on a control connection
        return;
    }
    // The frameFilled_ >= 2 test ensures bodyLength() is read only from a complete header.
    if (frameFilled_ >= 2 && frameFilled_ == 2 + bodyLength()) {
        handleFrame();
        if (closed_) {
            return;
        }
    }
    // handleFrame() has reset frameFilled_ to 0, so this read starts the next header.
    readMore();
}

void HostControl::handleFrame() {
    const std::optional<Message> message =
        decodeBody(std::span<const std::uint8_t>(frame_.data() + 2, bodyLength()));
    // Reset before any close or reply, so the next read starts with a fresh header.
    frameFilled_ = 0;
    if (!message) {
        close();
        return;
    }
    // Any valid frame, Ping or Pong, counts as a sign of life for the sweep.
    lastFrame = Clock::now();
    if (std::holds_alternative<Ping>(*message)) {
        const Message pong = Pong{};
        send(pong);
    } else if (!std::holds_alternative<Pong>(*message)) {
        close(); // nothing else belongs on a control connection
    }
}

void HostControl::send(const Message& message) {
    if (closed_) {
        return;
    }
    // Counts frames, not bytes: 60 in flight plus 4 queued makes 64, so a 65th frame closes the
    // host instead of being queued.
    if (sendingFrames_ + queuedFrames_ >= kMaxQueuedControlFrames) {
        close(); // a host that does not read its control connection is gone
        return;
    }
    const std::vector<std::uint8_t> frame = encode(message);
    // Frames added while a write is in flight build up here and go out together as the next batch.
    queued_.insert(queued_.end(), frame.begin(), frame.end());
    ++queuedFrames_;
    if (!writing_) {
        writeNext();
    }
}

void HostControl::writeNext() {
    // Runs when each write completes and from send() when idle, so the finished batch is discarded
    // first.
    sending_.clear();
    sendingFrames_ = 0;
    if (queued_.empty() || closed_) {
        writing_ = false;
        // Idle hosts keep no write buffers.
        std::vector<std::uint8_t>().swap(sending_);
        std::vector<std::uint8_t>().swap(queued_);
        return;
    }
    writing_ = true;
    // The swap moves the queued bytes into sending_ without copying them, and queued_ reuses the
    // old sending_ storage.
    sending_.swap(queued_);
    sendingFrames_ = queuedFrames_;
    queuedFrames_ = 0;
    // sending_ stays unchanged until the handler calls writeNext(), so the buffer given to
    // async_write stays valid.
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          if (ec) {
                              self->close();
                          }
                          // Runs after a failed write too: close() set closed_, so writeNext()
                          // only frees the buffers and clears writing_.
                          self->writeNext();
                      });
}

void HostControl::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    const auto keep = shared_from_this(); // leaving the table may drop the last other owner
    asio::error_code ignored;
    // Errors are ignored because the connection is being dropped either way.
    socket_.shutdown(ControlSocket::shutdown_both, ignored);
    socket_.close(ignored);
    // The local copy keeps State alive through the rest of this cleanup, while the host itself
    // stops referring to it.
    const std::shared_ptr<Server::State> state = std::move(state_);
    state->keepAlive.remove(*this);
    auto& table = isCode() ? state->hostsByCode : state->hostsById;
    // The entry is erased only if it still points at this host, since after a reconnect the key
    // belongs to the newer host.
    if (auto it = table.find(key_); it != table.end() && it->second.get() == this) {
        table.erase(it);
    }
    if (!state->stopping) {
        state->logLine("host left " + logName() + " from=" + source_->first);
    }
    // Gives back the slot taken in the constructor. A source's entry is erased when its count
    // reaches zero, so sources with no connections leave no entries.
    --state->connections;
    if (--source_->second == 0) {
        state->connectionsPerSource.erase(state->connectionsPerSource.find(source_->first));
    }
    source_ = nullptr; // the entry may be gone now
}

asio::awaitable<void> serveHostById(std::shared_ptr<Server::State> state, tcp::socket socket,
                                    std::string source, HostIdHello hello) {
    ConnectionSlot slot(*state, source, socket);
    // The lambda captures by reference, which holds because each call is awaited inside this
    // coroutine.
    auto refuse = [&](RefuseReason reason) -> asio::awaitable<void> {
        state->logLine("host registration refused id=" + hello.id + " reason=" + describe(reason) +
                       " from=" + source);
        const Message refusal = Refused{reason};
        co_await writeMessage(socket, refusal);
    };
    // A malformed ID is refused before any challenge is sent.
    if (!isDeviceId(hello.id)) {
        co_await refuse(RefuseReason::Malformed);
        co_return;
    }
    Challenge challenge;
    // A fresh random nonce for each attempt means a proof recorded from an earlier registration
    // does not verify.
    randombytes_buf(challenge.nonce.data(), challenge.nonce.size());
    const Message challengeMessage = challenge;
    const bool challenged = co_await writeMessage(socket, challengeMessage);
    if (!challenged) {
        co_return;
    }
    std::optional<Message> answer = co_await readFrame(socket, state->options.firstFrameTimeoutMs);
    // With no answer in time, or any other message, the connection ends without a Refused.
    if (!answer || !std::holds_alternative<HostIdProof>(*answer)) {
        co_return;
    }
    if (!verifyProof(hello, challenge.nonce, std::get<HostIdProof>(*answer))) {
        co_await refuse(RefuseReason::BadProof);
        co_return;
    }
    // Bound and AlreadyBound both admit the host. OtherKey means the ID is tied to a different
    // key, and a store error is reported as ServerFull.
    switch (state->store.bind(hello.id, hello.publicKey, nowMs())) {
    case BindingStore::BindResult::OtherKey:
        co_await refuse(RefuseReason::IdBoundToOtherKey);
        co_return;
    case BindingStore::BindResult::Error:
        co_await refuse(RefuseReason::ServerFull);
        co_return;
    case BindingStore::BindResult::Bound:
    case BindingStore::BindResult::AlreadyBound:
        break;
    }
    state->logLine("host registered id=" + hello.id + " from=" + source);
    admit(state, slot, socket, hostKey(hello.id), HostControl::Kind::Id);
}

asio::awaitable<void> serveHostByCode(std::shared_ptr<Server::State> state, tcp::socket socket,
                                      std::string source, HostCodeHello hello) {
    ConnectionSlot slot(*state, source, socket);
    // There is no co_await between this check and admit(), so admit()'s replacement of an existing
    // entry is never reached for a support code.
    if (!isSupportCode(hello.code) || state->hostsByCode.contains(hostKey(hello.code))) {
        // A well-formed code that is already held gives CodeInUse, and anything else gives
        // Malformed.
        const RefuseReason reason =
            isSupportCode(hello.code) ? RefuseReason::CodeInUse : RefuseReason::Malformed;
        state->logLine(std::string("support code refused reason=") + describe(reason) + " from=" + source);
        const Message refusal = Refused{reason};
        co_await writeMessage(socket, refusal);
        co_return;
    }
    state->logLine("support code registered code=" + maskCode(hello.code) + " from=" + source);
    admit(state, slot, socket, hostKey(hello.code), HostControl::Kind::Code);
}

} // namespace koravent::rendezvous
