// A granted host/viewer pair over loopback and small helpers shared by the side-channel tests.
#pragma once

#include "loopback_util.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace side {

using namespace loopback;

// Builds a host and a viewer on one free port and grants the viewer in the constructor; port is
// declared first, so it is set before host starts on it.
struct Session {
    std::uint16_t port = freePort();
    Handle host{koravent_transport_host_start(port)};
    Handle viewer{nullptr};
    explicit Session(std::uint32_t perms = KORAVENT_PERM_ALL) {
        koravent_transport_set_paused(host, 1);
        viewer.raw = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
        // Waits up to 5 s for both sides to report CONNECTED. The grant below is sent even if this
        // wait failed, and isReady then stays false.
        isReady = waitFor(
            [&] {
                return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED &&
                       koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED;
            },
            5s);
        koravent_transport_send_auth_result(host, 1, perms);
        koravent_transport_set_permissions(host, perms);
        std::uint32_t got = 0;
        // isReady is true only when the connection came up and the viewer polled an accepted
        // result within 3 s. Unlike Pair::grant, the bits written to got are not compared with
        // perms.
        isReady =
            isReady && waitFor([&] { return koravent_transport_poll_auth_result(viewer, &got) == 1; }, 3s);
    }
    bool isReady = false;
};

// Turns a returned C string into an optional through CoreString; drainFiles falls back to "?" when
// no name comes back.
inline std::optional<std::string> take(char* s) {
    return CoreString(s).value();
}

struct ReceivedFile {
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
    bool isEnded = false;
};

// Drains file events like the app does (64 KiB buffer, zero-filled event each call).
inline void drainFiles(void* handle, std::map<std::uint32_t, ReceivedFile>& files) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        WFileEvent event{};
        const auto kind = koravent_transport_poll_file(handle, &event, buffer.data(), buffer.size());
        if (kind == KORAVENT_FILE_NONE) {
            return;
        }
        // files[event.id] creates a default record for an id the map has not seen, so a chunk or
        // end that arrives without an earlier offer still lands in a record.
        auto& file = files[event.id];
        if (kind == KORAVENT_FILE_OFFER) {
            // An offer replaces any earlier record under the same id, dropping its bytes and its
            // end flag.
            file = ReceivedFile{
                take(koravent_transport_take_file_name(handle)).value_or("?"), event.size, {}, false};
        } else if (kind == KORAVENT_FILE_CHUNK) {
            // Only the first event.length bytes of the shared buffer belong to this chunk; the
            // rest is left over from earlier calls.
            file.bytes.insert(file.bytes.end(), buffer.begin(), buffer.begin() + event.length);
        } else if (kind == KORAVENT_FILE_END) {
            file.isEnded = true;
        }
    }
}

inline void sendFile(void* handle, std::uint32_t id, const std::string& name,
                     const std::vector<std::uint8_t>& data) {
    koravent_transport_send_file_offer(handle, id, name.c_str(), data.size());
    // Chunks are 16384 bytes with a shorter tail: 40000 bytes go out as 16384, 16384 and 7232.
    // Empty data sends only the offer and the end.
    for (std::size_t offset = 0; offset < data.size(); offset += 16384) {
        koravent_transport_send_file_chunk(handle, id, data.data() + offset,
                                           std::min<std::size_t>(16384, data.size() - offset));
    }
    koravent_transport_send_file_end(handle, id);
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data(size);
    // The same size and seed always give the same bytes, so a test can rebuild what it sent; seed
    // 0 starts the state at 1. Each byte is the low 8 bits of a 13/17/5 xorshift step.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return data;
}

} // namespace side
