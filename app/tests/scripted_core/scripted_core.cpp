// A core library stand-in for binding tests: answers are set through scripted_* functions, and what the
// wrappers pass in is recorded, so tests can check conversions, output areas and freeing.
#include "koravent_ffi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Gives each exported function C linkage and default symbol visibility, so lookups by plain names
// such as koravent_version find it even when the build hides symbols by default.
#define SCRIPTED_API extern "C" __attribute__((visibility("default")))

namespace {

// Holds every scripted answer and every recorded input. scripted_reset swaps in a freshly built
// instance, so the defaults here are what a test sees until it calls a setter: for example
// authResult -1 and verifyResult 0.
struct Script {
    std::string version = "scripted";
    // freed counts koravent_string_free calls, and calls counts koravent_version and
    // koravent_device_id_from_secret calls, so a test can compare strings handed out with strings
    // freed.
    int freed = 0;
    int calls = 0;
    int status = 0;
    bool sasIsNull = false;
    std::string sas;
    // Returned by every identity proof call; no setter here changes it.
    int proofResult = 1;
    int proofCalls = 0;
    // Replaced on each proof call with exactly 64 bytes.
    std::vector<std::uint8_t> proofBytes; // both halves as received
    // Starts true, so it reads as null before any relay start is recorded.
    bool relaySecretWasNull = true;
    std::vector<std::uint8_t> relaySecret;
    int authResult = -1;
    bool authWrites = false;
    std::uint32_t authPerms = 0;
    int verifyResult = 0;
    std::uint8_t verifyKeyByte = 0;
    std::string lastText;
    // file and tunnel events
    int eventKind = 0;
    std::uint32_t eventId = 0;
    std::uint64_t eventSize = 0;
    std::int32_t eventLength = 0;
    // When false, the poll functions leave the event's length field as the caller left it, so a
    // test can see what the wrapper put there.
    bool eventWritesLength = true;
    std::vector<std::uint8_t> eventData;
    std::size_t lastCapacity = 0;
    // True only when both the event struct and the whole buffer reached the poll function filled
    // with zeros.
    bool lastAreaWasZero = false;
};

// One instance shared by every function in this file; values persist across calls until
// scripted_reset.
Script g;

// Allocates with malloc and copies the terminator too, so koravent_string_free can release the
// result with std::free and count it.
char* dup(const std::string& s) {
    auto* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Returns true when n is 0, so an empty buffer counts as zeroed.
bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

SCRIPTED_API void scripted_reset() { g = Script{}; }
SCRIPTED_API void scripted_set_version(const char* bytes) { g.version = bytes; }
SCRIPTED_API int scripted_freed_count() { return g.freed; }
SCRIPTED_API int scripted_call_count() { return g.calls; }
SCRIPTED_API void scripted_set_status(int status) { g.status = status; }
SCRIPTED_API void scripted_set_sas(const char* sas) {
    // Null is recorded apart from the empty string, so koravent_transport_session_sas can return
    // nullptr for one and an allocated "" for the other.
    g.sasIsNull = sas == nullptr;
    g.sas = sas == nullptr ? "" : sas;
}
SCRIPTED_API int scripted_proof_calls() { return g.proofCalls; }
SCRIPTED_API const std::uint8_t* scripted_proof_bytes() { return g.proofBytes.data(); }
SCRIPTED_API int scripted_relay_secret_was_null() { return g.relaySecretWasNull ? 1 : 0; }
SCRIPTED_API const std::uint8_t* scripted_relay_secret() { return g.relaySecret.data(); }
// A nonzero writes makes koravent_transport_poll_auth_result store perms through its out pointer;
// with 0 the pointer is left untouched but result is still returned.
SCRIPTED_API void scripted_set_auth(int result, int writes, std::uint32_t perms) {
    g.authResult = result;
    g.authWrites = writes != 0;
    g.authPerms = perms;
}
SCRIPTED_API void scripted_set_verify(int result, std::uint8_t keyByte) {
    g.verifyResult = result;
    g.verifyKeyByte = keyByte;
}
SCRIPTED_API const char* scripted_last_text() { return g.lastText.c_str(); }
// Copies n bytes from data. The poll functions later copy them into the caller's buffer, cut to
// its capacity.
SCRIPTED_API void scripted_set_event(int kind, std::uint32_t id, std::uint64_t size, std::int32_t length,
                                     int writesLength, const std::uint8_t* data, std::size_t n) {
    g.eventKind = kind;
    g.eventId = id;
    g.eventSize = size;
    g.eventLength = length;
    g.eventWritesLength = writesLength != 0;
    g.eventData.assign(data, data + n);
}
SCRIPTED_API std::size_t scripted_last_capacity() { return g.lastCapacity; }
SCRIPTED_API int scripted_last_area_was_zero() { return g.lastAreaWasZero ? 1 : 0; }

// ---- the core functions the binding tests use ----

SCRIPTED_API char* koravent_version() {
    // Each call returns a new heap copy and bumps calls, so every call can be matched with one
    // free.
    ++g.calls;
    return dup(g.version);
}
SCRIPTED_API void koravent_string_free(char* s) {
    ++g.freed;
    std::free(s);
}
SCRIPTED_API char* koravent_device_id_from_secret(const std::uint8_t*, const std::uint8_t*) {
    ++g.calls;
    return dup("1234567890");
}
// koravent_fingerprint_hex_from_secret and koravent_identity_generate are left out on purpose: a
// missing symbol fails at the first use of its wrapper.

SCRIPTED_API int32_t koravent_transport_status(void*) { return g.status; }

// Returns the address of the script state as an opaque handle; every other function ignores its
// handle. A non-null secret has its first 32 bytes recorded; null leaves relaySecret empty.
SCRIPTED_API void* koravent_transport_host_start_relay(const char*, const char*, const uint8_t* edSecret) {
    g.relaySecretWasNull = edSecret == nullptr;
    g.relaySecret.assign(edSecret == nullptr ? nullptr : edSecret, edSecret == nullptr ? nullptr : edSecret + 32);
    return &g;
}

// The result holds first in bytes 0 to 31 and second in bytes 32 to 63, in argument order.
SCRIPTED_API int32_t koravent_transport_send_identity_proof(void*, const uint8_t* first, const uint8_t* second) {
    ++g.proofCalls;
    g.proofBytes.assign(first, first + 32);
    g.proofBytes.insert(g.proofBytes.end(), second, second + 32);
    return g.proofResult;
}

// Only a result of 1 fills out with 32 copies of verifyKeyByte; any other result leaves out as it
// was.
SCRIPTED_API int32_t koravent_transport_verify_peer_identity(void*, uint8_t* out) {
    if (g.verifyResult == 1) {
        std::memset(out, g.verifyKeyByte, 32);
    }
    return g.verifyResult;
}

SCRIPTED_API char* koravent_transport_session_sas(void*) { return g.sasIsNull ? nullptr : dup(g.sas); }

SCRIPTED_API int32_t koravent_transport_poll_auth_result(void*, uint32_t* outPerms) {
    if (g.authWrites) {
        *outPerms = g.authPerms;
    }
    return g.authResult;
}

SCRIPTED_API void koravent_transport_send_chat(void*, const char* text) { g.lastText = text; }

// Records the capacity and whether the inputs came in zeroed, before anything is written. It
// returns eventKind as the status. With 10 scripted bytes and a capacity of 4, only the first 4
// are copied.
SCRIPTED_API int32_t koravent_transport_poll_file(void*, WFileEvent* event, uint8_t* buffer, size_t capacity) {
    g.lastCapacity = capacity;
    g.lastAreaWasZero = allZero(event, sizeof(*event)) && allZero(buffer, capacity);
    event->kind = static_cast<uint32_t>(g.eventKind);
    event->id = g.eventId;
    event->size = g.eventSize;
    if (g.eventWritesLength) {
        event->length = g.eventLength;
    }
    std::memcpy(buffer, g.eventData.data(), std::min(g.eventData.size(), capacity));
    return g.eventKind;
}

// Does the same as poll_file, but writes the scripted id into connId and has no size field to
// fill.
SCRIPTED_API int32_t koravent_transport_tunnel_poll(void*, WTunnelEvent* event, uint8_t* buffer, size_t capacity) {
    g.lastCapacity = capacity;
    g.lastAreaWasZero = allZero(event, sizeof(*event)) && allZero(buffer, capacity);
    event->kind = static_cast<uint32_t>(g.eventKind);
    event->connId = g.eventId;
    if (g.eventWritesLength) {
        event->length = g.eventLength;
    }
    std::memcpy(buffer, g.eventData.data(), std::min(g.eventData.size(), capacity));
    return g.eventKind;
}
