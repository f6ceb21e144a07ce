/*
 * Runs one connection's secure channel over raw bytes. start() emits the host's commitment frame,
 * and receive() buffers incoming bytes, cuts them at 2-byte big-endian lengths and passes each
 * frame to the handshake or transport handler. The seal methods encrypt outgoing records. The
 * handshake order is fixed: the viewer reads the commitment and sends the first Noise message,
 * then the host reads it, answers with the second and opens, and the viewer opens on reading that
 * answer. Both sides use the commitment frame as the Noise prologue, and fragmented records are
 * reassembled per type in partial_. fail() wipes keys and buffers, and no state leaves Failed.
 */
#include "channel/secure_channel.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace koravent::core::channel {

namespace {
// Both sides put this ahead of the commitment frame, so their prologues match only when the domain
// and the frame are identical.
constexpr std::string_view kPrologueDomain = "koravent-session-v1";

Bytes prologueFor(ByteView commitmentFrame) {
    Bytes prologue(kPrologueDomain.begin(), kPrologueDomain.end());
    prologue.insert(prologue.end(), commitmentFrame.begin(), commitmentFrame.end());
    return prologue;
}

// The message must be at most kMaxNoiseMessage bytes, since only the low 16 bits of its size are
// written.
void appendFramed(Bytes& out, ByteView message) {
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
}
} // namespace

Bytes frameMessage(ByteView message) {
    Bytes out;
    appendFramed(out, message);
    return out;
}

// inbound_ is the direction of what this side receives, and limitsFor uses it to refuse types that
// only this side may send.
SecureChannel::SecureChannel(ChannelRole role, std::optional<noise::KeyPair> ephemeral)
    : role_(role), inbound_(role == ChannelRole::Host ? Direction::ViewerToHost : Direction::HostToViewer),
      hostEphemeral_(std::move(ephemeral)) {}

SecureChannel::~SecureChannel() = default;

// Works only from Invalid, so a second call returns nothing. A viewer just waits for the
// commitment. The host commits to its ephemeral public key and builds the responder with that same
// frame as prologue.
Bytes SecureChannel::start() {
    if (state_ != State::Invalid) {
        return {};
    }
    if (role_ == ChannelRole::Viewer) {
        state_ = State::AwaitCommitment;
        return {};
    }
    const noise::KeyPair ephemeral = hostEphemeral_ ? *hostEphemeral_ : noise::generateKeyPair();
    hostEphemeral_.reset();
    Bytes commitmentFrame(kCommitmentMagic.begin(), kCommitmentMagic.end());
    const auto commitment = noise::ephemeralCommitment(noise::view(ephemeral.publicKey));
    commitmentFrame.insert(commitmentFrame.end(), commitment.begin(), commitment.end());
    handshake_ = std::make_unique<noise::NnHandshake>(noise::HandshakeRole::Responder,
                                                      noise::view(prologueFor(commitmentFrame)), ephemeral);
    state_ = State::AwaitFirst;
    return frameMessage(commitmentFrame);
}

// Buffers are swapped with empty ones so their memory is released, not just cleared. Returning
// false lets callers write return fail().
bool SecureChannel::fail() {
    state_ = State::Failed;
    handshake_.reset();
    send_ = noise::CipherState();
    receive_ = noise::CipherState();
    Bytes().swap(inbox_);
    inboxStart_ = 0;
    for (auto& partial : partial_) {
        Bytes().swap(partial);
    }
    hasPartial_.fill(false);
    return false;
}

// Counts capacity, not size, because reserved memory is held even when no bytes are waiting.
std::size_t SecureChannel::bufferedBytes() const {
    std::size_t total = inbox_.capacity();
    for (const auto& partial : partial_) {
        total += partial.capacity();
    }
    return total;
}

bool SecureChannel::receive(ByteView data, Bytes& out, std::vector<Record>& records) {
    // Receiving before start() or after a failure fails the channel.
    if (state_ == State::Failed || state_ == State::Invalid) {
        return fail();
    }
    inbox_.insert(inbox_.end(), data.begin(), data.end());
    while (state_ != State::Failed) {
        const std::size_t available = inbox_.size() - inboxStart_;
        if (available < 2) {
            break;
        }
        // Big-endian length: bytes 0x01 0x10 give 272.
        const std::size_t length = (std::size_t{inbox_[inboxStart_]} << 8) | inbox_[inboxStart_ + 1];
        // During the handshake each frame has one fixed size (the commitment is 4 magic bytes plus
        // 32). Once open, 0 means any length that holds at least the 16-byte tag and a type byte.
        const std::size_t expected = state_ == State::AwaitCommitment ? kCommitmentFrameSize
                                     : state_ == State::AwaitFirst    ? kFirstMessageSize
                                     : state_ == State::AwaitSecond   ? kSecondMessageSize
                                                                      : 0;
        // Checked before waiting for the body, so garbage fails at its first two bytes.
        if ((expected != 0 && length != expected) || (expected == 0 && length < kTagLen + 1)) {
            return fail();
        }
        if (available < 2 + length) {
            break;
        }
        const ByteView frame(inbox_.data() + inboxStart_ + 2, length);
        if (!handleFrame(frame, out, records)) {
            return fail();
        }
        // frame points into inbox_, which is not modified until the loop ends, so the start only
        // advances after handling.
        inboxStart_ += 2 + length;
    }
    if (state_ == State::Failed) {
        return false;
    }
    // Consumed frames are erased once per call, and any incomplete frame moves to the front.
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_));
    inboxStart_ = 0;
    // Shrinks only past four maximum frames, so an ordinary buffer keeps its allocation.
    if (inbox_.capacity() > 4 * (kMaxNoiseMessage + 2)) {
        inbox_.shrink_to_fit();
    }
    return true;
}

bool SecureChannel::handleFrame(ByteView frame, Bytes& out, std::vector<Record>& records) {
    if (state_ == State::Open) {
        return handleTransportFrame(frame, records);
    }
    return handleHandshakeFrame(frame, out);
}

bool SecureChannel::handleHandshakeFrame(ByteView frame, Bytes& out) {
    switch (state_) {
    case State::AwaitCommitment: {
        // The frame length was already checked as kCommitmentFrameSize, so comparing the magic and
        // copying the remaining 32 bytes stays inside it.
        if (!std::equal(kCommitmentMagic.begin(), kCommitmentMagic.end(), frame.begin())) {
            return false;
        }
        noise::Commitment commitment{};
        std::copy(frame.begin() + kCommitmentMagic.size(), frame.end(), commitment.begin());
        // The viewer is the initiator, and its prologue is built from the exact frame it received.
        handshake_ = std::make_unique<noise::NnHandshake>(noise::HandshakeRole::Initiator,
                                                          noise::view(prologueFor(frame)), hostEphemeral_);
        hostEphemeral_.reset();
        handshake_->requireResponderCommitment(commitment);
        const auto first = handshake_->writeMessage({});
        if (!first) {
            return false;
        }
        appendFramed(out, noise::view(*first));
        state_ = State::AwaitSecond;
        return true;
    }
    case State::AwaitFirst: {
        if (!handshake_->readMessage(frame)) {
            return false;
        }
        const auto second = handshake_->writeMessage({});
        if (!second) {
            return false;
        }
        appendFramed(out, noise::view(*second));
        // The host opens as soon as it has sent the second message, since the handshake leaves it
        // nothing more to read.
        return openChannel();
    }
    case State::AwaitSecond:
        return handshake_->readMessage(frame) && openChannel();
    default:
        return false;
    }
}

bool SecureChannel::openChannel() {
    // The hash is read before split() and before the handshake object is released. After a failed
    // split, handshake_ is already null.
    handshakeHash_ = handshake_->handshakeHash();
    auto ciphers = handshake_->split();
    handshake_.reset();
    if (!ciphers) {
        return false;
    }
    send_ = std::move(ciphers->send);
    receive_ = std::move(ciphers->receive);
    state_ = State::Open;
    return true;
}

bool SecureChannel::handleTransportFrame(ByteView frame, std::vector<Record>& records) {
    // A failed decryption or an empty plaintext, which has no type byte, fails the channel.
    const auto plain = receive_.decryptWithAd({}, frame);
    if (!plain || plain->empty()) {
        return false;
    }
    // Example: a first byte of 0x9f gives type 0x1f with more fragments to come. The mask keeps
    // typeByte below 128, the size of partial_.
    const std::uint8_t typeByte = (*plain)[0] & static_cast<std::uint8_t>(~kMoreFragmentsBit);
    const bool hasMore = ((*plain)[0] & kMoreFragmentsBit) != 0;
    const auto type = static_cast<RecordType>(typeByte);
    const RecordLimits limits = limitsFor(type, inbound_);
    if (!limits.isAccepted) {
        return false;
    }
    const ByteView piece = noise::view(*plain).subspan(1);
    Bytes& partial = partial_[typeByte];
    const std::size_t total = (hasPartial_[typeByte] ? partial.size() : 0) + piece.size();
    // The maximum is checked on every fragment and the minimum only on the last. For example, a
    // VideoFrame needs at least 2 bytes in total.
    if (total > limits.maxPayload || (!hasMore && total < limits.minPayload)) {
        return false;
    }
    // A record in one fragment with nothing pending skips the reassembly buffer.
    if (!hasPartial_[typeByte] && !hasMore) {
        records.push_back(Record{type, Bytes(piece.begin(), piece.end())});
        return true;
    }
    if (partial.capacity() < total) {
        // Grow geometrically but never past the type's maximum.
        partial.reserve(std::min(limits.maxPayload, std::max(total, 2 * partial.capacity())));
    }
    partial.insert(partial.end(), piece.begin(), piece.end());
    hasPartial_[typeByte] = true;
    if (!hasMore) {
        // After the move, a fresh Bytes is assigned so the next record of this type starts from an
        // empty buffer.
        records.push_back(Record{type, std::move(partial)});
        partial = Bytes();
        hasPartial_[typeByte] = false;
    }
    return true;
}

bool SecureChannel::sealFragment(RecordType type, bool hasMore, ByteView payload, Bytes& out) {
    // The limit keeps the type byte plus payload within kMaxPlaintext, so the sealed message fits
    // the 2-byte length.
    if (state_ != State::Open || payload.size() > kMaxFragmentPayload) {
        return false;
    }
    Bytes plain;
    plain.reserve(payload.size() + 1);
    plain.push_back(
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | (hasMore ? kMoreFragmentsBit : 0)));
    plain.insert(plain.end(), payload.begin(), payload.end());
    const auto sealed = send_.encryptWithAd({}, noise::view(plain));
    if (!sealed) {
        return fail();
    }
    appendFramed(out, noise::view(*sealed));
    return true;
}

bool SecureChannel::sealRecord(RecordType type, ByteView payload, Bytes& out) {
    std::size_t offset = 0;
    // A do-while sends one fragment even for an empty payload. Example: 70000 bytes go out as
    // 65518 bytes with more set, then 4482 bytes as the last fragment.
    do {
        const std::size_t chunk = std::min(kMaxFragmentPayload, payload.size() - offset);
        const bool hasMore = offset + chunk < payload.size();
        if (!sealFragment(type, hasMore, payload.subspan(offset, chunk), out)) {
            return false;
        }
        offset += chunk;
    } while (offset < payload.size());
    return true;
}

} // namespace koravent::core::channel
