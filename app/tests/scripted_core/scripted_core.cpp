// A core library stand-in for binding tests: answers are set through scripted_* functions and every
// string it hands out is counted, so tests can see what was freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string g_version = "scripted";
int g_freed = 0;
int g_calls = 0;

char* dup(const std::string& s) {
    auto* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) void scripted_set_version(const char* bytes) { g_version = bytes; }
__attribute__((visibility("default"))) int scripted_freed_count() { return g_freed; }
__attribute__((visibility("default"))) int scripted_call_count() { return g_calls; }

__attribute__((visibility("default"))) char* koravent_version() {
    ++g_calls;
    return dup(g_version);
}
__attribute__((visibility("default"))) void koravent_string_free(char* s) {
    ++g_freed;
    std::free(s);
}
__attribute__((visibility("default"))) char* koravent_device_id_from_secret(const std::uint8_t*,
                                                                            const std::uint8_t*) {
    ++g_calls;
    return dup("1234567890");
}
// koravent_fingerprint_hex_from_secret is left out on purpose: a missing symbol fails at first use.
}
