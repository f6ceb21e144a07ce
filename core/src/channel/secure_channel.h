// The session's secure channel without I/O: hash commitment, Noise NN handshake, length framing,
// encryption and record reassembly. One object per connection, used by one thread (the I/O thread).
// Any failure is final and nothing after it is delivered.
#pragma once

#include "channel/wire.h"
#include "noise/handshake.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace koravent::core::channel {

// The host answers connections (Noise responder) and commits to its ephemeral key first.
enum class ChannelRole { Host, Viewer };

class SecureChannel {
public:
    enum class State { Invalid = 0, AwaitCommitment, AwaitFirst, AwaitSecond, Open, Failed };

    explicit SecureChannel(ChannelRole role, std::optional<noise::KeyPair> ephemeral = std::nullopt);
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    ~SecureChannel();

    // Bytes this side sends before hearing anything (the host's commitment; nothing for a viewer).
    Bytes start();
    // Consumes received bytes: handshake replies are appended to out, complete records to records.
    // false once the channel has failed.
    bool receive(ByteView data, Bytes& out, std::vector<Record>& records);
    // Appends one encrypted, framed fragment; payload at most kMaxFragmentPayload bytes.
    bool sealFragment(RecordType type, bool hasMore, ByteView payload, Bytes& out);
    // Appends a whole record, fragmented as needed.
    bool sealRecord(RecordType type, ByteView payload, Bytes& out);

    State state() const { return state_; }
    bool isOpen() const { return state_ == State::Open; }
    bool isFailed() const { return state_ == State::Failed; }
    ChannelRole role() const { return role_; }
    // Valid once open.
    const noise::Digest& handshakeHash() const { return handshakeHash_; }
    // Bytes held for incomplete frames and records (bounded by the per-type maxima).
    std::size_t bufferedBytes() const;

private:
    bool handleFrame(ByteView frame, Bytes& out, std::vector<Record>& records);
    bool handleHandshakeFrame(ByteView frame, Bytes& out);
    bool handleTransportFrame(ByteView frame, std::vector<Record>& records);
    bool openChannel();
    bool fail();

    ChannelRole role_;
    State state_ = State::Invalid;
    Direction inbound_;
    std::optional<noise::KeyPair> hostEphemeral_;
    std::unique_ptr<noise::NnHandshake> handshake_;
    noise::CipherState send_;
    noise::CipherState receive_;
    noise::Digest handshakeHash_{};
    Bytes inbox_;
    std::size_t inboxStart_ = 0;
    std::array<Bytes, 128> partial_;
    std::array<bool, 128> hasPartial_{};
};

// Frame layout of the handshake, exposed for tests and hostile-peer simulations.
constexpr std::array<std::uint8_t, 4> kCommitmentMagic = {'K', 'R', 'V', '1'};
constexpr std::size_t kCommitmentFrameSize = kCommitmentMagic.size() + 32;
constexpr std::size_t kFirstMessageSize = noise::kDhLen;
constexpr std::size_t kSecondMessageSize = noise::kDhLen + noise::kTagLen;
Bytes frameMessage(ByteView message);

} // namespace koravent::core::channel
