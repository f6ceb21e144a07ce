// libFuzzer target: the handshake parser, the frame and record decoder, and the session's record
// handling. The first byte picks what the rest of the input is fed to.
#include "channel/secure_channel.h"
#include "session/session_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace koravent::core;
using channel::Bytes;
using channel::ByteView;
using channel::ChannelRole;
using channel::SecureChannel;

// Raw bytes straight at a channel that has not finished its handshake.
void feedRaw(ChannelRole role, ByteView data) {
    SecureChannel target(role);
    target.start();
    Bytes out;
    std::vector<channel::Record> records;
    std::size_t offset = 0;
    while (offset < data.size() && !target.isFailed()) {
        // Chunk sizes run from 1 to 97 and come from the input byte at the current offset. The
        // input therefore decides both the content and where it is split.
        const std::size_t chunk = std::min<std::size_t>(1 + data[offset] % 97, data.size() - offset);
        target.receive(data.subspan(offset, chunk), out, records);
        offset += chunk;
    }
}

// Encrypted fragments of arbitrary type, flags and size, through a real handshake, then into a session.
void feedRecords(ChannelRole receiverRole, ByteView data) {
    SecureChannel host(ChannelRole::Host);
    SecureChannel viewer(ChannelRole::Viewer);
    const Bytes commitment = host.start();
    viewer.start();
    Bytes first, second, ignored;
    std::vector<channel::Record> records;
    viewer.receive(commitment, first, records);
    host.receive(first, second, records);
    viewer.receive(second, ignored, records);
    // The handshake uses no fuzzed bytes, so a failure here is a real bug and is reported as a
    // crash.
    if (!host.isOpen() || !viewer.isOpen()) {
        __builtin_trap();
    }
    SecureChannel& sender = receiverRole == ChannelRole::Host ? viewer : host;
    SecureChannel& receiver = receiverRole == ChannelRole::Host ? host : viewer;
    session::SessionState state(receiverRole == ChannelRole::Host ? session::Role::Host
                                                                  : session::Role::Viewer);
    // The session is put into a connected state with every permission, so records reach its full
    // handling instead of being refused early.
    state.onConnected(receiver.handshakeHash());
    state.sendAuthResult(true, KORAVENT_PERM_ALL);
    std::size_t offset = 0;
    while (offset + 3 <= data.size() && !receiver.isFailed()) {
        const std::uint8_t typeByte = data[offset];
        // Each entry has a type byte, whose low seven bits give the type and whose high bit
        // becomes the fragment flag. A two-byte big-endian length follows, reduced modulo 2048.
        // For example, bytes 0x01 0x05 give 261.
        const std::size_t length = (std::size_t{data[offset + 1]} << 8 | data[offset + 2]) % 2048;
        offset += 3;
        // The last entry may ask for more bytes than remain, so it is cut short.
        const std::size_t take = std::min(length, data.size() - offset);
        Bytes wire;
        sender.sealFragment(static_cast<channel::RecordType>(typeByte & 0x7f), (typeByte & 0x80) != 0,
                            data.subspan(offset, take), wire);
        offset += take;
        // Clearing the list first means only records from this piece reach the session.
        records.clear();
        if (receiver.receive(wire, ignored, records)) {
            for (auto& record : records) {
                state.onRecord(std::move(record));
            }
        }
    }
    // Draining the input and frame queues runs the polling paths over whatever the fuzzed records
    // produced.
    InputEvent event{};
    while (state.pollInput(&event)) {
    }
    std::vector<std::uint8_t> frame(64);
    while (state.pollFrame(frame.data(), frame.size()) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte.
    if (size == 0) {
        return 0;
    }
    const ByteView rest(data + 1, size - 1);
    // The selector is reduced modulo 4. Cases 0 and 1 feed raw bytes to a host or viewer
    // mid-handshake. Cases 2 and 3 feed records to a host or viewer.
    switch (data[0] % 4) {
    case 0:
        feedRaw(ChannelRole::Host, rest);
        break;
    case 1:
        feedRaw(ChannelRole::Viewer, rest);
        break;
    case 2:
        feedRecords(ChannelRole::Host, rest);
        break;
    default:
        feedRecords(ChannelRole::Viewer, rest);
        break;
    }
    return 0;
}
